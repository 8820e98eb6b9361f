// The parser-side interface of every node that reads or writes device bytes
// itself: where those bytes lie at this moment.
#pragma once

#include "genicam_parser/genicam_expected.h"

#include <cstdint>
#include <utility>

namespace GenICam::impl {

class register_place_source {
public:
    /// (address, length) as the node's next access would use them.
    virtual expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const = 0;

protected:
    register_place_source() = default;
    register_place_source(const register_place_source&) = default;
    register_place_source& operator=(const register_place_source&) = default;
    ~register_place_source() = default;
};

} // namespace GenICam::impl
