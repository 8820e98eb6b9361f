// Creation, resolution and look-ups of an Enumeration's entries.
#include "genicam_parser/impl/enumeration_entries.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_entry_type.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_activity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <optional>

namespace GenICam::impl {

enumeration_entries::~enumeration_entries()
{
    // The entries were built by placement new, so their destructors are called explicitly and
    // nothing is deleted. Only published entries are in the span, which makes this correct after a
    // partly failed create too.
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->~IEval();
    }
}

// Allocates one pointer array for the known count, then one block per entry. With no EnumEntry
// child the span stays empty and nothing is allocated.
void enumeration_entries::create(document_services& services, const pugi::xml_node& element)
{
    const std::size_t count = count_child_elements(element, "EnumEntry");
    if (count == 0) {
        return;
    }
    std::pmr::memory_resource& memory = *services.get_memory_resource();
    std::pmr::polymorphic_allocator<IEnumEntry*> allocator(&memory);
    // Sized by the count above, so the loop below must visit the same children; slots past the
    // published span are uninitialised.
    IEnumEntry** storage = allocator.allocate(count);
    std::uint32_t index = 0;
    for (const pugi::xml_node child : find_children(element, "EnumEntry")) {
        void* room = memory.allocate(sizeof(enum_entry_type), alignof(enum_entry_type));
        try {
            storage[index] = ::new (room) enum_entry_type(services, child, index);
        } catch (...) {
            // This room is not in entries_ yet, so the destructor would not reach it; it is given
            // back here before the exception goes on.
            memory.deallocate(room, sizeof(enum_entry_type), alignof(enum_entry_type));
            throw;
        }
        // Published one by one, so that a failure further on destroys exactly these.
        entries_ = std::span<IEnumEntry* const>(storage, ++index);
    }
}

// Entries are not in the document's node list, so they are resolved from here. The link then lets
// a change in an entry reach the owner, which is what makes the kept state be dropped.
void enumeration_entries::resolve(node_base_data& owner)
{
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->resolve();
        owner.link_dependent(entry);
    }
}

// Compares addresses, not names or values, so an entry of another enumeration with the same Value
// is not contained.
bool enumeration_entries::contains(const IEnumEntry* entry) const
{
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

IEnumEntry* enumeration_entries::by_name(std::string_view name) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const IEnumEntry* entry) { return entry->get_name() == name; });
    return found == entries_.end() ? nullptr : *found;
}

// Returns the first match in document order: with A=1 and B=1, value 1 gives A and B is reachable
// only by name. Null when nothing matches.
IEnumEntry* enumeration_entries::by_value(std::int64_t value) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const IEnumEntry* entry) { return entry->get_value() == value; });
    return found == entries_.end() ? nullptr : *found;
}

