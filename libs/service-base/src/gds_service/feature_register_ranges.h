// The camera registers a write of a feature reaches, as a GenICam
// description declares them: the register the feature's pValue names
// (followed through further pValue links), or the feature itself when it is
// a register or an entry of one. Used to know which camera writes start or
// stop an acquisition. A register whose place is computed (pAddress, an
// embedded IntSwissKnife, pIndex, pLength) is named rather than placed: only
// a document bound to the camera can evaluate it, and its place may change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

/// The registers behind some features of a description.
struct feature_registers {
    /// Those whose address and length the description gives as constants.
    std::vector<register_range> fixed;
    /// The names of those whose address or length is computed (the register
    /// node's, or the StructEntry's for an entry of a computed StructReg).
    std::vector<std::string> computed;
};

/// The registers behind `features` in the description `xml`. A feature the
/// description lacks contributes nothing, and so does a text that is no XML.
feature_registers feature_register_ranges(std::string_view xml, std::span<const std::string_view> features);

} // namespace gds_service
