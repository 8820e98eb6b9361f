// GenICam::impl::enumeration_entries: the entries of one Enumeration node.
// It creates them in the document's arena while the enumeration is built,
// resolves them with it, destroys them with it, and answers the look-ups and
// the checks of selecting an entry.
#pragma once

#include "genicam_parser/genicam_expected.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class IEnumEntry;
} // namespace GenICam

namespace GenICam::impl {

class document_services;
class node_base_data;

class enumeration_entries {
public:
    enumeration_entries() = default;
    enumeration_entries(const enumeration_entries&) = delete;
    enumeration_entries& operator=(const enumeration_entries&) = delete;
    /// Runs the destructors of the entries; their memory goes with the arena.
    ~enumeration_entries();

    /// Construction time: one entry per EnumEntry child, in document order.
    void create(document_services& services, const pugi::xml_node& element);
    /// Resolution time: resolves every entry and makes the owner depend on each.
    void resolve(node_base_data& owner);

    std::span<IEnumEntry* const> entries() const { return entries_; }
    bool contains(const IEnumEntry* entry) const;
    IEnumEntry* by_name(std::string_view name) const;
    IEnumEntry* by_value(std::int64_t value) const;
    /// NumericValue, else Value, nearest to the value; the first of equally near ones.
    IEnumEntry* nearest(double value) const;

    /// The enumeration's state from its own link and its entries: not
    /// implemented when no entry is, not available when no implemented entry
    /// is available. Without entries the own state stands; an entry whose
    /// state cannot be read counts as implemented and available.
    expected<bool> implemented_state(expected<bool> own, std::uint32_t flags) const;
    expected<bool> available_state(expected<bool> own, std::uint32_t flags) const;
    /// Drops the kept entry states: one of the nodes they were read from changed.
    void forget_states();

    /// The entry checks of a selection, then the entry's value.
    expected<std::int64_t> value_to_select(node_base_data& owner, IEnumEntry* entry, std::uint32_t flags) const;
    /// The entry of the current value; 0x80000117 (logged) when none has it.
    expected<IEnumEntry*> entry_of(const node_base_data& owner, std::int64_t value) const;

private:
    struct entry_states {
        bool some_implemented;
        bool some_available;
    };

    /// What the entries' states say, kept between accesses (flags 0 only)
    /// when they were computed without error, without reading past a
    /// register cache (see register_activity.h) and without being cut short
    /// by a state cycle. The enumeration's change list reaches it through
    /// its entries, whose state links it depends on, so forget_states runs
    /// whenever a node they read changes; a register write or invalidation
    /// anywhere (the register change epoch) drops it too. Entries of a real
    /// PixelFormat cost microseconds to evaluate, and a GUI asks for the
    /// state of every feature on each refresh.
    entry_states states(std::uint32_t flags) const;

    std::span<IEnumEntry* const> entries_;
    /// Bit 0: valid; bit 1: some entry implemented; bit 2: some entry
    /// implemented and available; bits 3 to 31: a generation, counted up by
    /// each forget_states so that a computation that raced with it is not
    /// kept; bits 32 to 63: the register change epoch it was computed in.
    mutable std::atomic<std::uint64_t> kept_states_{0};
};

} // namespace GenICam::impl