// With A (Value 1, NumericValue 0.5) and B (Value 2), the value 1.2 gives distances 0.7 and 0.8,
// so A wins. Returns null without entries, and also for a NaN or infinite value, since no distance
// is then below the starting maximum.
IEnumEntry* enumeration_entries::nearest(double value) const
{
    IEnumEntry* best = nullptr;
    double best_distance = std::numeric_limits<double>::max();
    for (IEnumEntry* entry : entries_) {
        const double entry_value = entry->get_numeric_value().value_or(static_cast<double>(entry->get_value()));
        const double distance = std::fabs(entry_value - value);
        // Strictly nearer only: ties keep the earlier entry, NaN never wins.
        if (distance < best_distance) {
            best = entry;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

constexpr std::uint64_t kept_valid = 1;
// One error flag plus nine bits of error offset, so offsets up to 511 fit.
constexpr unsigned state_bits = 10;
constexpr std::uint64_t state_mask = (std::uint64_t{1} << state_bits) - 1;
// Equals 1 + 3 * state_bits: the valid bit and three states lie below the epoch. Change it
// together with state_bits.
constexpr unsigned kept_epoch_shift = 31;
constexpr std::uint64_t kept_epoch_mask = (std::uint64_t{1} << (64 - kept_epoch_shift)) - 1;
constexpr std::uint64_t error_flag = std::uint64_t{1} << (state_bits - 1);
constexpr error_value error_base = 0x80000000;

/// 0 false, 1 true, error_flag | (code - 0x80000000) for an error of the
/// parser's own codes; nothing for another error, which is then not kept.
std::optional<std::uint64_t> encode_state(const expected<bool>& state)
{
    if (state) {
        return *state ? 1 : 0;
    }
    if (state.error().category() != genicam_category()) {
        return std::nullopt;
    }
    const auto code = static_cast<error_value>(state.error().value());
    // An offset of 512 or more would run into the flag bit or the neighbouring state, so such an
    // error is refused, not truncated.
    if (code <= error_base || code - error_base >= error_flag) {
        return std::nullopt;
    }
    // For example, 0x80000117 has offset 0x117 and is stored as 0x200 | 0x117 = 0x317;
    // decode_state clears the flag and adds the base again.
    return error_flag | (code - error_base);
}

expected<bool> decode_state(std::uint64_t code)
{
    if ((code & error_flag) == 0) {
        return code != 0;
    }
    return std::unexpected(make_error_code(static_cast<error_value>(error_base + (code & ~error_flag))));
}

// One part that cannot be encoded makes the whole state unkept. Implemented true with available
// and locked false gives (1 << 1) | 1 = 3.
std::optional<std::uint64_t> encode_whole_state(const node_state& state)
{
    std::uint64_t word = 0;
    unsigned shift = 1;
    for (const expected<bool>* part : {&state.implemented, &state.available, &state.locked}) {
        const auto code = encode_state(*part);
        if (!code) {
            return std::nullopt;
        }
        word |= *code << shift;
        shift += state_bits;
    }
    return word | kept_valid;
}

node_state decode_whole_state(std::uint64_t word)
{
    // Reads at shifts 1, 11 and 21, which must follow the order in which encode_whole_state packs
    // the parts.
    return {decode_state((word >> 1) & state_mask), decode_state((word >> (1 + state_bits)) & state_mask),
            decode_state((word >> (1 + 2 * state_bits)) & state_mask)};
}

} // namespace

auto enumeration_entries::states(std::uint32_t flags) const -> entry_states
{
    // An entry's link that reads this enumeration asks for its state again:
    // that inner query takes the enumeration as unrestricted.
    const state_scope scope(this);
    if (scope.reentered()) {
        return {true, true};
    }
    entry_states result{false, false};
    for (const IEnumEntry* entry : entries_) {
        // An error counts as implemented; only a definite false skips the entry, and its
        // availability is then not asked for.
        if (!entry->check_implemented(flags).value_or(true)) {
            continue;
        }
        result.some_implemented = true;
        if (state_or(entry->check_available(flags), true, false)) {
            result.some_available = true;
            // Both answers are already true here, so further entries cannot change the result.
            break;
        }
    }
    return result;
}

// Starts from the owner's own state and overwrites only the parts that the owner leaves open;
// locked is passed through as it is.
node_state enumeration_entries::compute_whole_state(const node_base_data& owner, std::uint32_t flags) const
{
    node_state state = owner.link_and_source_states(flags);
    if (entries_.empty()) {
        return state;
    }
    // Entries refine what the own links allow; a link that fails closed stays.
    const bool own_implemented = state.implemented.value_or(true) && !fails_closed(state.implemented);
    const bool own_available = state.available.value_or(true) && !fails_closed(state.available);
    // With neither part open to refinement, the entries are not evaluated at all.
    if (!own_implemented && !own_available) {
        return state;
    }
    const entry_states entries = states(flags);
    if (own_implemented) {
        state.implemented = entries.some_implemented;
    }
    if (own_available) {
        state.available = entries.some_available;
    }
    return state;
}

node_state enumeration_entries::whole_state(const node_base_data& owner, std::uint32_t flags) const
{
    const bool keepable = flags == 0;
    // Taken before the computation, so the stored word carries the epoch its reads began in.
    // Masked to the 33 bits that fit, as the comparison with the kept word needs.
    const std::uint64_t epoch = register_change_epoch() & kept_epoch_mask;
    if (keepable) {
        const std::uint64_t kept = kept_.load(std::memory_order_acquire);
        if ((kept & kept_valid) != 0 && (kept >> kept_epoch_shift) == epoch) {
            return decode_whole_state(kept);
        }
    }
    // Asked before computing, because the question is whether an enclosing evaluation was already
    // running.
    const bool at_top = keepable && evaluation_idle();
    const std::uint64_t reads_before = uncached_reads();
    node_state state = compute_whole_state(owner, flags);
    // An unchanged counter shows that no uncached read contributed; a state built on one could go
    // stale without any change being noted.
    if (at_top && uncached_reads() == reads_before) {
        if (const auto word = encode_whole_state(state)) {
            // A change during the computation moved the epoch: then this
            // word is never taken.
            kept_.store((epoch << kept_epoch_shift) | *word, std::memory_order_release);
        }
    }
    return state;
}

void enumeration_entries::forget_states()
{
    kept_.store(0, std::memory_order_release);
    // Also for a computation under way on another thread, which will store
    // what it read before this change.
    note_register_change();
}

// Only checks and returns the value; writing it is left to the caller. The order matters: null is
// ruled out before any use, and membership is settled before the access checks, so a foreign entry
// gives no_enum_entry even when the owner is not writable.
expected<std::int64_t> enumeration_entries::value_to_select(node_base_data& owner, IEnumEntry* entry,
                                                            std::uint32_t flags) const
{
    if (entry == nullptr) {
        return std::unexpected(make_error_code(errors::no_enum_entry));
    }
    // An entry of another enumeration may carry a value this one has no entry
    // for; its own state links say nothing about this enumeration either.
    if (!contains(entry)) {
        log_parser_error("{}. Entry '{}' is not an entry of this enumeration.", owner.describe(), entry->get_name());
        return std::unexpected(make_error_code(errors::no_enum_entry));
    }
    if (auto denied = owner.check_access(true, flags)) {
        return std::unexpected(denied);
    }
    // The flag drops the entry's own checks, but not the null and membership checks above.
    if ((flags & access_flags::skip_access_check) == 0) {
        if (!entry->is_implemented()) {
            return std::unexpected(make_error_code(errors::node_not_implemented));
        }
        if (!entry->is_available()) {
            return std::unexpected(make_error_code(errors::node_not_available));
        }
    }
    return entry->get_value();
}

// Fails when the current value matches no entry, which can happen because the write_value methods
// store or forward a value without looking it up.
expected<IEnumEntry*> enumeration_entries::entry_of(const node_base_data& owner, std::int64_t value) const
{
    if (IEnumEntry* entry = by_value(value)) {
        return entry;
    }
    log_parser_error("{}. Failed to find EnumEntry corresponding to current value={}.", owner.describe(), value);
    return std::unexpected(make_error_code(errors::no_enum_entry));
}

} // namespace GenICam::impl
