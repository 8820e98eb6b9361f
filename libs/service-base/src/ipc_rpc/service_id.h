// The address of a service: the file system path of its control socket and
// the base of the shared-memory object names it creates for its clients.
// Both programs build the same id from the same package id and version, so a
// producer finds the service of its own version; tests pass ids of their own.
#pragma once

#include <string>

namespace ipc_rpc {

struct service_id {
    std::string path; // the control socket; log texts call it the id
    std::string name; // base of the connection's shared-memory object names
};

} // namespace ipc_rpc
