// The creation function of the producer's system factory. The core only
// declares it: the shared library that ships the core links the definition of
// the layer that knows the transport (or a test's stand-in).
#pragma once

namespace GenTL::Producer {
class ISystemFactory;
}

namespace u3vdrv::gentl {

/// A new factory owned by the caller. Building it registers the layer's error
/// converters and installs the loggers and the trace mask.
GenTL::Producer::ISystemFactory* create_system_factory();

} // namespace u3vdrv::gentl
