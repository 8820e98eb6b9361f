// Fuzz target over formula texts: every input is compiled with a lookup that
// knows variables, constants and a compiled expression, and the program is
// evaluated with a reader that sometimes fails; the same bytes also go to the
// element-text number parsers. Any crash, sanitizer report or broken
// invariant is a finding.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/log_hook.h"
#include "genicam_parser/impl/value_parsers.h"
#include "genicam_parser/math_parser/formula_compiler.h"
#include "genicam_parser/math_parser/formula_evaluator.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <source_location>
#include <string_view>

namespace {

using math_parser::tValue;

void discard_log(const std::source_location&, int, std::string_view) {}

/// Names starting with "V" are variables, "C" constants, "X" an expression;
/// everything else is unknown.
math_parser::variable_lookup_result lookup(std::string_view name, const math_parser::compiled_formula_data* expression)
{
    math_parser::variable_lookup_result result;
    if (name.empty())
        return result;
    // The hash depends only on the name's bytes, so ids and constants are the same in each run and
    // a finding replays. The unsigned product may wrap.
    std::uint64_t hash = 1469598103934665603u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    switch (name.front()) {
    case 'V':
        result.found = true;
        // The forced low bit keeps the id from being zero; read_variable shifts it out before it
        // picks a case.
        result.variable_id = hash | 1u;
        break;
    case 'C':
        result.found = true;
        // Bit 1 of the hash picks the type. The double runs from 0 to 999 / 7, about 142.7.
        result.constant = (hash & 2u) != 0 ? tValue::from_integer(static_cast<std::int64_t>(hash))
                                           : tValue::from_double(static_cast<double>(hash % 1000) / 7.0);
        break;
    case 'X':
        // Without an expression the name stays unknown, which keeps the fixed formula below from
        // referring to itself.
        result.found = expression != nullptr;
        result.expression_program = expression;
        break;
    default:
        break;
    }
    return result;
}

// The id alone decides the outcome, so a variable reads the same wherever a formula repeats it. Id
// 11 gives 5 % 5 = 0 and fails; id 13 gives 6 % 5 = 1 and reads the smallest integer; id 9 gives 4
// and reads 9 >> 3 = 1.
GenICam::expected<tValue> read_variable(std::uint64_t id)
{
    switch ((id >> 1) % 5) {
    case 0:
        return std::unexpected(GenICam::make_error_code(GenICam::errors::port_not_bound));
    case 1:
        return tValue::from_integer(std::numeric_limits<std::int64_t>::min());
    case 2:
        return tValue::from_double(std::numeric_limits<double>::quiet_NaN());
    case 3:
        return tValue::from_double(-0.0);
    default:
        return tValue::from_integer(static_cast<std::int64_t>(id >> 3));
    }
}

// Works in builds with NDEBUG too, where an assert would vanish.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The comma expression turns the call into an initializer, so the handler is installed once
    // per process, before anything is compiled.
    static const bool log_installed = (GenICam::impl::set_log_handler(&discard_log, 2), true);
    (void)log_installed;
    // Static because lookup hands out a pointer to this program, which must stay valid while
    // programs that use it are evaluated.
    static const auto expression = math_parser::compile_formula("V1 * 2 + (V2 ? C1 : 0x10)", [](std::string_view name) {
        return lookup(name, nullptr);
    });

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const math_parser::lookup_variable_id names = [](std::string_view name) {
        return lookup(name, expression ? &*expression : nullptr);
    };
    const auto program = math_parser::compile_formula(text, names);
    if (program) {
        check(program->size() <= math_parser::token_state_container::max_tokens);
        const auto value = math_parser::evaluate_formula(*program, &read_variable);
        // A failed evaluation is normal, but only with one of these codes; port_not_bound is what
        // read_variable returns for a failing id. The value itself is not checked.
        if (!value) {
            const auto code = value.error();
            check(code == GenICam::make_error_code(GenICam::errors::not_implemented) ||
                  code == GenICam::make_error_code(GenICam::errors::formula_error) ||
                  code == GenICam::make_error_code(GenICam::errors::port_not_bound));
        }
    } else {
        check(program.error() == GenICam::make_error_code(GenICam::errors::formula_error));
    }

    (void)math_parser::parse_value(text);
    (void)GenICam::impl::parse_int64(text);
    (void)GenICam::impl::parse_uint64(text);
    (void)GenICam::impl::parse_length(text);
    (void)GenICam::impl::parse_hex_uint64(text);
    (void)GenICam::impl::parse_double(text);
    (void)GenICam::impl::parse_int64_list(text);
    (void)GenICam::impl::parse_guid(text);
    (void)GenICam::impl::is_valid_name(text);
    return 0;
}
