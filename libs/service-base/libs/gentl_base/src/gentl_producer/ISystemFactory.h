// How the core obtains its transport-layer systems. The concrete factory
// belongs to the USB3 Vision layer; the library state owns one from the first
// initialisation to the last GCCloseLib.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/TransportLayerInfo.h"

#include <memory>

namespace GenTL::Producer {

class ISystem;

class ISystemFactory {
public:
    virtual ~ISystemFactory() = default;

    /// The producer's description; alive as long as the factory.
    virtual const TransportLayerInfo& transport_layer_info() const = 0;
    /// A new, independent system.
    virtual Expected<std::shared_ptr<ISystem>> make_system() = 0;

protected:
    ISystemFactory() = default;
    ISystemFactory(const ISystemFactory&) = default;
    ISystemFactory& operator=(const ISystemFactory&) = default;
};

} // namespace GenTL::Producer
