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

namespace GenICam::impl {

enumeration_entries::~enumeration_entries()
{
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->~IEval();
    }
}

void enumeration_entries::create(document_services& services, const pugi::xml_node& element)
{
    const std::size_t count = count_child_elements(element, "EnumEntry");
    if (count == 0) {
        return;
    }
    std::pmr::memory_resource& memory = *services.get_memory_resource();
    std::pmr::polymorphic_allocator<IEnumEntry*> allocator(&memory);
    IEnumEntry** storage = allocator.allocate(count);
    std::uint32_t index = 0;
    for (const pugi::xml_node child : find_children(element, "EnumEntry")) {
        void* room = memory.allocate(sizeof(enum_entry_type), alignof(enum_entry_type));
        try {
            storage[index] = ::new (room) enum_entry_type(services, child, index);
        } catch (...) {
            memory.deallocate(room, sizeof(enum_entry_type), alignof(enum_entry_type));
            throw;
        }
        // Published one by one, so that a failure further on destroys exactly these.
        entries_ = std::span<IEnumEntry* const>(storage, ++index);
    }
}

void enumeration_entries::resolve(node_base_data& owner)
{
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->resolve();
        owner.link_dependent(entry);
    }
}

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

IEnumEntry* enumeration_entries::by_value(std::int64_t value) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const IEnumEntry* entry) { return entry->get_value() == value; });
    return found == entries_.end() ? nullptr : *found;
}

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
constexpr std::uint64_t kept_implemented = 2;
constexpr std::uint64_t kept_available = 4;
constexpr std::uint64_t kept_state_bits = 7;
constexpr std::uint64_t kept_generation_bits = 0xFFFFFFFF;
constexpr unsigned kept_epoch_shift = 32;

} // namespace

auto enumeration_entries::states(std::uint32_t flags) const -> entry_states
{
    // An entry's link that reads this enumeration asks for its state again:
    // that inner query takes the enumeration as unrestricted.
    const state_scope scope(this);
    if (scope.reentered()) {
        return {true, true};
    }
    const bool keepable = flags == 0;
    const std::uint64_t epoch = register_change_epoch();
    const std::uint64_t before = kept_states_.load(std::memory_order_acquire);
    if (keepable && (before & kept_valid) != 0 && (before >> kept_epoch_shift) == epoch) {
        return {(before & kept_implemented) != 0, (before & kept_available) != 0};
    }
    const std::uint64_t reads_before = uncached_reads();
    bool clean = true;
    entry_states result{false, false};
    for (const IEnumEntry* entry : entries_) {
        const auto implemented = entry->check_implemented(flags);
        clean = clean && implemented.has_value();
        if (!implemented.value_or(true)) {
            continue;
        }
        result.some_implemented = true;
        const auto available = entry->check_available(flags);
        clean = clean && available.has_value();
        if (available.value_or(true)) {
            result.some_available = true;
            break;
        }
    }
    if (keepable && clean && uncached_reads() == reads_before) {
        const std::uint64_t kept = (epoch << kept_epoch_shift) | (before & kept_generation_bits & ~kept_state_bits) |
                                   kept_valid | (result.some_implemented ? kept_implemented : 0) |
                                   (result.some_available ? kept_available : 0);
        std::uint64_t unchanged = before;
        // Fails when forget_states ran meanwhile: what was read may be stale.
        kept_states_.compare_exchange_strong(unchanged, kept, std::memory_order_acq_rel);
    }
    return result;
}

void enumeration_entries::forget_states()
{
    std::uint64_t current = kept_states_.load(std::memory_order_relaxed);
    // The next generation, not valid.
    while (!kept_states_.compare_exchange_weak(current, ((current | kept_state_bits) + 1) & kept_generation_bits,
                                               std::memory_order_acq_rel)) {
    }
}

expected<bool> enumeration_entries::implemented_state(expected<bool> own, std::uint32_t flags) const
{
    if ((own && !*own) || entries_.empty()) {
        return own;
    }
    return states(flags).some_implemented;
}

expected<bool> enumeration_entries::available_state(expected<bool> own, std::uint32_t flags) const
{
    if ((own && !*own) || entries_.empty()) {
        return own;
    }
    return states(flags).some_available;
}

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

expected<IEnumEntry*> enumeration_entries::entry_of(const node_base_data& owner, std::int64_t value) const
{
    if (IEnumEntry* entry = by_value(value)) {
        return entry;
    }
    log_parser_error("{}. Failed to find EnumEntry corresponding to current value={}.", owner.describe(), value);
    return std::unexpected(make_error_code(errors::no_enum_entry));
}

} // namespace GenICam::impl
