// The program's constant description record: who the program is (package id
// and version) and the override of the base name of its RPC objects. The
// service and the producer hold the same values, so that both build the
// same service id. Only the fields the RPC start-up reads are here.
#pragma once

#include <string_view>

namespace gds_service {

struct service_description_record {
    std::string_view package_id;
    std::string_view version;
    /// Replaces the package id as the base of the shared-memory object names
    /// when not empty; never changes the socket path.
    std::string_view pipe_name_override;
};

const service_description_record& service_description() noexcept;

} // namespace gds_service
