// How a formula reaches names and values outside the language: a lookup that
// the compiler asks for each identifier, and a reader that the evaluator asks
// for each variable token. Variable ids are the caller's opaque numbers; 0 is
// never one.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace math_parser {

class compiled_formula_data;

struct variable_lookup_result {
    bool found = false;
    /// Non-zero: the name is a variable, read through the reader with this id.
    std::uint64_t variable_id = 0;
    /// Non-null (and no variable id): the name stands for this already compiled
    /// expression, owned by the lookup, whose tokens are copied in at each use.
    const compiled_formula_data* expression_program = nullptr;
    /// Used when found and neither of the above is set.
    tValue constant{};
};

/// Asked only while compiling.
using lookup_variable_id = std::function<variable_lookup_result(std::string_view name)>;

/// Asked once for every variable token evaluated.
using variable_reader = std::function<GenICam::expected<tValue>(std::uint64_t variable_id)>;

} // namespace math_parser
