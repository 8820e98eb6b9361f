// The description record of the USB3 Vision service.
#pragma once

#include "gds_service/service_static_info.h"

namespace u3vdrv_service {

const gds_service::service_static_info& u3v_service_info() noexcept;

} // namespace u3vdrv_service
