// The GenTL names of the enumeration values the entry points take or return,
// for the call trace. Values without a name are traced as plain numbers.
#pragma once

#include <cstdint>

namespace GenTL::Producer::Debug {

enum class EnumKind {
    TlInfoCmd,
    InterfaceInfoCmd,
    DeviceInfoCmd,
    DeviceAccessStatus,
    DeviceAccessFlags,
    StreamInfoCmd,
    BufferInfoCmd,
    InfoDatatype,
    UrlInfoCmd,
    PortInfoCmd,
    EventType,
    EventInfoCmd,
    EventDataInfoCmd,
    AcqStartFlags,
    AcqStopFlags,
    AcqQueueType,
    GcError,
};

/// The standard name (the custom-id name for 1000, the producer's own names
/// for its own ids), or null when the value has none.
const char* enum_name(EnumKind kind, int32_t value) noexcept;

} // namespace GenTL::Producer::Debug
