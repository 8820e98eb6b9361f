// Lookup, store and invalidation of a port's cached register bytes.
#include "genicam_parser/impl/register_cache.h"

#include <algorithm>

namespace GenICam::impl {

namespace {

// Distances are taken in unsigned arithmetic, so that no address pair and no
// length can overflow, whatever a description or a caller gives.
std::uint64_t distance(std::int64_t from, std::int64_t to)
{
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

} // namespace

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
    // Entries are sorted by descending address: find the first not above it.
    auto position = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const entry& candidate) { return candidate.address <= address; });
    if (position == entries_.end() || position->address != address) {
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
    auto position = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const entry& candidate) { return candidate.address == address; });
    if (position == entries_.end()) {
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
    for (entry& candidate : entries_) {
        const bool overlaps = candidate.address >= address ? distance(address, candidate.address) < length
                                                            : candidate.length > distance(candidate.address, address);
        if (overlaps && length > 0) {
            candidate.valid = false;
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

const register_cache::entry* register_cache::find(std::int64_t address) const
{
    for (const entry& candidate : entries_) {
        if (candidate.address == address) {
            return &candidate;
        }
        if (candidate.address < address) {
            break;
        }
    }
    return nullptr;
}

} // namespace GenICam::impl
