// GenICam::impl::node_or_const_value: an operand such as Min, Max, Inc or
// Length that an element gives either as a constant or as a link to a node.
#pragma once

#include <variant>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

/// Number is std::int64_t, std::uint64_t or double.
template <typename Number>
class node_or_const_value {
public:
    node_or_const_value() = default;
    static node_or_const_value from_link(INode* node) { return node_or_const_value(node); }
    static node_or_const_value from_constant(Number value) { return node_or_const_value(value); }

    bool is_absent() const { return std::holds_alternative<std::monostate>(state_); }
    /// Null unless the operand is a link.
    INode* link() const
    {
        const auto* node = std::get_if<INode*>(&state_);
        return node != nullptr ? *node : nullptr;
    }
    /// Empty pointer unless the operand is a constant.
    const Number* constant() const { return std::get_if<Number>(&state_); }
    /// Constants given in an element may be changed in memory (never in the XML).
    void set_constant(Number value) { state_ = value; }

private:
    explicit node_or_const_value(INode* node)
        : state_(node)
    {
    }
    explicit node_or_const_value(Number value)
        : state_(value)
    {
    }

    std::variant<std::monostate, INode*, Number> state_;
};

} // namespace GenICam::impl
