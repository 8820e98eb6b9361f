// The USB3 Vision producer's system factory: the generic factory with this
// build's description and loggers, the driver's error category and its
// conversion, and systems connected to the USB3 Vision service.
#pragma once

#include "gds_gentl_producer/producer_system_factory_base.h"

namespace u3vdrv::gentl {

class system_factory final : public gds_producer::producer_system_factory_base {
public:
    system_factory();

protected:
    GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> create_system() override;
};

} // namespace u3vdrv::gentl
