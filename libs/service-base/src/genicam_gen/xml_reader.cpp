// The per-kind part of the XML reader and the dispatch from an element name
// to its kind.
#include "genicam_gen/xml_reader.h"

#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <array>
#include <utility>

namespace genicam_gen {

namespace {

namespace parse = GenICam::impl;

// Turns one XML element into the record of its kind. read_node maps the element name to a kind and
// calls that kind's read_node_xml through a table; each specialisation starts with begin_record or
// begin_register for the common part and then picks up its own children. Unreadable texts do not
// fail a read: they leave an option unset, fall back to a default or drop a list entry. An element
// is refused as a whole only when its name has no kind or its record has no place for a form it
// uses.
std::int64_t signed_or_zero(const pugi::xml_node& child)
{
    return parse::parse_int64(element_text(child)).value_or(0);
}

// A text the parser refuses becomes 0, the same as an explicit zero.
std::uint64_t hex_or_zero(const pugi::xml_node& child)
{
    return parse::parse_hex_uint64(element_text(child)).value_or(0);
}

// "true" and "false" as well as numbers: camera descriptions use both forms
// and the parser's Boolean node accepts them.
bool boolean_value(const pugi::xml_node& child)
{
    // The word parser goes first because lenient_integer would read "true" as 0. A text that
    // neither can read ends up as false.
    if (const auto word = parse::parse_bool(element_text(child)))
        return *word;
    return lenient_integer(child) != 0;
}

std::string plain_text(const pugi::xml_node& child)
{
    return std::string(element_text(child));
}

/// A fresh record named after the element's Name attribute, with its common part read.
template <class T>
T begin_record(pugi::xml_node element)
{
    T record;
    // An element without a Name attribute gives a record with an empty name, not a failure.
    record.Name = element.attribute("Name").value();
    read_node_base_xml(element, record);
    return record;
}

// Adds the part shared by the register kinds on top of begin_record, so a register specialisation
// must call this one instead to get both.
template <class T>
T begin_register(pugi::xml_node element)
{
    auto record = begin_record<T>(element);
    read_register_base_xml(element, record);
    return record;
}

// An absent child and one without text give the same answer, and only the first child of that name
// is looked at.
bool has_non_empty_child(pugi::xml_node element, const char* name)
{
    return !element_text(element.child(name)).empty();
}

pugi::xml_node previous_element(pugi::xml_node node)
{
    // Comments and text between elements are stepped over. The loop moves at least once, so the
    // start node is never returned, and it yields a null node at the beginning of the list.
    do
        node = node.previous_sibling();
    while (node && node.type() != pugi::node_element);
    return node;
}

pugi::xml_node next_element(pugi::xml_node node)
{
    do
        node = node.next_sibling();
    while (node && node.type() != pugi::node_element);
    return node;
}

// The null check ends the copy loops at either edge of the parent.
bool is_value_copy(const pugi::xml_node& node)
{
    return node && std::string_view(node.name()) == "pValueCopy";
}

/// The pValueCopy elements directly around pValue, in document order.
void read_value_copies(pugi::xml_node value_link, Integer& integer)
{
    // This walks away from pValue and so meets the copies backwards. For the elements A, B,
    // pValue, C, with A, B and C being pValueCopy, it collects B, A, which the reverse below turns
    // into A, B; C goes to the list after. Any other element ends the run, so a copy standing
    // beyond it is not collected.
    for (auto copy = previous_element(value_link); is_value_copy(copy); copy = previous_element(copy))
        integer.pValueCopyBefore.push_back({plain_text(copy)});
    std::ranges::reverse(integer.pValueCopyBefore);
    for (auto copy = next_element(value_link); is_value_copy(copy); copy = next_element(copy))
        integer.pValueCopyAfter.push_back({plain_text(copy)});
}

// Reads what the four formula kinds share. The caller passes the parser for constants, since the
// integer kinds hold 64-bit integers and the others doubles.
template <class T, class Constant>
void read_formula_part(pugi::xml_node element, T& record, Constant read_constant)
{
    const xml_field_reader in(element);
    record.pInvalidator = in.links("pInvalidator");
    record.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    // The Name attribute is the variable's name in the formula, and the element's text is the node
    // it links to.
    for (const auto child : element.children("pVariable"))
        record.pVariable.push_back({child.attribute("Name").value(), {plain_text(child)}});
    // A constant whose text is refused is left out together with its name, instead of entering the
    // formula as 0.
    for (const auto child : element.children("Constant"))
        if (const auto constant = read_constant(element_text(child)))
            record.Constant.push_back({child.attribute("Name").value(), *constant});
    for (const auto child : element.children("Expression"))
        record.Expression.push_back({child.attribute("Name").value(), plain_text(child)});
    record.Unit = in.text("Unit");
}

/// The display fields that the writer emits for the floating-point formula
/// kinds; read back so that rewriting a camera's element keeps them.
template <class T>
void read_float_display(pugi::xml_node element, T& record)
{
    const xml_field_reader in(element);
    record.Representation = in.parsed("Representation", parse::parse_FloatRepresentation_t);
    record.DisplayNotation = in.parsed("DisplayNotation", parse::parse_DisplayNotation_t);
    record.DisplayPrecision = in.parsed("DisplayPrecision", parse::parse_int64);
}

} // namespace

template <>
std::optional<Port> read_node_xml<Port>(pugi::xml_node element)
{
    auto node = begin_record<Port>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    // ChunkID goes through the hexadecimal parser, unlike the other numbers read here.
    node.ChunkID = read_value_or_link<std::uint64_t>(element, "ChunkID", "pChunkID", hex_or_zero);
    node.CacheChunkData = in.parsed("CacheChunkData", parse::parse_YesNo_t);
    return node;
}

template <>
std::optional<IntReg> read_node_xml<IntReg>(pugi::xml_node element)
{
    auto node = begin_register<IntReg>(element);
    const xml_field_reader in(element);
    node.Sign = in.parsed("Sign", parse::parse_Sign_t);
    // Endianess is not optional in the record, so an absent or refused text becomes LittleEndian,
    // whereas Sign stays unset in that case.
    node.Endianess = in.parsed("Endianess", parse::parse_Endianess_t).value_or(GenICam::Endianess_t::LittleEndian);
    node.Unit = in.text("Unit");
    node.Representation = in.parsed("Representation", parse::parse_IntRepresentation_t);
    node.pSelected = in.links("pSelected");
    return node;
}

template <>
std::optional<FloatReg> read_node_xml<FloatReg>(pugi::xml_node element)
{
    auto node = begin_register<FloatReg>(element);
    const xml_field_reader in(element);
    node.Endianess = in.parsed("Endianess", parse::parse_Endianess_t).value_or(GenICam::Endianess_t::LittleEndian);
    node.Unit = in.text("Unit");
    read_float_display(element, node);
    return node;
}

template <>
std::optional<StringReg> read_node_xml<StringReg>(pugi::xml_node element)
{
    // A StringReg has no fields beyond the common register part.
    return begin_register<StringReg>(element);
}

template <>
std::optional<MaskedIntReg> read_node_xml<MaskedIntReg>(pugi::xml_node element)
{
    auto node = begin_register<MaskedIntReg>(element);
    const xml_field_reader in(element);
    // Bit takes precedence over LSB and MSB; a Bit that is absent or refused leads to the range
    // form.
    if (const auto bit = in.parsed("Bit", parse::parse_uint64)) {
        node.Bit = *bit;
    } else {
        const auto lsb = in.parsed("LSB", parse::parse_uint64).value_or(0);
        // Only an MSB makes a range. LSB 4 with MSB 7 gives {4, 7}, MSB 7 alone gives {0, 7}, LSB
        // 3 alone gives the single bit 3, and with none of them the result is bit 0.
        if (const auto msb = in.parsed("MSB", parse::parse_uint64))
            node.Bit = bit_range{lsb, *msb};
        else
            node.Bit = lsb;
    }
    node.Sign = in.parsed("Sign", parse::parse_Sign_t);
    node.Endianess = in.parsed("Endianess", parse::parse_Endianess_t).value_or(GenICam::Endianess_t::LittleEndian);
    node.Unit = in.text("Unit");
    node.Representation = in.parsed("Representation", parse::parse_IntRepresentation_t);
    node.pSelected = in.links("pSelected");
    return node;
}

template <>
std::optional<Register> read_node_xml<Register>(pugi::xml_node element)
{
    return begin_register<Register>(element);
}

template <>
std::optional<Boolean> read_node_xml<Boolean>(pugi::xml_node element)
{
    auto node = begin_record<Boolean>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    // boolean_value serves only the literal form; a pValue is kept as a link.
    node.Value = read_value_or_link<bool>(element, "Value", "pValue", boolean_value);
    // OnValue and OffValue stay unset when absent, so a reader of the record can tell that from an
    // explicit 0.
    node.OnValue = in.parsed("OnValue", parse::parse_int64);
    node.OffValue = in.parsed("OffValue", parse::parse_int64);
    node.pSelected = in.links("pSelected");
    return node;
}

template <>
std::optional<String> read_node_xml<String>(pugi::xml_node element)
{
    auto node = begin_record<String>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    node.Value = read_value_or_link<std::string>(element, "Value", "pValue", plain_text);
    return node;
}

template <>
std::optional<Command> read_node_xml<Command>(pugi::xml_node element)
{
    auto node = begin_record<Command>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    // The lenient conversion gives 0 for an unreadable number and clamps one beyond the 64-bit
    // range.
    node.Value = read_value_or_link<std::int64_t>(element, "Value", "pValue", lenient_integer);
    node.CommandValue = read_value_or_link<std::int64_t>(element, "CommandValue", "pCommandValue", lenient_integer);
    node.PollingTime = in.parsed("PollingTime", parse::parse_uint64);
    return node;
}

template <>
std::optional<Integer> read_node_xml<Integer>(pugi::xml_node element)
{
    // The indexed form (pIndex with ValueIndexed) has no place in the record;
    // an empty pIndex counts as absent.
    if (has_non_empty_child(element, "pIndex"))
        return std::nullopt;
    auto node = begin_record<Integer>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    // Value wins over pValue by its mere presence: an unreadable Value gives 0 and the link is
    // ignored.
    if (const auto value = element.child("Value")) {
        node.Value = value_or_link<std::int64_t>::from_value(signed_or_zero(value));
    } else if (const auto value_link = element.child("pValue")) {
        // The pValue element itself is needed here, not just its text, because the copies are
        // found by their position next to it. With a literal Value both copy lists stay empty.
        node.Value = value_or_link<std::int64_t>::from_link(plain_text(value_link));
        read_value_copies(value_link, node);
    }
    node.Min = read_value_or_link<std::int64_t>(element, "Min", "pMin", lenient_integer);
    node.Max = read_value_or_link<std::int64_t>(element, "Max", "pMax", lenient_integer);
    node.Inc = read_value_or_link<std::int64_t>(element, "Inc", "pInc", lenient_integer);
    node.Unit = in.text("Unit");
    node.Representation = in.parsed("Representation", parse::parse_IntRepresentation_t);
    // An absent ValidValueSet is parsed as an empty text.
    node.ValidValueSet = parse::parse_int64_list(element_text(element.child("ValidValueSet")));
    node.pSelected = in.links("pSelected");
    return node;
}

template <>
std::optional<Float> read_node_xml<Float>(pugi::xml_node element)
{
    // The Float record has no fields for copies or for the indexed form. Refusing the element
    // keeps a caller from rewriting it without them; Integer differs in that it does keep its
    // copies.
    if (has_non_empty_child(element, "pValueCopy") || has_non_empty_child(element, "pIndex"))
        return std::nullopt;
    auto node = begin_record<Float>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    node.Value = read_value_or_link<double>(element, "Value", "pValue", lenient_real);
    node.Min = read_value_or_link<double>(element, "Min", "pMin", lenient_real);
    node.Max = read_value_or_link<double>(element, "Max", "pMax", lenient_real);
    node.Inc = read_value_or_link<double>(element, "Inc", "pInc", lenient_real);
    node.Unit = in.text("Unit");
    read_float_display(element, node);
    return node;
}

template <>
std::optional<Enumeration> read_node_xml<Enumeration>(pugi::xml_node element)
{
    auto node = begin_record<Enumeration>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    for (const auto child : element.children("EnumEntry")) {
        // Entries are nested nodes with a Name and common part of their own, so they are read like
        // top-level records.
        auto entry = begin_record<EnumEntry>(child);
        // The entry needs a reader bound to its own element; the outer one would return the
        // Enumeration's children instead.
        const xml_field_reader entry_in(child);
        entry.pInvalidator = entry_in.links("pInvalidator");
        // A missing Value reads as 0, because the lenient conversion accepts a null element.
        entry.Value = lenient_integer(child.child("Value"));
        // The presence test keeps an absent NumericValue unset; without it, it would turn into
        // 0.0.
        if (const auto numeric = child.child("NumericValue"))
            entry.NumericValue = lenient_real(numeric);
        entry.Symbolic = entry_in.text("Symbolic");
        entry.IsSelfClearing = entry_in.parsed("IsSelfClearing", parse::parse_YesNo_t);
        node.EnumEntries.push_back(std::move(entry));
    }
    // This is the Enumeration's own value, a literal number or a link, and it is not checked
    // against the entries read above.
    node.Value = read_value_or_link<std::int64_t>(element, "Value", "pValue", lenient_integer);
    node.pSelected = in.links("pSelected");
    node.PollingTime = in.parsed("PollingTime", parse::parse_uint64);
    return node;
}

template <>
std::optional<Category> read_node_xml<Category>(pugi::xml_node element)
{
    auto node = begin_record<Category>(element);
    const xml_field_reader in(element);
    node.pInvalidator = in.links("pInvalidator");
    // Features keep their document order, and repeated names are kept as well.
    node.pFeature = in.links("pFeature");
    return node;
}

template <>
std::optional<IntConverter> read_node_xml<IntConverter>(pugi::xml_node element)
{
    auto node = begin_record<IntConverter>(element);
    // Constants are parsed as integers here, so one that parse_int64 refuses is dropped; Converter
    // reads the same elements as doubles.
    read_formula_part(element, node, parse::parse_int64);
    const xml_field_reader in(element);
    node.FormulaTo = in.text("FormulaTo");
    node.FormulaFrom = in.text("FormulaFrom");
    // The record has only a link for pValue; an absent element gives a link with an empty name.
    node.pValue = in.link("pValue");
    node.Representation = in.parsed("Representation", parse::parse_IntRepresentation_t);
    node.Slope = in.parsed("Slope", parse::parse_Slope_t);
    return node;
}

template <>
std::optional<Converter> read_node_xml<Converter>(pugi::xml_node element)
{
    auto node = begin_record<Converter>(element);
    read_formula_part(element, node, parse::parse_double);
    const xml_field_reader in(element);
    node.FormulaTo = in.text("FormulaTo");
    node.FormulaFrom = in.text("FormulaFrom");
    node.pValue = in.link("pValue");
    // The floating-point kinds take the FloatRepresentation_t set of display fields, while
    // IntConverter reads an IntRepresentation_t alone.
    read_float_display(element, node);
    node.Slope = in.parsed("Slope", parse::parse_Slope_t);
    node.IsLinear = in.parsed("IsLinear", parse::parse_YesNo_t);
    return node;
}

template <>
std::optional<IntSwissKnife> read_node_xml<IntSwissKnife>(pugi::xml_node element)
{
    auto node = begin_record<IntSwissKnife>(element);
    read_formula_part(element, node, parse::parse_int64);
    const xml_field_reader in(element);
    // There is a single formula and no pValue, in contrast to the converters with their FormulaTo
    // and FormulaFrom pair.
    node.Formula = in.text("Formula");
    node.Representation = in.parsed("Representation", parse::parse_IntRepresentation_t);
    return node;
}

template <>
std::optional<SwissKnife> read_node_xml<SwissKnife>(pugi::xml_node element)
{
    auto node = begin_record<SwissKnife>(element);
    read_formula_part(element, node, parse::parse_double);
    const xml_field_reader in(element);
    node.Formula = in.text("Formula");
    read_float_display(element, node);
    return node;
}

namespace {

// One function per variant alternative, all with the same signature, so that they fit in one table
// of function pointers.
template <std::size_t I>
std::optional<node_variant> read_alternative(pugi::xml_node element)
{
    // Building by index makes the alternative held equal to I, whatever conversions exist between
    // the record types.
    if (auto record = read_node_xml<std::variant_alternative_t<I, node_variant>>(element))
        return node_variant(std::in_place_index<I>, std::move(*record));
    return std::nullopt;
}

using alternative_reader = std::optional<node_variant> (*)(pugi::xml_node);

constexpr auto alternative_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<alternative_reader, sizeof...(I)>{&read_alternative<I>...};
}(std::make_index_sequence<node_kind_count>{});

} // namespace

std::optional<node_variant> read_node(pugi::xml_node element)
{
    const auto kind = node_kind_from_name(element.name());
    // An element name that is no node kind gives an empty result before the table is touched, so
    // the index below comes from a known kind.
    if (!kind)
        return std::nullopt;
    // The reader may still return empty for a known kind, as Integer and Float do for forms they
    // cannot hold.
    return alternative_readers[static_cast<std::size_t>(*kind)](element);
}

} // namespace genicam_gen
