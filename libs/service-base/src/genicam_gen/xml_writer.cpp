// The per-kind part of the XML writer: for each node record, its elements in
// the order GenApi schema 1.1 expects them, after the common part.
#include "genicam_gen/xml_writer.h"

#include "genicam_gen/xml_element_writer.h"

namespace genicam_gen {

namespace {

// These formatters are handed to value_or_link_of and write_formula_variables, which leave the
// number format to the caller.
const auto signed_text = [](std::int64_t value) { return format_signed(value); };
const auto unsigned_hex_text = [](std::uint64_t value) { return format_hex(value); };
const auto float_text = [](double value) { return format_float_value(value); };
// Strings need no conversion, but value_or_link_of takes a formatter for every kind of value, so
// this one returns its input.
const auto string_text = [](const std::string& value) { return value; };
// Plain booleans are written as 1 and 0, unlike the YesNo_t fields, whose texts are Yes and No.
const auto bool_text = [](bool value) { return std::string(value ? "1" : "0"); };

/// Clears the element and writes the common part; null when there is nothing to write into.
std::optional<xml_element_writer> begin_node(pugi::xml_node element, const node_base& node, node_kind kind)
{
    // Stopping here keeps a null handle from being written to. Each caller with fields of its own
    // tests the result and returns as well.
    if (!element)
        return std::nullopt;
    // The copy provides a terminated C string that must outlive both calls below.
    const auto name = std::string(node_kind_element_name(kind));
    // The reset has to come first, since it would otherwise wipe out the common part. It also
    // makes it possible to write into an element that already has content.
    reset_element(element, name.c_str());
    write_node_base_xml(element, name.c_str(), node);
    return xml_element_writer(element);
}

// Puts the register part directly after the common node part and before the fields of the kind,
// which the caller adds through the returned writer.
std::optional<xml_element_writer> begin_register(pugi::xml_node element, const register_base& node, node_kind kind)
{
    auto out = begin_node(element, node, kind);
    if (out)
        write_register_base_xml(element, node);
    return out;
}

// Shared by the four formula kinds. The caller chooses the format of the constants: signed decimal
// for the integer kinds, format_fixed for the kinds with doubles.
template <class T, class Format>
void write_formula_variables(pugi::xml_node element, const std::vector<variable_elem>& variables,
                             const std::vector<constant_elem<T>>& constants,
                             const std::vector<expression_elem>& expressions, Format format)
{
    // A second writer on the same element is fine, because pugixml handles refer to the same node
    // in the tree. The caller goes on with its own writer after this call, so the variables come
    // before the formulas.
    xml_element_writer out(element);
    // Text first, then the Name attribute, in every one of these elements.
    for (const auto& variable : variables)
        out.always("pVariable", variable.node.name).append_attribute("Name").set_value(variable.Name.c_str());
    for (const auto& constant : constants)
        out.always("Constant", format(constant.Value)).append_attribute("Name").set_value(constant.Name.c_str());
    for (const auto& expression : expressions)
        out.always("Expression", expression.Expression).append_attribute("Name").set_value(expression.Name.c_str());
}

// The values 1, 2 and -3 give 1;2;-3. An empty list gives an empty text, which the caller passes
// to if_not_empty so that no ValidValueSet appears.
std::string join_values(const std::vector<std::int64_t>& values)
{
    std::string text;
    for (const auto value : values) {
        // Testing the text instead of a counter works because every formatted number has at least
        // one character, so only the first value finds it empty.
        if (!text.empty())
            text.push_back(';');
        text += format_signed(value);
    }
    return text;
}

// Expects a freshly appended element: unlike begin_node it resets nothing, and it passes the
// element name itself instead of taking it from a node_kind.
void write_entry(pugi::xml_node element, const EnumEntry& entry)
{
    write_node_base_xml(element, "EnumEntry", entry);
    xml_element_writer out(element);
    out.each("pInvalidator", entry.pInvalidator);
    out.always("Value", format_signed(entry.Value));
    // NumericValue appears only when set, and 2.5 is written as 2.500000. The integer Value above
    // is written for every entry.
    if (entry.NumericValue)
        out.always("NumericValue", format_fixed(*entry.NumericValue));
    out.if_not_empty("Symbolic", entry.Symbolic);
    out.if_set("IsSelfClearing", entry.IsSelfClearing);
}

} // namespace

void write_node_xml(pugi::xml_node element, const Port& node)
{
    auto out = begin_node(element, node, node_kind::Port);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    // Hexadecimal without a prefix: a ChunkID of 255 is written as FF. When the field holds a
    // link, the name goes into pChunkID instead.
    out->value_or_link_of("ChunkID", "pChunkID", node.ChunkID, unsigned_hex_text);
    out->if_set("CacheChunkData", node.CacheChunkData);
}

void write_node_xml(pugi::xml_node element, const IntReg& node)
{
    auto out = begin_register(element, node, node_kind::IntReg);
    if (!out)
        return;
    out->if_set("Sign", node.Sign);
    // Written even when the enumerator is outside its table; the text is then empty.
    out->always("Endianess", enum_text(node.Endianess));
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->each("pSelected", node.pSelected);
}

void write_node_xml(pugi::xml_node element, const FloatReg& node)
{
    auto out = begin_register(element, node, node_kind::FloatReg);
    if (!out)
        return;
    out->always("Endianess", enum_text(node.Endianess));
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_set("DisplayNotation", node.DisplayNotation);
    out->if_set("DisplayPrecision", node.DisplayPrecision);
}

void write_node_xml(pugi::xml_node element, const StringReg& node)
{
    // The kind adds no fields to the register part, so the returned writer is not needed, and
    // begin_register already handles a null element.
    begin_register(element, node, node_kind::StringReg);
}

void write_node_xml(pugi::xml_node element, const MaskedIntReg& node)
{
    auto out = begin_register(element, node, node_kind::MaskedIntReg);
    if (!out)
        return;
    // The variant decides between two forms: a range with LSB 0 and MSB 15 gives 0x0 and 0xF in
    // two elements, while a single position 5 gives one Bit element with 0x5. The else branch
    // relies on the variant holding a std::uint64_t there, since std::get throws otherwise.
    if (const auto* range = std::get_if<bit_range>(&node.Bit)) {
        out->always("LSB", format_prefixed_hex(range->LSB));
        out->always("MSB", format_prefixed_hex(range->MSB));
    } else {
        out->always("Bit", format_prefixed_hex(std::get<std::uint64_t>(node.Bit)));
    }
    out->if_set("Sign", node.Sign);
    out->always("Endianess", enum_text(node.Endianess));
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->each("pSelected", node.pSelected);
}

void write_node_xml(pugi::xml_node element, const Register& node)
{
    // As with StringReg, the register part is all there is to write.
    begin_register(element, node, node_kind::Register);
}

void write_node_xml(pugi::xml_node element, const Boolean& node)
{
    auto out = begin_node(element, node, node_kind::Boolean);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // A literal value is written as 1 or 0, independently of OnValue and OffValue, which are
    // separate optional fields below.
    out->value_or_link_of("Value", "pValue", node.Value, bool_text);
    out->if_set("OnValue", node.OnValue);
    out->if_set("OffValue", node.OffValue);
    out->each("pSelected", node.pSelected);
}

void write_node_xml(pugi::xml_node element, const String& node)
{
    auto out = begin_node(element, node, node_kind::String);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // The literal text is passed on as it is, with no number format involved.
    out->value_or_link_of("Value", "pValue", node.Value, string_text);
}

void write_node_xml(pugi::xml_node element, const Command& node)
{
    auto out = begin_node(element, node, node_kind::Command);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    // Value and CommandValue are independent of each other: either one can be a literal while the
    // other is a link.
    out->value_or_link_of("Value", "pValue", node.Value, signed_text);
    out->value_or_link_of("CommandValue", "pCommandValue", node.CommandValue, signed_text);
    out->if_set("PollingTime", node.PollingTime);
}

void write_node_xml(pugi::xml_node element, const Integer& node)
{
    auto out = begin_node(element, node, node_kind::Integer);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // Copies may stand on both sides of the value under the same element name, so the record keeps
    // two lists. With A before and B after, the output is pValueCopy A, then Value or pValue, then
    // pValueCopy B. Merging the lists would lose that position.
    out->each("pValueCopy", node.pValueCopyBefore);
    out->value_or_link_of("Value", "pValue", node.Value, signed_text);
    out->each("pValueCopy", node.pValueCopyAfter);
    out->value_or_link_of("Min", "pMin", node.Min, signed_text);
    out->value_or_link_of("Max", "pMax", node.Max, signed_text);
    out->value_or_link_of("Inc", "pInc", node.Inc, signed_text);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_not_empty("ValidValueSet", join_values(node.ValidValueSet));
    out->each("pSelected", node.pSelected);
}

void write_node_xml(pugi::xml_node element, const Float& node)
{
    auto out = begin_node(element, node, node_kind::Float);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // Value and limits use seventeen digits so that they read back as the same doubles;
    // format_fixed serves the constants of the formula kinds.
    out->value_or_link_of("Value", "pValue", node.Value, float_text);
    out->value_or_link_of("Min", "pMin", node.Min, float_text);
    out->value_or_link_of("Max", "pMax", node.Max, float_text);
    out->value_or_link_of("Inc", "pInc", node.Inc, float_text);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_set("DisplayNotation", node.DisplayNotation);
    out->if_set("DisplayPrecision", node.DisplayPrecision);
}

void write_node_xml(pugi::xml_node element, const Enumeration& node)
{
    auto out = begin_node(element, node, node_kind::Enumeration);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // Entries are nested elements appended straight to this one in the order of the vector. The
    // loop must stay between Streamable and Value, because children keep the order in which they
    // are appended.
    for (const auto& entry : node.EnumEntries)
        write_entry(element.append_child("EnumEntry"), entry);
    out->value_or_link_of("Value", "pValue", node.Value, signed_text);
    out->each("pSelected", node.pSelected);
    out->if_set("PollingTime", node.PollingTime);
}

void write_node_xml(pugi::xml_node element, const Category& node)
{
    auto out = begin_node(element, node, node_kind::Category);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    // The order of the features in the vector is their order in the XML.
    out->each("pFeature", node.pFeature);
}

void write_node_xml(pugi::xml_node element, const IntConverter& node)
{
    auto out = begin_node(element, node, node_kind::IntConverter);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // The constants are integers here, so they are printed as plain decimals: 10 stays 10, where
    // Converter writes 10.000000.
    write_formula_variables(element, node.pVariable, node.Constant, node.Expression, signed_text);
    // Both formulas are written even when empty, while an empty pValue below leaves its element
    // out.
    out->always("FormulaTo", node.FormulaTo);
    out->always("FormulaFrom", node.FormulaFrom);
    out->if_not_empty("pValue", node.pValue);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_set("Slope", node.Slope);
}

void write_node_xml(pugi::xml_node element, const Converter& node)
{
    auto out = begin_node(element, node, node_kind::Converter);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // Constants go through format_fixed, not float_text: 0.5 becomes 0.500000, and a constant too
    // small for six decimals keeps its value instead of turning into 0.
    write_formula_variables(element, node.pVariable, node.Constant, node.Expression,
                            [](double value) { return format_fixed(value); });
    out->always("FormulaTo", node.FormulaTo);
    out->always("FormulaFrom", node.FormulaFrom);
    out->if_not_empty("pValue", node.pValue);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_set("DisplayNotation", node.DisplayNotation);
    out->if_set("DisplayPrecision", node.DisplayPrecision);
    out->if_set("Slope", node.Slope);
    out->if_set("IsLinear", node.IsLinear);
}

void write_node_xml(pugi::xml_node element, const IntSwissKnife& node)
{
    auto out = begin_node(element, node, node_kind::IntSwissKnife);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    write_formula_variables(element, node.pVariable, node.Constant, node.Expression, signed_text);
    // A single Formula takes the place of the converter's FormulaTo and FormulaFrom pair, and no
    // pValue is written.
    out->always("Formula", node.Formula);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
}

void write_node_xml(pugi::xml_node element, const SwissKnife& node)
{
    auto out = begin_node(element, node, node_kind::SwissKnife);
    if (!out)
        return;
    out->each("pInvalidator", node.pInvalidator);
    out->if_set("Streamable", node.Streamable);
    // The same constant format as in Converter, so equal constants give equal texts in both kinds.
    write_formula_variables(element, node.pVariable, node.Constant, node.Expression,
                            [](double value) { return format_fixed(value); });
    out->always("Formula", node.Formula);
    out->if_not_empty("Unit", node.Unit);
    out->if_set("Representation", node.Representation);
    out->if_set("DisplayNotation", node.DisplayNotation);
    out->if_set("DisplayPrecision", node.DisplayPrecision);
}

void write_node_xml(pugi::xml_node element, const node_variant& node)
{
    // Overload resolution picks the writer for the type held by the variant. A new kind in
    // node_variant needs its own overload: without one, the record could convert back to
    // node_variant and call this function again without end.
    std::visit([element](const auto& record) { write_node_xml(element, record); }, node);
}

} // namespace genicam_gen
