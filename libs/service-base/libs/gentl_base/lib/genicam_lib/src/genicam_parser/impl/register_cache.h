// GenICam::impl::register_cache: the last known bytes of a port's small
// registers (at most 8 bytes each), one entry per register address. Entries
// are kept in a vector sorted by descending address and are never removed,
// only flagged not valid, so that a register seen once is cached again
// without allocating. The number of entries is bounded: addresses can come
// from device registers (pAddress), and a camera must not grow the cache
// without end; beyond the bound new addresses are simply not cached.
// Not thread-safe: the port guards it with a mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace GenICam::impl {

class register_cache {
public:
    /// The largest register the cache holds.
    static constexpr std::size_t max_length = 8;
    /// More small registers than a description has; also keeps the cost of
    /// inserting into the sorted vector small.
    static constexpr std::size_t max_entries = 8192;

    /// Copies the cached bytes of the register at the address into the
    /// destination. False when there is no valid entry at the address or the
    /// entry holds fewer bytes than asked for.
    bool lookup(std::int64_t address, std::span<std::byte> destination) const;
    /// Stores the bytes of the register at the address, creating its entry.
    /// Nothing is stored where another cached register overlaps the range
    /// without starting at the address.
    void store(std::int64_t address, std::span<const std::byte> bytes);
    /// Updates only an existing entry at the address; false when there is none.
    bool update(std::int64_t address, std::span<const std::byte> bytes);
    /// Flags not valid every entry that starts inside [address, address +
    /// length) or starts below it and reaches beyond its end.
    void invalidate_range(std::int64_t address, std::uint64_t length);
    /// Flags every entry not valid.
    void clear();

    /// For tests: the number of entries, valid or not.
    std::size_t size() const { return entries_.size(); }
    /// For tests: true when a valid entry starts at the address.
    bool holds(std::int64_t address) const;

private:
    struct entry {
        std::int64_t address;
        std::uint64_t length;
        std::array<std::byte, max_length> value;
        bool valid;
    };

    /// The first entry whose address is not above the address.
    std::vector<entry>::const_iterator first_at_or_below(std::int64_t address) const;
    std::vector<entry>::iterator first_at_or_below(std::int64_t address);
    /// The entry at the address, or null.
    const entry* find(std::int64_t address) const;

    std::vector<entry> entries_;
};

} // namespace GenICam::impl
