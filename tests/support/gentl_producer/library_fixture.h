// Base fixture of the in-process producer-core tests: every test starts with
// the library not initialised, default factory options and zeroed counters,
// and ends with the library closed however often it was initialised.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace gentl_test {

class library_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

/// Calls GCCloseLib until the library reports it is not initialised.
void close_library_completely();

/// The text of the calling thread's last error, or a marker when it cannot be read.
std::string last_error_text();

} // namespace gentl_test
