// The flat name table: linear probing over a power-of-two table kept at most
// half full.
#include "genicam_parser/impl/node_name_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace GenICam::impl {

namespace {

// Stores each name with its full hash in one array and resolves collisions by stepping to the next
// slot. Insert, find and rehash share slot_of, which ends only because a free slot exists; insert
// keeps that true by growing before it probes. The table size stays a power of two, since the
// probe wraps with a bit mask. A null node marks a free slot, so a null node must not be inserted.
constexpr std::size_t smallest_table = 16;

// Eight bytes at a time, each step mixed by a multiply and a shift.
std::uint64_t hash_name(std::string_view name)
{
    constexpr std::uint64_t multiplier = 0xff51afd7ed558ccdULL;
    // The length is part of the seed because the tail is padded with zeros; otherwise a name and
    // the same name followed by zero bytes could hash alike.
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ name.size();
    std::size_t offset = 0;
    for (; offset + sizeof(std::uint64_t) <= name.size(); offset += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        // Copied rather than read through a cast pointer, since the text need not be aligned to
        // eight bytes.
        std::memcpy(&word, name.data() + offset, sizeof word);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 32;
    }
    std::uint64_t tail = 0;
    // Takes the zero to seven bytes left over: an 11-byte name gives one full word and a tail of
    // three bytes.
    std::memcpy(&tail, name.data() + offset, name.size() - offset);
    hash = (hash ^ tail) * multiplier;
    // Folds high bits into the low ones, the only bits slot_of uses to pick the first slot.
    return hash ^ (hash >> 29);
}

} // namespace

node_name_map::node_name_map(std::pmr::memory_resource* memory)
    : slots_(memory)
{
}

void node_name_map::reserve(std::size_t count)
{
    // Doubling keeps the table at most half full: 100 names ask for 200 slots, rounded up to 256.
    // A smaller request never shrinks the table.
    const std::size_t wanted = std::bit_ceil(std::max(smallest_table, 2 * count));
    if (wanted > slots_.size()) {
        rehash(wanted);
    }
}

bool node_name_map::insert(std::string_view name, INode* node)
{
    // Sixteen slots take eight names; the ninth needs 18 and doubles the table to 32. This has to
    // come before the probe, because rehashing would leave the slot reference dangling.
    if (2 * (count_ + 1) > slots_.size()) {
        rehash(std::max(smallest_table, 2 * slots_.size()));
    }
    const std::uint64_t hash = hash_name(name);
    slot& target = slots_[slot_of(hash, name)];
    if (target.node != nullptr) {
        return false;
    }
    target = slot{hash, name, node};
    ++count_;
    return true;
}

INode* node_name_map::find(std::string_view name) const
{
    // With no slots the mask in slot_of would wrap to all ones and the probe would index outside
    // the table.
    if (slots_.empty()) {
        return nullptr;
    }
    return slots_[slot_of(hash_name(name), name)].node;
}

// The slot holding the name, or the free slot where it would go.
std::size_t node_name_map::slot_of(std::uint64_t hash, std::string_view name) const
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
        const slot& candidate = slots_[index];
        // Comparing the stored hash first spares most text comparisons; the name still decides, as
        // different names may share a hash.
        if (candidate.node == nullptr || (candidate.hash == hash && candidate.name == name)) {
            return index;
        }
    }
}

void node_name_map::rehash(std::size_t slot_count)
{
    // The new table is allocated before anything changes, so a failed allocation leaves the map
    // intact. After the swap, slots_ is the empty table and the entries move over with their
    // stored hashes.
    std::pmr::vector<slot> old(slot_count, slots_.get_allocator());
    old.swap(slots_);
    for (const slot& entry : old) {
        if (entry.node != nullptr) {
            slots_[slot_of(entry.hash, entry.name)] = entry;
        }
    }
}

} // namespace GenICam::impl
