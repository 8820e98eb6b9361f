// The description of this producer's transport layer: owned by the system
// factory, referenced (never copied) by the system module and GCGetInfo.
#pragma once

#include <string>
#include <string_view>

namespace GenTL::Producer {

struct TransportLayerInfo {
    /// Producer identifier; the TL ID is formed from it.
    std::string id;
    std::string vendor_name;
    std::string model_name;
    /// Version text of the producer.
    std::string version;
    /// Transport-layer type, such as "U3V".
    std::string tl_type;
    std::string display_name;
};

/// Read-only views into a TransportLayerInfo, in the order the system hands them out.
struct TransportLayerInfoView {
    std::string_view tl_type;
    std::string_view version;
    std::string_view vendor_name;
    std::string_view model_name;
    std::string_view display_name;
};

} // namespace GenTL::Producer
