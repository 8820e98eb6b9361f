// The formula node records: IntConverter, Converter, IntSwissKnife and
// SwissKnife. Their formulas are kept as text; evaluating them is the
// GenICam parser's business.
#pragma once

#include "genicam_gen/node_base.h"

namespace genicam_gen {

// The converters hold a pair of formulas and the pValue link they work through, one formula for
// each direction. Constants here are 64-bit integers, so a fractional constant needs Converter
// instead.
struct IntConverter : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<variable_elem> pVariable;
    std::vector<constant_elem<std::int64_t>> Constant;
    std::vector<expression_elem> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    std::optional<GenICam::Slope_t> Slope;

    // Formulas compare as text, so "A+B" and "A + B" differ. The vectors compare in order, and an
    // unset optional differs from one set to any value.
    friend bool operator==(const IntConverter&, const IntConverter&) = default;
};

struct Converter : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<variable_elem> pVariable;
    // Doubles here, where IntConverter has integers. A NaN constant makes a record unequal even to
    // its own copy.
    std::vector<constant_elem<double>> Constant;
    std::vector<expression_elem> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;
    std::optional<GenICam::Slope_t> Slope;
    std::optional<GenICam::YesNo_t> IsLinear;

    friend bool operator==(const Converter&, const Converter&) = default;
};

// Unlike the converters it has a single Formula and no pValue: the result is computed from the
// variables and constants, and there is no second formula for the way back.
struct IntSwissKnife : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<variable_elem> pVariable;
    std::vector<constant_elem<std::int64_t>> Constant;
    std::vector<expression_elem> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;

    friend bool operator==(const IntSwissKnife&, const IntSwissKnife&) = default;
};

// The floating-point counterpart of IntSwissKnife: constants are doubles, and the notation and
// precision of the displayed number can be given. Both stay unset unless assigned, which keeps
// "not given" apart from a precision of 0.
struct SwissKnife : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<variable_elem> pVariable;
    std::vector<constant_elem<double>> Constant;
    std::vector<expression_elem> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;

    friend bool operator==(const SwissKnife&, const SwissKnife&) = default;
};

} // namespace genicam_gen
