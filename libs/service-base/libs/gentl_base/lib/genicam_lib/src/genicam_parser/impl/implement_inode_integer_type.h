// GenICam::impl::implement_inode_Integer_type: what the four Integer node
// classes share: Min, Max and Inc (constant or linked), the pSelected list,
// the ValidValueSet, and the frame of get_val and set_val (access check,
// value check, then the class's own read or write).
//
// A class T supplies, besides its node base:
//   expected<std::int64_t> read_value(std::uint32_t flags);
//   std::error_code write_value(std::int64_t value, std::uint32_t flags);
//   expected<std::int64_t> default_min(std::uint32_t flags); (and _max, _inc)
//   INode* value_source() const;   (the pValue node, or null)
#pragma once

#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/limit_operand.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/selected_nodes_container.h"
#include "genicam_parser/impl/valid_value_set_node.h"
#include "genicam_parser/impl/value_checks.h"

namespace GenICam::impl {

template <typename T>
class implement_inode_Integer_type : public implement_inode_IInteger<T> {
public:
    std::error_code set_val(std::int64_t value, std::uint32_t flags) override
    {
        const access_scope access;
        if (auto denied = this->data().check_access(true, flags)) {
            return denied;
        }
        if (const error_value refused = check_int_value(*this, value, flags); refused != errors::success) {
            return refuse_write(this->data().describe(), value, refused);
        }
        return self().write_value(value, flags);
    }

    expected<std::int64_t> get_val(std::uint32_t flags) override
    {
        const access_scope access;
        if (auto denied = this->data().check_access(false, flags)) {
            return std::unexpected(denied);
        }
        return self().read_value(flags);
    }

    expected<std::int64_t> get_min(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(min_, flags), [&] { return self().default_min(flags); });
    }
    expected<std::int64_t> get_max(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(max_, flags), [&] { return self().default_max(flags); });
    }
    expected<std::int64_t> get_inc(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(inc_, flags), [&] { return self().default_inc(flags); });
    }

    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    bool has_valid_value_set() const override
    {
        if (!valid_values_.empty()) {
            return true;
        }
        return has_linked_valid_value_set(*this, self().value_source());
    }

    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override
    {
        const access_scope access;
        if (!valid_values_.empty()) {
            return valid_values_.query(*this, flags);
        }
        const evaluation_guard guard(*this, evaluation_guard::access::read);
        if (!guard.entered()) {
            return std::unexpected(make_error_code(errors::invalid_document));
        }
        return get_linked_valid_value_set(*this, self().value_source(), flags);
    }

protected:
    implement_inode_Integer_type() = default;
    ~implement_inode_Integer_type() override = default;

    /// Construction time: the ValidValueSet.
    void parse_integer_element(document_services& services, const pugi::xml_node& element)
    {
        valid_values_.parse(services, element);
    }

    /// Resolution time: Min, Max, Inc and pSelected.
    void resolve_integer_links(document_services& services, const pugi::xml_node& element)
    {
        node_base_data& owner = this->data();
        min_ = resolve_limit_operand<std::int64_t>(services, element, "Min", "pMin", owner);
        max_ = resolve_limit_operand<std::int64_t>(services, element, "Max", "pMax", owner);
        inc_ = resolve_limit_operand<std::int64_t>(services, element, "Inc", "pInc", owner);
        selected_.resolve(*this, services, element);
    }

private:
    T& self() { return static_cast<T&>(*this); }
    const T& self() const { return static_cast<const T&>(*this); }

    // value_or would evaluate the default even when unused; these take it lazily.
    template <typename Default>
    static expected<std::int64_t> value_or_default(std::optional<expected<std::int64_t>> value, Default fallback)
    {
        return value ? std::move(*value) : fallback();
    }

    selected_nodes_container selected_;
    node_or_const_value<std::int64_t> min_;
    node_or_const_value<std::int64_t> max_;
    node_or_const_value<std::int64_t> inc_;
    valid_value_set_node valid_values_;
};

} // namespace GenICam::impl
