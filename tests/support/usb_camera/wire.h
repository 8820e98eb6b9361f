// Little-endian field access for the byte layouts the emulated camera speaks:
// USB descriptors, GenCP packets, bootstrap registers, leaders and trailers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace usb_camera::wire {

template <typename T>
void put(std::span<uint8_t> bytes, size_t offset, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

template <typename T>
T get(std::span<const uint8_t> bytes, size_t offset)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return static_cast<T>(value);
}

/// Appends little-endian fields to a byte vector.
class appender {
public:
    explicit appender(std::vector<uint8_t>& out) : out_(out) {}

    appender& u8(uint8_t v) { out_.push_back(v); return *this; }
    appender& u16(uint16_t v) { return le(v); }
    appender& u32(uint32_t v) { return le(v); }
    appender& u64(uint64_t v) { return le(v); }
    appender& bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    appender& zeros(size_t n) { out_.insert(out_.end(), n, 0); return *this; }

private:
    template <typename T>
    appender& le(T v)
    {
        for (size_t i = 0; i < sizeof(T); ++i) {
            out_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        }
        return *this;
    }

    std::vector<uint8_t>& out_;
};

} // namespace usb_camera::wire
