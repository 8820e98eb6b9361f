// GenICam::impl::enum_entry_type: one EnumEntry of an Enumeration, created,
// owned and resolved by its enumeration (never entered in the document's
// node list). Its integer Value is parsed once; NumericValue, Symbolic and
// IsSelfClearing are read from the element at each call.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"

#include <cstdint>

namespace GenICam::impl {

class enum_entry_type final : public node_base_impl_dependent_cache,
                              public implement_inode<enum_entry_type, IEnumEntry> {
public:
    /// index: the position among the enumeration's EnumEntry children, from 0.
    enum_entry_type(document_services& services, pugi::xml_node element, std::uint32_t index);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}

    std::int64_t get_value() const override { return value_; }
    std::uint32_t get_index() const override { return index_; }
    std::optional<double> get_numeric_value() const override;
    std::optional<bool> is_self_clearing() const override;
    std::string_view get_symbolic() const override;

private:
    std::int64_t value_ = 0;
    std::uint32_t index_;
};

} // namespace GenICam::impl
