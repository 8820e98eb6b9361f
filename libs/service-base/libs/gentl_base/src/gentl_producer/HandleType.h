// The type id stored with each handle-map entry.
#pragma once

#include <cstdint>

namespace GenTL::Producer {

enum class HandleType : int32_t {
    Port = 0,
    Event = 1,
    System = 4,
    Interface = 5,
    Device = 6,
    DataStream = 7,
};

} // namespace GenTL::Producer
