// One document a device serves in place of a camera document: the repaired
// and extended XML with its software registers, the camera's own file as
// fetched, and the record under which clients find it.
#pragma once

#include "gds_shared/gds_ipc_interface/service_records.h"
#include "genicam_gen/document_port_registry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace gds_service {

struct device_document {
    /// The served XML text, its address and the software registers.
    genicam_gen::document_port_registry registry;
    std::vector<std::byte> camera_file;
    gds_ipc_interface::device_genicam_url_info url_info;
    /// The camera's register port, which the software registers share.
    std::string port_name;
};

} // namespace gds_service
