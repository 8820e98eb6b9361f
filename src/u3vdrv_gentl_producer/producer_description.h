// The constant description of this producer build: who it is, which service
// it talks to (same package id and version), and its logger names.
#pragma once

#include "gds_service/service_static_info.h"

namespace u3vdrv::gentl {

const gds_service::service_static_info& producer_description() noexcept;

} // namespace u3vdrv::gentl
