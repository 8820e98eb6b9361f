// A range of camera register addresses, and whether an access shares a
// byte with it.
#pragma once

#include <cstdint>

namespace gds_service {

struct register_range {
    std::uint64_t address = 0;
    std::uint64_t length = 0;

    /// Whether [address, address + length) shares a byte with this range.
    bool overlaps(std::uint64_t at, std::uint64_t bytes) const noexcept
    {
        return bytes != 0 && length != 0 && at <= last_byte(address, length) && address <= last_byte(at, bytes);
    }

private:
    /// The last address of `bytes` from `at`, held at the top of the address
    /// space where it would wrap (a description or a client may name one).
    static std::uint64_t last_byte(std::uint64_t at, std::uint64_t bytes) noexcept
    {
        return bytes - 1 > ~at ? ~std::uint64_t{0} : at + (bytes - 1);
    }
};

} // namespace gds_service
