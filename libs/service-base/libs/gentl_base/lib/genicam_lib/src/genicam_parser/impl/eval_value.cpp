// Kind-independent reads and writes of linked nodes.
#include "genicam_parser/impl/eval_value.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/integer_grid.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/math_parser/operators.h"

#include <string_view>
#include <type_traits>

namespace GenICam::impl {

namespace {

// Reads and writes a linked node by switching on its interface kind, with math_parser::tValue as
// the common currency. A read first tries the answer remembered for the current access, then
// enters an evaluation_guard, reads in the node's own kind, records that answer and only then
// converts it to the type asked for. A write drops the remembered answers, enters the guard and
// passes the value to the typed setter of the node's kind. Failures travel back as error codes
// inside expected or as the returned std::error_code.
template <typename T>
constexpr std::string_view reader_name()
{
    if constexpr (std::is_same_v<T, bool>) {
        return "get_eval_val<bool>";
    } else if constexpr (std::is_same_v<T, double>) {
        return "get_eval_val<double>";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "get_eval_val<long int>";
    } else {
        return "get_eval_val<math_parser::tValue>";
    }
}

// NaN and values beyond the signed 64-bit range have no integer reading.
expected<std::int64_t> rounded(double value)
{
    if (auto result = math_parser::round_to_int64(value)) {
        return *result;
    }
    return fail(errors::out_of_range);
}

// The double reading is exact only up to 2^53 in magnitude: 9007199254740993 comes back as
// 9007199254740992. A caller that needs every bit asks for std::int64_t or tValue.
template <typename T>
T from_integer(std::int64_t value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value != 0;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return value;
    } else {
        return math_parser::tValue::from_integer(value);
    }
}

// Returns expected, unlike from_integer, because the integer reading can fail. The bool reading
// tests the unrounded value, so 0.4 reads as true although its integer reading is 0; NaN also
// reads as true, since it compares unequal to 0.0.
template <typename T>
expected<T> from_double(double value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value != 0.0;
    } else if constexpr (std::is_same_v<T, double>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return rounded(value);
    } else {
        return math_parser::tValue::from_double(value);
    }
}

// The typed read of the node's kind, as a tValue: integer for the integer
// kinds, floating for a Float.
expected<math_parser::tValue> read_by_kind(INode& node, std::uint32_t flags, std::string_view reader)
{
    // The static_casts below rely on get_interface_kind naming an interface the node really
    // implements; a new case must keep that pairing.
    switch (node.get_interface_kind()) {
    case interface_kind::IInteger:
        return convert<math_parser::tValue>(static_cast<IInteger&>(node).get_val(flags),
                                            math_parser::tValue::from_integer);
    case interface_kind::IFloat:
        return convert<math_parser::tValue>(static_cast<IFloat&>(node).get_val(flags),
                                            math_parser::tValue::from_double);
    case interface_kind::IBoolean:
        return convert<math_parser::tValue>(static_cast<IBoolean&>(node).get_val(flags), [](bool value) {
            return math_parser::tValue::from_integer(value ? 1 : 0);
        });
    case interface_kind::IEnumeration:
        return convert<math_parser::tValue>(static_cast<IEnumeration&>(node).get_int_value(flags),
                                            math_parser::tValue::from_integer);
    default:
        // The reader name serves this message alone. The failure is remembered like a value, so a
        // repeated read in the same access fails from the memo without logging again.
        log_parser_error("{}, Get value on '{}', a ({}) node_type, seems to be futile ...", reader, node.get_name(),
                         static_cast<int>(node.get_interface_kind()));
        return fail(errors::not_implemented);
    }
}

template <typename T>
expected<T> from_answer(const expected<math_parser::tValue>& answer)
{
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // The tag set by the node's kind selects the conversion: a Float holding 2.0 still goes
    // through from_double.
    return answer->is_integer ? expected<T>(from_integer<T>(answer->integer())) : from_double<T>(answer->floating());
}

std::error_code write_enumeration(IEnumeration& node, math_parser::tValue value, std::uint32_t flags)
{
    // The tag of the value, not its size, selects the lookup: integer 2 asks for the entry of that
    // value, while floating 2.0 asks for the nearest one.
    IEnumEntry* entry = value.is_integer ? node.get_entry_by_value(value.integer())
                                         : node.get_entry_nearest(value.floating());
    return node.set_val(entry, flags);
}

