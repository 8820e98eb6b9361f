// GenICam::impl::implement_inode_boolean: what both Boolean node classes
// share on top of the INode adaptor: the OnValue/OffValue mapping, read when
// the node is built, and the pSelected list, resolved with the node.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <span>

namespace GenICam::impl {

/// OnValue and OffValue of a Boolean element (1 and 0 when absent or unparsable).
struct boolean_mapping {
    explicit boolean_mapping(const pugi::xml_node& element);

    std::int64_t on_value = 1;
    std::int64_t off_value = 0;
};

template <typename T>
class implement_inode_boolean : public implement_inode<T, IBoolean> {
protected:
    explicit implement_inode_boolean(const pugi::xml_node& element)
        : mapping_(element)
    {
    }
    ~implement_inode_boolean() override = default;

    const boolean_mapping& mapping() const { return mapping_; }
    /// The integer that stands for the value.
    std::int64_t integer_of(bool value) const { return value ? mapping_.on_value : mapping_.off_value; }

    std::span<INode* const> selected_nodes() const { return selected_.nodes(); }
    void resolve_selected(document_services& services, const pugi::xml_node& element)
    {
        selected_.resolve(static_cast<T&>(*this), services, element);
    }

private:
    selected_nodes_container selected_;
    boolean_mapping mapping_;
};

} // namespace GenICam::impl
