// GenICam::impl::converter::formula_name_lookup: the names a formula node's
// formulas may use (Constant, pVariable and Expression children, and "TO" /
// "FROM" for a Converter's argument), as the formula compiler asks for them.
// It exists only while one node resolves its references; whatever a formula
// takes from it (constants, expression tokens) is copied into the program.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/formula_variables.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {
class document_services;
} // namespace GenICam::impl

namespace GenICam::impl::converter {

/// The argument of a Converter's formulas ("TO" and "FROM").
inline constexpr std::uint64_t argument_variable_id = 512;
/// Bound variable n (from 0, in binding order) has the id first_variable_id + n.
inline constexpr std::uint64_t first_variable_id = 1000;

struct formula_name_entry {
    /// Points into the loaded XML document.
    std::string_view name;
    /// Non-zero for a bound pVariable.
    std::uint64_t variable_id = 0;
    /// A compiled Expression held by the same lookup; null otherwise.
    const math_parser::compiled_formula_data* expression = nullptr;
    /// A Constant's or a ".Entry" pVariable's value.
    math_parser::tValue constant{};
};

class formula_name_lookup {
public:
    /// Argument names on: "TO" and "FROM" denote the argument (a Converter).
    explicit formula_name_lookup(bool argument_names_enabled);
    formula_name_lookup(const formula_name_lookup&) = delete;
    formula_name_lookup& operator=(const formula_name_lookup&) = delete;

    /// Sized once from the child counts; the expressions never move afterwards.
    void reserve(std::size_t entry_count, std::size_t expression_count);
    /// The first entry of exactly that name; null when none.
    const formula_name_entry* find(std::string_view name) const;
    void add(const formula_name_entry& entry) { entries_.push_back(entry); }
    /// Keeps the program and enters it under the name; false (nothing added)
    /// beyond the reserved count, which would move the earlier programs.
    bool add_expression(std::string_view name, math_parser::compiled_formula_data program);

    /// The compiler's answer for a name.
    math_parser::variable_lookup_result resolve(std::string_view name) const;
    bool argument_names_enabled() const { return argument_names_disabled_ == 0; }

private:
    // Ten names and three expressions of a typical node fit in this buffer.
    alignas(std::max_align_t) std::array<std::byte, 10 * sizeof(formula_name_entry) +
                                                        3 * sizeof(math_parser::compiled_formula_data) + 64>
        buffer_{};
    std::pmr::monotonic_buffer_resource memory_;
    std::pmr::vector<formula_name_entry> entries_;
    std::pmr::vector<math_parser::compiled_formula_data> expressions_;
    std::uint32_t argument_names_disabled_;
};

/// Adds the Constant children and the ".Entry" pVariables as constants.
void build_formula_name_lookup(formula_name_lookup& lookup, document_services& services,
                               const pugi::xml_node& element, bool integer_formula);

/// Compiles a formula text of the owner node against the lookup as it stands,
/// with the integer rules for an integer formula and the floating-point rules
/// otherwise; a long program takes its tokens from the memory resource (a
/// node keeping its program passes its document's arena). Log lines of the
/// compilation name the owner.
expected<math_parser::compiled_formula_data> compile_formula(
    std::string_view text, const formula_name_lookup& lookup, bool integer_formula, const node_description& owner,
    std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

} // namespace GenICam::impl::converter
