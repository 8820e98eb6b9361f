// What a remote object tells the access gate about the client it serves:
// the access mode that client holds on the device behind the object. Every
// remote object belongs to one client's connection, so the object knows it.
// The system and interface objects have no device and answer none.
#pragma once

#include "gds_service/access_mode.h"

namespace gds_service::rpc {

class client_access_source {
public:
    virtual access_mode client_access_mode() const = 0;

protected:
    ~client_access_source() = default;
};

} // namespace gds_service::rpc
