// Creation, resolution and look-ups of an Enumeration's entries.
#include "genicam_parser/impl/enumeration_entries.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_entry_type.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/parser_log.h"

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

expected<bool> enumeration_entries::implemented_state(expected<bool> own, std::uint32_t flags) const
{
    if ((own && !*own) || entries_.empty()) {
        return own;
    }
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const IEnumEntry* entry) { return entry->check_implemented(flags).value_or(true); });
}

expected<bool> enumeration_entries::available_state(expected<bool> own, std::uint32_t flags) const
{
    if ((own && !*own) || entries_.empty()) {
        return own;
    }
    return std::any_of(entries_.begin(), entries_.end(), [&](const IEnumEntry* entry) {
        return entry->check_implemented(flags).value_or(true) && entry->check_available(flags).value_or(true);
    });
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
