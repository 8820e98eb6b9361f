// Set-up and tear-down shared by the in-process producer-core tests.
#include "library_fixture.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/gentl_api.h"

#include "test_system_factory.h"

namespace gentl_test {

void close_library_completely()
{
    // Bounded: the initialisation count of any test stays far below this.
    for (int i = 0; i < 1000 && GenTL::GCCloseLib() == GenTL::GC_ERR_SUCCESS; ++i) {
    }
}

std::string last_error_text()
{
    GenTL::GC_ERROR code = 0;
    char text[256] = {};
    size_t size = sizeof text;
    if (GenTL::GCGetLastError(&code, text, &size) != GenTL::GC_ERR_SUCCESS)
        return "<GCGetLastError failed>";
    return text;
}

void library_fixture::SetUp()
{
    close_library_completely();
    reset_factory_options();
    reset_counters();
    GenTL::Producer::set_loggers(nullptr, nullptr);
    GenTL::Producer::set_trace_mask(0);
}

void library_fixture::TearDown()
{
    close_library_completely();
    reset_factory_options();
    GenTL::Producer::set_loggers(nullptr, nullptr);
    GenTL::Producer::set_trace_mask(0);
}

} // namespace gentl_test
