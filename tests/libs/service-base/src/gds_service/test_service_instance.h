// A service instance with a backend that only records what was asked of it,
// and the description record the tests give it.
#pragma once

#include "gds_helper/log/log_settings.h"
#include "gds_service/service_instance_base.h"

#include <string>
#include <vector>

namespace gds_service_test {

// Supplies the fixed description record shared by the service tests and a service instance that
// notes its backend calls instead of running one. The version numbers all differ, so a swapped
// field shows up. Expected strings in the system document tests repeat these values and must
// change with them.
inline constexpr gds_service::service_static_info test_service_info{
    .package_id = "orv-test",
    .version = "9.8.7.6",
    .product_title = "Test Service",
    .technology_id = "TST",
    .vendor = "Test Vendor",
    .source_revision = "0123456789abcdef0123456789abcdef01234567",
    .version_major = 9,
    .version_minor = 8,
    .version_patch = 7,
    .version_build = 6,
    .program_name = "orv-test-service",
    .pipe_id_override = "",
    .short_id = "orv-tst",
    .tl_id = "orv-test",
    .tl_vendor = "Test Vendor",
    .tl_model = "Test Service",
    .tl_type = "TST",
};

class recording_service_instance final : public gds_service::service_instance_base {
public:
    recording_service_instance() : service_instance_base(test_service_info, gds_helper::log::program_log_settings) {}

    // Hook calls in the order they came, so a test can check the sequence.
    std::vector<std::string> events;

protected:
    void start_backend() override { events.push_back("start_backend"); }
    // Also notes whether the rpc server still existed at that moment, which makes the shutdown
    // order visible.
    void stop_backend() override { events.push_back(has_rpc_server() ? "stop_backend with server" : "stop_backend"); }
    void register_rpc_functions(ipc_rpc::rpc_function_registrar&) override { events.push_back("register"); }
};

} // namespace gds_service_test
