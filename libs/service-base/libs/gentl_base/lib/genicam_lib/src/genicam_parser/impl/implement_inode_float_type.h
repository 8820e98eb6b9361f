// GenICam::impl::implement_inode_Float_type: what the three Float node
// classes share: Min, Max and Inc (constant or linked), the texts read from
// the element at each call, and the frame of get_val and set_val.
//
// A class T supplies, besides its node base:
//   expected<double> read_value(std::uint32_t flags);
//   std::error_code write_value(double value, std::uint32_t flags);
//   expected<double> default_min(std::uint32_t flags); (and _max, _inc)
//   INode* value_source() const;   (the pValue node, or null)
#pragma once

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/limit_operand.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_checks.h"


namespace GenICam::impl {

// Frames the reading and writing of a float node around T's own read_value and write_value: access
// is checked first, a value to write is then checked too, and only after that does T's function
// run. Limits take another path: resolve_float_links stores an operand for each of Min, Max and
// Inc, and the getters read that operand, turning to T's default only when it yields nothing.
// Valid value sets come through T's value source.
template <typename T>
class implement_inode_Float_type : public implement_inode<T, IFloat> {
public:
    std::error_code set_val(double value, std::uint32_t flags) override
    {
        // The scope is a named local so that it lasts until the return and covers the checks as
        // well as the write; an unnamed temporary would end on this line.
        const access_scope access;
        // The first argument selects write access; get_val passes false for read access. This
        // check precedes the value check, so an out-of-range value sent to a node that denies
        // writing reports the denied access, not the range.
        if (auto denied = this->data().check_access(true, flags)) {
            return denied;
        }
        if (const error_value refused = check_float_write(*this, flags, value); refused != errors::success) {
            return refuse_write(this->data().describe(), value, refused);
        }
        return self().write_value(value, flags);
    }

    expected<double> get_val(std::uint32_t flags) override
    {
        const access_scope access;
        if (auto denied = this->data().check_access(false, flags)) {
            return std::unexpected(denied);
        }
        return self().read_value(flags);
    }

    // Unlike get_val, the limit getters make no access check on this node, so a limit can be
    // requested even when the value may not be read.
    expected<double> get_min(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(min_, flags), [&] { return self().default_min(flags); });
    }
    expected<double> get_max(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(max_, flags), [&] { return self().default_max(flags); });
    }
    expected<double> get_inc(std::uint32_t flags) override
    {
        const access_scope access;
        return value_or_default(read_limit_operand(inc_, flags), [&] { return self().default_inc(flags); });
    }

    FloatRepresentation_t get_representation() const override
    {
        return get_element_FloatRepresentation(this->data().element());
    }
    std::string_view get_unit() const override { return get_element_Unit(this->data().element()); }
    DisplayNotation_t get_display_notation() const override
    {
        return get_element_DisplayNotation(this->data().element());
    }
    std::int32_t get_display_precision() const override
    {
        return static_cast<std::int32_t>(get_element_DisplayPrecision(this->data().element()));
    }

    bool has_valid_value_set() const override
    {
        return has_linked_valid_value_set(*this, self().value_source());
    }
    expected<std::vector<double>> get_valid_value_set(std::uint32_t flags) override
    {
        const access_scope access;
        // The guard stays alive through the final return, so it covers the query on the linked
        // node. If it cannot be entered, the call ends with invalid_document and the link is not
        // followed.
        const evaluation_guard guard(*this, evaluation_guard::access::read);
        if (!guard.entered()) {
            return std::unexpected(make_error_code(errors::invalid_document));
        }
        return get_linked_valid_value_set(*this, self().value_source(), flags);
    }

protected:
    implement_inode_Float_type() = default;
    ~implement_inode_Float_type() override = default;

    /// Resolution time: Min, Max and Inc.
    void resolve_float_links(document_services& services, const pugi::xml_node& element)
    {
        node_base_data& owner = this->data();
        // Each limit is resolved separately, so a constant Min can stand beside a linked pMax.
        min_ = resolve_limit_operand<double>(services, element, "Min", "pMin", owner);
        max_ = resolve_limit_operand<double>(services, element, "Max", "pMax", owner);
        inc_ = resolve_limit_operand<double>(services, element, "Inc", "pInc", owner);
    }

private:
    // T's read, write and default functions are called from this template, so a T that keeps them
    // non-public must declare it a friend.
    T& self() { return static_cast<T&>(*this); }
    const T& self() const { return static_cast<const T&>(*this); }

    // An empty optional means there is no operand, and only then is the fallback called. An
    // operand that fails is still present: a constant 2.5 returns 2.5, a pMin whose read fails
    // returns that error, and neither computes the default.
    template <typename Default>
    static expected<double> value_or_default(std::optional<expected<double>> value, Default fallback)
    {
        return value ? std::move(*value) : fallback();
    }

    // These hold a constant or a link, not a cached result; the getters read them again with the
    // caller's flags.
    node_or_const_value<double> min_;
    node_or_const_value<double> max_;
    node_or_const_value<double> inc_;
};

} // namespace GenICam::impl