std::error_code futile_write(INode& node)
{
    log_parser_error("{}, Set value on '{}', a ({}) node_type, seems to be futile ...", "set_eval_val",
                     node.get_name(), static_cast<int>(node.get_interface_kind()));
    return make_error_code(errors::not_implemented);
}

} // namespace

template <typename T>
expected<T> get_eval_val(INode& node, std::uint32_t flags)
{
    // Recalling comes before the guard, so a repeated read spends nothing of the evaluation
    // budget. The pointer refers into the memo's storage and must be used before anything is
    // stored or cleared there.
    if (const auto* known = recall_evaluated(node, flags, evaluated_query::value)) {
        return from_answer<T>(*known);
    }
    // The guard has to stay open until the answer is remembered: when it is the outermost one,
    // closing it ends the access, and remember_evaluated drops answers given outside an access.
    const evaluation_guard guard(node, evaluation_guard::access::read);
    if (!guard.entered()) {
        return fail(errors::invalid_document);
    }
    // The answer is kept in the node's own kind rather than as T, so one memo entry serves all
    // four instantiations. A Float of 2.5 read first as an integer can still be read as the double
    // 2.5 afterwards.
    const auto answer = read_by_kind(node, flags, reader_name<T>());
    remember_evaluated(node, flags, evaluated_query::value, answer);
    return from_answer<T>(answer);
}

// The header declares these four as extern templates, so their definitions must be emitted here.
// Another T would need a line in both places and its own branch in the helpers above, whose last
// branch assumes tValue.
template expected<bool> get_eval_val<bool>(INode& node, std::uint32_t flags);
template expected<double> get_eval_val<double>(INode& node, std::uint32_t flags);
template expected<std::int64_t> get_eval_val<std::int64_t>(INode& node, std::uint32_t flags);
template expected<math_parser::tValue> get_eval_val<math_parser::tValue>(INode& node, std::uint32_t flags);

expected<std::uint64_t> get_eval_val_unsigned(INode& node, std::uint32_t flags)
{
    // A negative reading wraps instead of failing: -1 becomes 0xFFFFFFFFFFFFFFFF. A Float node of
    // 2^63 or more fails, because the value passes through the signed reading first.
    return convert<std::uint64_t>(get_eval_val<std::int64_t>(node, flags),
                                  [](std::int64_t value) { return static_cast<std::uint64_t>(value); });
}

std::error_code set_eval_val(INode& node, math_parser::tValue value, std::uint32_t flags)
{
    // What this access read before the write may be about to change.
    forget_evaluated();
    // A write guard counts towards depth and budget but is not checked for loops. The memo is
    // already cleared by now, so even a refused write costs the access its remembered answers.
    const evaluation_guard guard(node, evaluation_guard::access::write);
    if (!guard.entered()) {
        return make_error_code(errors::invalid_document);
    }
    switch (node.get_interface_kind()) {
    case interface_kind::IInteger: {
        auto& integer_node = static_cast<IInteger&>(node);
        // Only a floating value is fitted to the node's grid, which can itself fail; an integer
        // goes to set_val unchanged, leaving any objection to the node.
        auto integer = value.is_integer ? expected<std::int64_t>(value.integer())
                                        : integer_for_double(integer_node, value.floating(), flags);
        if (!integer) {
            return integer.error();
        }
        return integer_node.set_val(*integer, flags);
    }
    case interface_kind::IFloat:
        return static_cast<IFloat&>(node).set_val(value.to_double(), flags);
    case interface_kind::IBoolean:
        // Compared with zero in its own representation, so a floating 0.3 writes true instead of
        // being rounded to 0 first.
        return static_cast<IBoolean&>(node).set_val(
            value.is_integer ? value.integer() != 0 : value.floating() != 0.0, flags);
    case interface_kind::IEnumeration:
        return write_enumeration(static_cast<IEnumeration&>(node), value, flags);
    default:
        return futile_write(node);
    }
}

// Tagging the value as floating matters even for whole numbers: 7.0 written to an integer node
// takes the rounding path, while the std::int64_t overload writes 7 as is.
std::error_code set_eval_val(INode& node, double value, std::uint32_t flags)
{
    return set_eval_val(node, math_parser::tValue::from_double(value), flags);
}

std::error_code set_eval_val(INode& node, std::int64_t value, std::uint32_t flags)
{
    return set_eval_val(node, math_parser::tValue::from_integer(value), flags);
}

} // namespace GenICam::impl
