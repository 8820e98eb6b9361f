// Base fixture of the tests that load the test producer file with dlopen, as a
// consumer does: resolves exports by name, reads the last error through the
// file's own export, and closes the library however often it was initialised.
#pragma once

#include "gentl_producer/gentl_api.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace gentl_test {

class loaded_cti_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = dlopen(ORV_GENTL_TEST_CTI, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }

    void TearDown() override
    {
        if (library == nullptr)
            return;
        // Looked up now: a test may have reloaded the library.
        auto close_library = reinterpret_cast<GenTL::PGCCloseLib>(dlsym(library, "GCCloseLib"));
        // Bounded: a test initialises a handful of times at most.
        for (int i = 0; i < 100 && close_library != nullptr && close_library() == GenTL::GC_ERR_SUCCESS; ++i) {
        }
        dlclose(library);
    }

    template <typename F>
    F resolve(const char* name)
    {
        void* symbol = dlsym(library, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F>(symbol);
    }

    std::string last_error_text()
    {
        auto last_error = reinterpret_cast<GenTL::PGCGetLastError>(dlsym(library, "GCGetLastError"));
        if (last_error == nullptr)
            return "<GCGetLastError failed>";
        GenTL::GC_ERROR code = 0;
        size_t size = 0;
        if (last_error(&code, nullptr, &size) != GenTL::GC_ERR_SUCCESS || size == 0)
            return "<GCGetLastError failed>";
        std::string text(size, '\0');
        if (last_error(&code, text.data(), &size) != GenTL::GC_ERR_SUCCESS)
            return "<GCGetLastError failed>";
        text.resize(size - 1);
        return text;
    }

    void* library = nullptr;
};

} // namespace gentl_test
