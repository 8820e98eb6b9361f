// Lookup, store and invalidation of a port's cached register bytes.
#include "genicam_parser/impl/register_cache.h"

#include <algorithm>
#include <limits>

namespace GenICam::impl {

namespace {

// Distances are taken in unsigned arithmetic, so that no address pair and no
// length can overflow, whatever a description or a caller gives.
std::uint64_t distance(std::int64_t from, std::int64_t to)
{
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

} // namespace

std::vector<register_cache::entry>::const_iterator register_cache::first_at_or_below(std::int64_t address) const
{
    return std::lower_bound(entries_.begin(), entries_.end(), address,
                            [](const entry& candidate, std::int64_t wanted) { return candidate.address > wanted; });
}

std::vector<register_cache::entry>::iterator register_cache::first_at_or_below(std::int64_t address)
{
    return std::lower_bound(entries_.begin(), entries_.end(), address,
                            [](const entry& candidate, std::int64_t wanted) { return candidate.address > wanted; });
}

const register_cache::entry* register_cache::find(std::int64_t address) const
{
    const auto position = first_at_or_below(address);
    return position != entries_.end() && position->address == address ? &*position : nullptr;
}

bool register_cache::lookup(std::int64_t address, std::span<std::byte> destination) const
{
    const entry* found = find(address);
    if (found == nullptr || !found->valid || destination.size() > found->length) {
        return false;
    }
    std::copy_n(found->value.begin(), destination.size(), destination.begin());
    return true;
}

void register_cache::store(std::int64_t address, std::span<const std::byte> bytes)
{
    if (bytes.size() > max_length) {
        return;
    }
    auto position = first_at_or_below(address);
    if (position == entries_.end() || position->address != address) {
        if (entries_.size() >= max_entries) {
            return;
        }
        position = entries_.insert(position, entry{address, 0, {}, false});
    }
    position->length = bytes.size();
    std::copy(bytes.begin(), bytes.end(), position->value.begin());
    position->valid = true;
}

bool register_cache::update(std::int64_t address, std::span<const std::byte> bytes)
{
    if (bytes.size() > max_length) {
        return false;
    }
    const auto position = first_at_or_below(address);
    if (position == entries_.end() || position->address != address) {
        return false;
    }
    // Bytes beyond the written ones stay meaningful only if the entry held them.
    const std::uint64_t kept_length = position->valid ? std::max<std::uint64_t>(position->length, bytes.size())
                                                      : bytes.size();
    // Other registers that share bytes with this one no longer match them.
    invalidate_range(address, bytes.size());
    std::copy(bytes.begin(), bytes.end(), position->value.begin());
    position->length = kept_length;
    position->valid = true;
    return true;
}

void register_cache::invalidate_range(std::int64_t address, std::uint64_t length)
{
    if (length == 0) {
        return;
    }
    // The highest address of the range, or the end of the address space.
    const std::uint64_t room = distance(address, std::numeric_limits<std::int64_t>::max());
    const std::int64_t last = length - 1 > room ? std::numeric_limits<std::int64_t>::max()
                                                : static_cast<std::int64_t>(static_cast<std::uint64_t>(address) +
                                                                            (length - 1));
    for (auto position = first_at_or_below(last); position != entries_.end(); ++position) {
        if (position->address >= address) {
            position->valid = false;
            continue;
        }
        const std::uint64_t below = distance(position->address, address);
        // No entry holds more than max_length bytes, so none further down reaches the range.
        if (below >= max_length) {
            break;
        }
        if (position->length > below) {
            position->valid = false;
        }
    }
}

void register_cache::clear()
{
    for (entry& candidate : entries_) {
        candidate.valid = false;
    }
}

bool register_cache::holds(std::int64_t address) const
{
    const entry* found = find(address);
    return found != nullptr && found->valid;
}

} // namespace GenICam::impl
