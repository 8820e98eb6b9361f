// GenICam::impl::enumeration_entries: the entries of one Enumeration node.
// It creates them in the document's arena while the enumeration is built,
// resolves them with it, destroys them with it, and answers the look-ups and
// the checks of selecting an entry.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/node_base_data.h"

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

    /// The enumeration's whole state: the owner's own links
    /// (node_base_data::link_states) refined by its entries: not implemented
    /// when no entry is, not available when no implemented entry is
    /// available. Without entries the own state stands; an entry whose state
    /// cannot be read counts as implemented and available.
    ///
    /// Kept between changes (flags 0 only): computed at the top of a
    /// thread's evaluation (evaluation_idle, so that no budget, memo or cycle
    /// cut of an enclosing access shaped it) without reading past a register
    /// cache (see register_activity.h), it holds until a node it was read
    /// from changes (its change list reaches the enumeration through the
    /// state links, its own and its entries', and forget_states runs) or any
    /// register changes (the register change epoch). Errors are kept as
    /// well: they follow from the same values. A GUI asks for the state of
    /// every feature on each refresh, and the links of a real enumeration
    /// cost microseconds to evaluate.
    node_state whole_state(const node_base_data& owner, std::uint32_t flags) const;
    /// Drops the kept state: one of the nodes it was read from changed.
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

    /// What the entries' states say, computed at each call.
    entry_states states(std::uint32_t flags) const;
    node_state compute_whole_state(const node_base_data& owner, std::uint32_t flags) const;

    std::span<IEnumEntry* const> entries_;
    /// Bit 0: valid; bits 1 to 30: implemented, available and locked, ten
    /// bits each (see encode_state); bits 31 to 63: the low 33 bits of the
    /// register change epoch it was computed in. One word, so that a reader
    /// on another thread sees a whole state or none; forget_states moves the
    /// epoch, so that a computation that raced with it is never taken.
    mutable std::atomic<std::uint64_t> kept_{0};
};

} // namespace GenICam::impl
