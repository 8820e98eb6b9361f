// GenICam::impl::implement_inode_IEnumeration: what both Enumeration node
// classes share: their entries (created in the document's arena, owned and
// destroyed by the enumeration), the pSelected list, the polling time, the
// entry look-ups and the frame of selecting an entry.
//
// A class T supplies, besides its node base:
//   expected<std::int64_t> read_value(std::uint32_t flags);
//   std::error_code write_value(std::int64_t value, std::uint32_t flags);
#pragma once

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enumeration_entries.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <optional>
#include <span>

namespace GenICam::impl {

template <typename T>
class implement_inode_IEnumeration : public implement_inode<T, IEnumeration> {
public:
    std::optional<std::uint64_t> get_polling_time() const override { return polling_time_; }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }
    std::span<IEnumEntry* const> get_entries() const override { return entries_.entries(); }

    std::error_code set_val(IEnumEntry* entry, std::uint32_t flags) override
    {
        const access_scope access;
        auto value = entries_.value_to_select(this->data(), entry, flags);
        if (!value) {
            return value.error();
        }
        return self().write_value(*value, flags);
    }

    expected<IEnumEntry*> get_selected_entry(std::uint32_t flags) override
    {
        const access_scope access;
        auto value = get_int_value(flags);
        if (!value) {
            return std::unexpected(value.error());
        }
        return entries_.entry_of(this->data(), *value);
    }

    expected<std::int64_t> get_int_value(std::uint32_t flags) override
    {
        const access_scope access;
        if (auto denied = this->data().check_access(false, flags)) {
            return std::unexpected(denied);
        }
        return self().read_value(flags);
    }

    IEnumEntry* get_entry_by_name(std::string_view name) const override { return entries_.by_name(name); }
    IEnumEntry* get_entry_by_value(std::int64_t value) const override { return entries_.by_value(value); }
    IEnumEntry* get_entry_nearest(double value) const override { return entries_.nearest(value); }

protected:
    implement_inode_IEnumeration() = default;
    ~implement_inode_IEnumeration() override = default;

    /// Construction time: the entries and the polling time.
    void create_entries(document_services& services, const pugi::xml_node& element)
    {
        entries_.create(services, element);
        polling_time_ = get_element_PollingTime(element);
    }

    /// Resolution time: the entries and pSelected.
    void resolve_enumeration_links(document_services& services, const pugi::xml_node& element)
    {
        entries_.resolve(this->data());
        selected_.resolve(*this, services, element);
    }

    /// The node's own state refined by its entries, kept between changes
    /// (see enumeration_entries::whole_state).
    node_state whole_state(std::uint32_t flags) const { return entries_.whole_state(this->data(), flags); }
    /// For the class's cache invalidation: a node the kept state was read from changed.
    void forget_entry_states() { entries_.forget_states(); }

private:
    T& self() { return static_cast<T&>(*this); }

    selected_nodes_container selected_;
    enumeration_entries entries_;
    std::optional<std::uint64_t> polling_time_;
};

} // namespace GenICam::impl
