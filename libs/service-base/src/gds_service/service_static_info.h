// The service's constant description record: who the program is (package id,
// version, names, source revision) and the texts its transport-layer modules
// report. A plain record of text views into constant text, compiled into the
// program; the service instance keeps a copy and hands it out through
// gds_service::service_description().
#pragma once

#include <cstdint>
#include <string_view>

namespace gds_service {

struct service_static_info {
    std::string_view package_id;      // cache folder, socket path, transport-layer information
    std::string_view version;         // "major.minor.patch.build"
    std::string_view product_title;
    std::string_view technology_id;   // fills ORV_GENTL_{}_DEBUG, _DEBUG_FILE, _PROP_INIT
    std::string_view vendor;
    std::string_view source_revision; // 40 hexadecimal digits
    uint32_t version_major = 0;
    uint32_t version_minor = 0;
    uint32_t version_patch = 0;
    uint32_t version_build = 0;
    std::string_view program_name;    // command-line name, --version, lock-file name
    /// Replaces the package id as the base of the shared-memory object names
    /// when not empty; never changes the socket path.
    std::string_view pipe_id_override;
    std::string_view short_id;
    std::string_view tl_id;
    std::string_view tl_vendor;
    std::string_view tl_model;
    std::string_view tl_type;
};

} // namespace gds_service
