// Reading node records from XML elements, field by field.
#include "genicam_gen/xml_reader.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

namespace {

using namespace genicam_gen;
using genicam_gen::test::link_to;
using genicam_gen::test::load;
using genicam_gen::test::value;
using YesNo = GenICam::YesNo_t;

/// A record of kind T named "N" after `fill` has set its other fields.
template <class T>
std::function<std::optional<node_variant>()> expect(std::function<void(T&)> fill)
{
    // The lambda keeps its own copy of fill, so it stays usable after this function returns; the
    // record is built when the test asks for it, not when the table is set up.
    return [fill] {
        T node;
        // Rows built this way need Name="N" in their XML. Fields that fill leaves alone keep their
        // defaults, so each row also checks that nothing else was set.
        node.Name = "N";
        fill(node);
        return std::optional<node_variant>(node);
    };
}

// For elements that must give no record at all: names that are no node kind, such as Group,
// StructReg or the lower-case "integer", and nodes with parts their record cannot hold, such as an
// Integer with a non-empty pIndex or a Float with a pValueCopy.
std::function<std::optional<node_variant>()> expect_nothing()
{
    return [] { return std::optional<node_variant>(); };
}

// One row of the tables below: the XML of a single element and the record it must give.
struct read_case {
    // Becomes part of the test name, so it must be unique within its table and consist of letters,
    // digits and underscores only.
    const char* name;
    std::string xml;
    // An empty optional as the result means that read_node must refuse the element.
    std::function<std::optional<node_variant>()> expected;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its
    // messages; without it the row would be shown as raw bytes.
    friend void PrintTo(const read_case& row, std::ostream* out) { *out << row.name; }
};

// Shared by all four tables, so every row runs through the one test body below.
class field_conversions : public ::testing::TestWithParam<read_case> {};

TEST_P(field_conversions, read_the_expected_record)
{
    pugi::xml_document document;
    load(document, GetParam().xml);
    const auto read = read_node(document.first_child());
    const auto expected = GetParam().expected();
    // Stops here if only one side holds a record, because the comparisons below dereference both.
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (expected) {
        // Checked on its own so that a wrong node kind shows up as two differing numbers, not just
        // as unequal records.
        EXPECT_EQ(read->index(), expected->index());
        // Compares whole records, so a field that was set by mistake fails the row just like one
        // that is missing.
        EXPECT_TRUE(*read == *expected);
    }
}

// Fields shared by the node kinds. EventID is hex without a prefix: "1A" is 26, and "0x1A" reads
// the 0 and stops at the x, giving 0. "G1" has no leading hex digit and 1FFFFFFFFFFFFFFFF needs 65
// bits, so both leave it unset. An Extension keeps its child elements as pairs of name and direct
// text: the loose text is dropped, and Baz, which holds only another element, gets an empty text.
INSTANTIATE_TEST_SUITE_P(
    common_part, field_conversions,
    ::testing::Values(
        read_case{"event_id_is_bare_hex", R"(<Integer Name="N"><EventID>1A</EventID></Integer>)",
                  expect<Integer>([](auto& n) { n.EventID = 26; })},
        read_case{"event_id_with_prefix_stops_at_x", R"(<Integer Name="N"><EventID>0x1A</EventID></Integer>)",
                  expect<Integer>([](auto& n) { n.EventID = 0; })},
        read_case{"event_id_unreadable_or_too_long_is_unset",
                  R"(<Category Name="N"><EventID>G1</EventID></Category>)", expect<Category>([](auto&) {})},
        read_case{"event_id_over_64_bits_is_unset",
                  R"(<Category Name="N"><EventID>1FFFFFFFFFFFFFFFF</EventID></Category>)",
                  expect<Category>([](auto&) {})},
        read_case{"attributes_exact_texts",
                  R"(<Category Name="N" NameSpace="Standard" MergePriority="+1" ExposeStatic="No"/>)",
                  expect<Category>([](auto& n) {
                      n.NameSpace = GenICam::NameSpace_t::Standard;
                      // The text "+1" maps to the enumerator with the number 2, so the text is not
                      // the number. The next row shows that a plain "1" is not accepted and leaves
                      // the attribute unset.
                      n.MergePriority = GenICam::MergePriority_t{2};
                      n.ExposeStatic = YesNo::No;
                  })},
        read_case{"attributes_other_texts_are_unset",
                  R"(<Category Name="N" NameSpace="standard" MergePriority="1" ExposeStatic="yes"/>)",
                  expect<Category>([](auto&) {})},
        read_case{"texts_links_and_enumerations",
                  R"(<Category Name="N"><ToolTip>t</ToolTip><Description>d</Description><DisplayName>D</DisplayName>)"
                  R"(<Visibility>Guru</Visibility><DocuURL>u</DocuURL><IsDeprecated>No</IsDeprecated>)"
                  R"(<pIsImplemented>I</pIsImplemented><pIsAvailable>A</pIsAvailable><pIsLocked>L</pIsLocked>)"
                  R"(<pBlockPolling>B</pBlockPolling><ImposedAccessMode>RO</ImposedAccessMode><pError>E1</pError>)"
                  R"(<pError></pError><pError>E1</pError><pAlias>Al</pAlias><pCastAlias>C</pCastAlias></Category>)",
                  expect<Category>([](auto& n) {
                      n.ToolTip = "t";
                      n.Description = "d";
                      n.DisplayName = "D";
                      // Enumeration texts must match exactly, with no trimming and no change of
                      // case: in the row after this one "expert", " Yes" with its leading space
                      // and "RWX" all leave their fields unset.
                      n.Visibility = GenICam::Visibility_t::Guru;
                      n.DocuURL = "u";
                      n.IsDeprecated = YesNo::No;
                      n.pIsImplemented = {"I"};
                      n.pIsAvailable = {"A"};
                      n.pIsLocked = {"L"};
                      n.pBlockPolling = {"B"};
                      n.ImposedAccessMode = GenICam::Access_t::RO;
                      // Each pError child gives one link in document order; the empty one and the
                      // repeated one are kept as well.
                      n.pError = {{"E1"}, {""}, {"E1"}};
                      n.pAlias = {"Al"};
                      n.pCastAlias = {"C"};
                  })},
        read_case{"unknown_enumeration_texts_are_unset",
                  R"(<Category Name="N"><Visibility>expert</Visibility><IsDeprecated> Yes</IsDeprecated>)"
                  R"(<ImposedAccessMode>RWX</ImposedAccessMode></Category>)",
                  expect<Category>([](auto&) {})},
        read_case{"extension_children_by_name_and_text",
                  R"(<Category Name="N"><Extension>loose<Foo>bar</Foo><Baz><Sub>x</Sub></Baz></Extension></Category>)",
                  expect<Category>([](auto& n) { n.Extension = {{"Foo", "bar"}, {"Baz", ""}}; })},
        read_case{"category_keeps_duplicate_features",
                  R"(<Category Name="N"><pInvalidator>X</pInvalidator><pFeature>A</pFeature><pFeature>A</pFeature></Category>)",
                  expect<Category>([](auto& n) {
                      n.pInvalidator = {{"X"}};
                      // The repeated feature stays in the list twice, so code that needs distinct
                      // features has to filter them itself.
                      n.pFeature = {{"A"}, {"A"}};
                  })},
        read_case{"nameless_element_gives_an_empty_name",
                  R"(<Category><pFeature>A</pFeature></Category>)", [] {
                      // Written out by hand because expect would set the name to "N", while a
                      // missing Name attribute has to give an empty one.
                      Category node;
                      node.pFeature = {{"A"}};
                      return std::optional<node_variant>(node);
                  }},
        read_case{"struct_reg_has_no_kind", R"(<StructReg Comment="N"><StructEntry Name="N"/></StructReg>)",
                  expect_nothing()},
        read_case{"group_has_no_kind", R"(<Group Comment="g"><Integer Name="N"/></Group>)", expect_nothing()},
        read_case{"kind_names_are_case_sensitive", R"(<integer Name="N"/>)", expect_nothing()}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers the strict and the lenient number readers. Value and the members of ValidValueSet are
// strict: "1;x;-3;; 4;0x10" keeps 1, -3 and 16, and drops the x, the empty member and the 4 with a
// space before it. Min, Max and Inc are lenient. When an Integer has both Value and pValue, the
// Value wins and the neighbouring value copies are not kept.
INSTANTIATE_TEST_SUITE_P(
    value_kinds, field_conversions,
    ::testing::Values(
        read_case{"integer_value_is_strict_min_is_lenient",
                  R"(<Integer Name="N"><Value>+5</Value><Min>+5</Min><Max> 7</Max></Integer>)",
                  expect<Integer>([](auto& n) {
                      // The strict reader rejects the plus sign, and the field becomes a present 0
                      // instead of staying absent.
                      n.Value = value<std::int64_t>(0);
                      // The same text "+5" is fine for the lenient reader, which also skips the
                      // space in front of the 7 below.
                      n.Min = value<std::int64_t>(5);
                      n.Max = value<std::int64_t>(7);
                  })},
        read_case{"integer_unreadable_texts_are_zero_values",
                  R"(<Integer Name="N"><Value>abc</Value><Min>abc</Min><Inc>0x10</Inc><Max>-0x10</Max></Integer>)",
                  expect<Integer>([](auto& n) {
                      // An element with unreadable text still counts as given, so strict and
                      // lenient fields alike end up as 0 and not as unset.
                      n.Value = value<std::int64_t>(0);
                      n.Min = value<std::int64_t>(0);
                      n.Inc = value<std::int64_t>(16);
                      // The sign may stand before the hex prefix: "-0x10" is -16.
                      n.Max = value<std::int64_t>(-16);
                  })},
        read_case{"integer_value_hex_pattern_and_trailing_text",
                  R"(<Integer Name="N"><Value>0xFFFFFFFFFFFFFFFF</Value><Min>12ab</Min></Integer>)",
                  expect<Integer>([](auto& n) {
                      // Sixteen hex digits are taken as a 64-bit pattern, so all ones read as -1
                      // in a signed field instead of failing as too large.
                      n.Value = value<std::int64_t>(-1);
                      // Reading stops at the first character that does not fit, so "12ab" gives
                      // 12.
                      n.Min = value<std::int64_t>(12);
                  })},
        read_case{"integer_lenient_values_clamp",
                  R"(<Integer Name="N"><Min>-99999999999999999999</Min><Max>99999999999999999999</Max></Integer>)",
                  expect<Integer>([](auto& n) {
                      // Both texts have twenty digits and lie outside the signed 64-bit range; the
                      // lenient reader moves them to the nearest limit.
                      n.Min = value(std::numeric_limits<std::int64_t>::min());
                      n.Max = value(std::numeric_limits<std::int64_t>::max());
                  })},
        read_case{"integer_value_wins_over_link",
                  R"(<Integer Name="N"><pValueCopy>A</pValueCopy><pValue>X</pValue><Value>7</Value></Integer>)",
                  expect<Integer>([](auto& n) { n.Value = value<std::int64_t>(7); })},
        read_case{"integer_value_copies_next_to_the_link",
                  R"(<Integer Name="N"><pValueCopy>Z</pValueCopy><Unit>u</Unit><pValueCopy>A0</pValueCopy>)"
                  R"(<pValueCopy>A</pValueCopy><pValue>P</pValue><pValueCopy>B</pValueCopy><Min>0</Min>)"
                  R"(<pValueCopy>C</pValueCopy></Integer>)",
                  expect<Integer>([](auto& n) {
                      // Only copies in an unbroken run next to pValue are kept. Unit separates Z
                      // from the link, so Z is lost, while A0 and A touch it.
                      n.pValueCopyBefore = {{"A0"}, {"A"}};
                      n.Value = link_to<std::int64_t>("P");
                      // Min ends the run after the link, so B is kept and C is lost.
                      n.pValueCopyAfter = {{"B"}};
                      n.Min = value<std::int64_t>(0);
                      n.Unit = "u";
                  })},
        read_case{"integer_links",
                  R"(<Integer Name="N"><pValue></pValue><pMin>Lo</pMin><pMax>Hi</pMax><pInc>St</pInc></Integer>)",
                  expect<Integer>([](auto& n) {
                      // An empty pValue is still a link, one with an empty target, and differs
                      // from having no value at all.
                      n.Value = link_to<std::int64_t>("");
                      n.Min = link_to<std::int64_t>("Lo");
                      n.Max = link_to<std::int64_t>("Hi");
                      n.Inc = link_to<std::int64_t>("St");
                  })},
        read_case{"integer_valid_value_set_keeps_readable_members",
                  R"(<Integer Name="N"><ValidValueSet>1;x;-3;; 4;0x10</ValidValueSet></Integer>)",
                  expect<Integer>([](auto& n) { n.ValidValueSet = {1, -3, 16}; })},
        read_case{"integer_with_an_index_is_not_held", R"(<Integer Name="N"><pIndex>Sel</pIndex></Integer>)",
                  expect_nothing()},
        read_case{"integer_with_an_empty_index_is_read",
                  R"(<Integer Name="N"><pIndex/><Value>3</Value></Integer>)",
                  expect<Integer>([](auto& n) { n.Value = value<std::int64_t>(3); })},
        read_case{"float_lenient_reals",
                  R"(<Float Name="N"><Value>1e-7</Value><Min>abc</Min><Max>+2.5x</Max><pInc>I</pInc>)"
                  R"(<DisplayPrecision>+3</DisplayPrecision><Representation>HexNumber</Representation></Float>)",
                  expect<Float>([](auto& n) {
                      // Exact comparison works because the text and the literal both round to the
                      // same nearest double.
                      n.Value = value(1e-7);
                      n.Min = value(0.0);
                      // The lenient real reader accepts the plus sign and stops at the x.
                      n.Max = value(2.5);
                      // DisplayPrecision "+3" and Representation "HexNumber" appear in the XML but
                      // not here, so both must leave their fields at the default.
                      n.Inc = link_to<double>("I");
                  })},
        read_case{"float_link", R"(<Float Name="N"><pValue>X</pValue></Float>)",
                  expect<Float>([](auto& n) { n.Value = link_to<double>("X"); })},
        read_case{"float_with_value_copy_is_not_held",
                  R"(<Float Name="N"><pValue>X</pValue><pValueCopy>Y</pValueCopy></Float>)", expect_nothing()},
        read_case{"float_with_an_index_is_not_held", R"(<Float Name="N"><pIndex>S</pIndex></Float>)",
                  expect_nothing()},
        read_case{"boolean_words_and_numbers",
                  R"(<Boolean Name="N"><Value>true</Value><OnValue>+1</OnValue><OffValue>-1</OffValue></Boolean>)",
                  expect<Boolean>([](auto& n) {
                      // The rows below complete the rule: "true" and any non-zero number such as 5
                      // are true, while "false" and other words, even "TRUE", are false.
                      n.Value = value(true);
                      // OnValue "+1" is not listed here, so it must leave that field at its
                      // default, while the negative OffValue is read as it stands.
                      n.OffValue = -1;
                  })},
        read_case{"boolean_false_word", R"(<Boolean Name="N"><Value>false</Value></Boolean>)",
                  expect<Boolean>([](auto& n) { n.Value = value(false); })},
        read_case{"boolean_any_non_zero_number", R"(<Boolean Name="N"><Value>5</Value></Boolean>)",
                  expect<Boolean>([](auto& n) { n.Value = value(true); })},
        read_case{"boolean_other_words_are_false", R"(<Boolean Name="N"><Value>TRUE</Value></Boolean>)",
                  expect<Boolean>([](auto& n) { n.Value = value(false); })},
        read_case{"command_lenient_values",
                  R"(<Command Name="N"><Value>0x10</Value><pCommandValue>CV</pCommandValue><PollingTime>-1</PollingTime></Command>)",
                  expect<Command>([](auto& n) {
                      // Command reads its Value in hex as well. A PollingTime of -1 leaves no
                      // trace in the expected record, so that field keeps its default.
                      n.Value = value<std::int64_t>(16);
                      n.CommandValue = link_to<std::int64_t>("CV");
                  })},
        read_case{"string_value_from_cdata", R"(<String Name="N"><Value><![CDATA[a<b]]></Value></String>)",
                  expect<String>([](auto& n) { n.Value = value<std::string>("a<b"); })},
        read_case{"port_chunk_id_is_bare_hex",
                  R"(<Port Name="N"><ChunkID>4D5A</ChunkID><CacheChunkData>Yes</CacheChunkData></Port>)",
                  expect<Port>([](auto& n) {
                      // Like EventID, the id is hex without a prefix: 4D5A is 19802. Unlike
                      // EventID, unreadable text such as "xyz" gives a present 0 and not an unset
                      // field.
                      n.ChunkID = value<std::uint64_t>(0x4D5A);
                      n.CacheChunkData = YesNo::Yes;
                  })},
        read_case{"port_unreadable_chunk_id_is_zero", R"(<Port Name="N"><ChunkID>xyz</ChunkID></Port>)",
                  expect<Port>([](auto& n) { n.ChunkID = value<std::uint64_t>(0); })}),
    [](const auto& row) { return std::string(row.param.name); });

// Register kinds, with the choice of bits as the least obvious part. A readable Bit wins: 0x1F
// gives bit 31 even next to LSB 1 and MSB 2. Without it, LSB 3 and MSB 7 give the range 3 to 7,
// MSB 7 alone gives 0 to 7, LSB 3 alone gives the single bit 3, and nothing at all leaves bit 0.
// An unreadable part counts as absent, so Bit "x", LSB 2 and MSB -1 end as the single bit 2.
INSTANTIATE_TEST_SUITE_P(
    registers, field_conversions,
    ::testing::Values(
        read_case{"addresses_keep_readable_entries",
                  R"(<Register Name="N"><Address>0x1000</Address><Address>-16</Address><Address>12abc</Address>)"
                  R"(<Address>abc</Address><Address>+4</Address></Register>)",
                  expect<Register>([](auto& n) { n.Address = {4096, -16, 12}; })},
        read_case{"index_offsets",
                  R"(<Register Name="N"><pIndex Offset="-8" pOffset="O">A</pIndex><pIndex Offset="x">B</pIndex>)"
                  R"(<pAddress>Base</pAddress><pAddress>Base</pAddress></Register>)",
                  expect<Register>([](auto& n) {
                      // An unreadable Offset is left unset but its pIndex stays, whereas the
                      // Address row above drops "abc" and "+4" altogether and keeps "12abc" as 12.
                      // A fixed Offset and a pOffset may stand side by side, and both are kept.
                      n.pIndex = {{{"A"}, -8, {"O"}}, {{"B"}, std::nullopt, {}}};
                      // The repeated link stays in the list twice, as a base that occurs twice is
                      // not the same as one that occurs once.
                      n.pAddress = {{"Base"}, {"Base"}};
                  })},
        read_case{"length_absent_is_none", R"(<StringReg Name="N"/>)", expect<StringReg>([](auto&) {})},
        read_case{"length_hex", R"(<StringReg Name="N"><Length>0x10</Length></StringReg>)",
                  expect<StringReg>([](auto& n) { n.Length = value<std::uint64_t>(16); })},
        read_case{"length_unreadable_is_zero_value", R"(<StringReg Name="N"><Length>abc</Length></StringReg>)",
                  expect<StringReg>([](auto& n) { n.Length = value<std::uint64_t>(0); })},
        read_case{"length_link", R"(<StringReg Name="N"><pLength>Len</pLength></StringReg>)",
                  expect<StringReg>([](auto& n) { n.Length = link_to<std::uint64_t>("Len"); })},
        read_case{"wrong_case_keeps_defaults",
                  R"(<IntReg Name="N"><AccessMode>rw</AccessMode><Endianess>bigendian</Endianess>)"
                  R"(<Cachable>nocache</Cachable><Sign>signed</Sign></IntReg>)",
                  expect<IntReg>([](auto&) {})},
        read_case{"register_fields",
                  R"(<IntReg Name="N"><Streamable>Yes</Streamable><AccessMode>WO</AccessMode><pPort>P</pPort>)"
                  R"(<Cachable>NoCache</Cachable><PollingTime>0x20</PollingTime><pInvalidator>I</pInvalidator>)"
                  R"(<Sign>Signed</Sign><Endianess>BigEndian</Endianess><Unit>u</Unit>)"
                  R"(<Representation>IPV4Address</Representation><pSelected>S</pSelected></IntReg>)",
                  expect<IntReg>([](auto& n) {
                      // The counterpart to the wrong-case row above, where "rw", "bigendian",
                      // "nocache" and "signed" leave their fields at the defaults.
                      n.Streamable = YesNo::Yes;
                      n.AccessMode = GenICam::Access_t::WO;
                      n.pPort = {"P"};
                      n.Cachable = GenICam::CachingMode_t::NoCache;
                      // PollingTime accepts hex: 0x20 is 32.
                      n.PollingTime = 32;
                      n.pInvalidator = {{"I"}};
                      n.Sign = GenICam::Sign_t::Signed;
                      n.Endianess = GenICam::Endianess_t::BigEndian;
                      n.Unit = "u";
                      n.Representation = GenICam::IntRepresentation_t::IPV4Address;
                      n.pSelected = {{"S"}};
                  })},
        read_case{"float_reg_display_fields",
                  R"(<FloatReg Name="N"><Representation>Boolean</Representation><DisplayNotation>Fixed</DisplayNotation>)"
                  R"(<DisplayPrecision>-2</DisplayPrecision></FloatReg>)",
                  expect<FloatReg>([](auto& n) {
                      // "Boolean" is a representation for integers and not for reals, so on a
                      // FloatReg it leaves the field at its default and is not listed here.
                      n.DisplayNotation = GenICam::DisplayNotation_t::Fixed;
                      // A negative precision is taken over as it is, without clamping to 0.
                      n.DisplayPrecision = -2;
                  })},
        read_case{"bit_single", R"(<MaskedIntReg Name="N"><Bit>5</Bit></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = std::uint64_t{5}; })},
        read_case{"bit_hex", R"(<MaskedIntReg Name="N"><Bit>0x1F</Bit><LSB>1</LSB><MSB>2</MSB></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = std::uint64_t{31}; })},
        read_case{"bit_range", R"(<MaskedIntReg Name="N"><LSB>3</LSB><MSB>7</MSB></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = bit_range{3, 7}; })},
        read_case{"bit_msb_alone_is_a_range_from_0", R"(<MaskedIntReg Name="N"><MSB>7</MSB></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = bit_range{0, 7}; })},
        read_case{"bit_lsb_alone_is_a_single_bit", R"(<MaskedIntReg Name="N"><LSB>3</LSB></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = std::uint64_t{3}; })},
        read_case{"bit_none_is_bit_0", R"(<MaskedIntReg Name="N"/>)", expect<MaskedIntReg>([](auto&) {})},
        read_case{"bit_unreadable_falls_back_to_lsb",
                  R"(<MaskedIntReg Name="N"><Bit>x</Bit><LSB>2</LSB><MSB>-1</MSB></MaskedIntReg>)",
                  expect<MaskedIntReg>([](auto& n) { n.Bit = std::uint64_t{2}; })},
        read_case{"nested_address_formula_is_not_read",
                  R"(<Register Name="N"><Address>0x10</Address><IntSwissKnife Name="Inner"><Formula>1</Formula>)"
                  R"(</IntSwissKnife></Register>)",
                  expect<Register>([](auto& n) { n.Address = {16}; })}),
    [](const auto& row) { return std::string(row.param.name); });

// Kinds that hold lists of named parts: enumeration entries, variables, constants and expressions.
INSTANTIATE_TEST_SUITE_P(
    enumerations_and_formulas, field_conversions,
    ::testing::Values(
        read_case{"entries_in_document_order",
                  R"(<Enumeration Name="N"><Streamable>No</Streamable><EnumEntry Name="B"><Value>2</Value></EnumEntry>)"
                  R"(<EnumEntry Name="A"><NumericValue>abc</NumericValue><pInvalidator>I</pInvalidator></EnumEntry>)"
                  R"(<EnumEntry><Value>0x7</Value><NumericValue>1.5</NumericValue><Symbolic>S</Symbolic>)"
                  R"(<IsSelfClearing>Yes</IsSelfClearing><ToolTip>t</ToolTip></EnumEntry>)"
                  R"(<pValue>Reg</pValue><pSelected>X</pSelected><PollingTime>10</PollingTime></Enumeration>)",
                  expect<Enumeration>([](auto& n) {
                      n.Streamable = YesNo::No;
                      // Entries keep the order of the document and are sorted neither by name nor
                      // by value: here B, A and a nameless one with the values 2, 0 and 7.
                      n.add_entry("B", "", 2);
                      // A has no Value element, which gives 0. It is filled completely before the
                      // next add_entry call; keep that order, as the reference may not survive a
                      // growing list.
                      auto& a = n.add_entry("A", "", 0);
                      // Unreadable text still sets the optional number, to 0.0, while B, which has
                      // no NumericValue, leaves it unset.
                      a.NumericValue = 0.0;
                      a.pInvalidator = {{"I"}};
                      // An entry without a Name attribute is kept with an empty name, and its hex
                      // Value 0x7 is read as 7.
                      auto& third = n.add_entry("", "", 7);
                      third.NumericValue = 1.5;
                      third.Symbolic = "S";
                      third.IsSelfClearing = YesNo::Yes;
                      third.ToolTip = "t";
                      n.Value = link_to<std::int64_t>("Reg");
                      n.pSelected = {{"X"}};
                      n.PollingTime = 10;
                  })},
        read_case{"swiss_knife_real_constants",
                  R"(<SwissKnife Name="N"><pVariable Name="V">Node</pVariable><pVariable>Anon</pVariable>)"
                  R"(<Constant Name="A">2.5e1</Constant><Constant Name="B">+1.5</Constant><Constant Name="C">x</Constant>)"
                  R"(<Expression Name="E">V*2</Expression><Formula>E+A</Formula><Unit>s</Unit>)"
                  R"(<Representation>PureNumber</Representation></SwissKnife>)",
                  expect<SwissKnife>([](auto& n) {
                      // A variable without a Name is kept under an empty name, so its link is not
                      // lost.
                      n.pVariable = {{"V", {"Node"}}, {"", {"Anon"}}};
                      // Constants are read as reals here, so "2.5e1" is 25 and "+1.5" is fine. The
                      // unreadable C is dropped altogether: a constant of 0 would silently change
                      // the result of a formula.
                      n.Constant = {{"A", 25.0}, {"B", 1.5}};
                      n.Expression = {{"E", "V*2"}};
                      // Formulas and expressions are kept as text; reading neither evaluates them
                      // nor checks the names they use.
                      n.Formula = "E+A";
                      n.Unit = "s";
                      n.Representation = GenICam::FloatRepresentation_t::PureNumber;
                  })},
        read_case{"int_swiss_knife_integer_constants",
                  R"(<IntSwissKnife Name="N"><Constant Name="A">1.5</Constant><Constant Name="B">0x20</Constant>)"
                  R"(<Constant Name="C">+1</Constant><Formula>A</Formula><Representation>Boolean</Representation>)"
                  R"(<DisplayPrecision>3</DisplayPrecision></IntSwissKnife>)",
                  expect<IntSwissKnife>([](auto& n) {
                      // The integer kind reads its constants strictly: "1.5" stops at the dot and
                      // gives 1, 0x20 is 32, and "+1" is rejected, so C is missing from the list.
                      n.Constant = {{"A", 1}, {"B", 32}};
                      n.Formula = "A";
                      // "Boolean" is valid here, unlike on a FloatReg. The DisplayPrecision in the
                      // XML must not change the record.
                      n.Representation = GenICam::IntRepresentation_t::Boolean;
                  })},
        read_case{"converter_keeps_its_display_fields",
                  R"(<Converter Name="N"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>V</pValue>)"
                  R"(<DisplayNotation>Scientific</DisplayNotation><DisplayPrecision>3</DisplayPrecision>)"
                  R"(<Slope>Decreasing</Slope><IsLinear>No</IsLinear></Converter>)",
                  expect<Converter>([](auto& n) {
                      // FROM and TO are ordinary formula text here and are copied unchanged.
                      n.FormulaTo = "FROM";
                      n.FormulaFrom = "TO";
                      n.pValue = {"V"};
                      // A Converter does take over its notation and precision, in contrast to the
                      // IntSwissKnife in the row above.
                      n.DisplayNotation = GenICam::DisplayNotation_t::Scientific;
                      n.DisplayPrecision = 3;
                      n.Slope = GenICam::Slope_t::Decreasing;
                      n.IsLinear = YesNo::No;
                  })},
        read_case{"int_converter_fields",
                  R"(<IntConverter Name="N"><Streamable>Yes</Streamable><FormulaTo>A</FormulaTo><pValue>V</pValue>)"
                  R"(<Slope>Automatic</Slope><Representation>MACAddress</Representation><IsLinear>Yes</IsLinear></IntConverter>)",
                  expect<IntConverter>([](auto& n) {
                      n.Streamable = YesNo::Yes;
                      n.FormulaTo = "A";
                      n.pValue = {"V"};
                      n.Slope = GenICam::Slope_t::Automatic;
                      // IsLinear stands in the XML but is not expected here, so it must leave no
                      // difference in the record. FormulaFrom is absent and stays at its default.
                      n.Representation = GenICam::IntRepresentation_t::MACAddress;
                  })}),
    [](const auto& row) { return std::string(row.param.name); });

// Lets a caller hand over the result of a failed search without testing it first.
TEST(read_node, a_null_handle_gives_nothing)
{
    EXPECT_FALSE(read_node(pugi::xml_node{}));
}

// read_node picks the record type from the element's name, while read_node_xml leaves that choice
// to the caller and does not check it.
TEST(read_node_xml, reads_whatever_the_element_name)
{
    pugi::xml_document document;
    load(document, R"(<Anything Name="X"><pFeature>A</pFeature></Anything>)");
    const auto category = read_node_xml<Category>(document.first_child());
    ASSERT_TRUE(category);
    EXPECT_EQ(category->Name, "X");
    // The inner braces build one link from its target name, the outer ones the list.
    EXPECT_EQ(category->pFeature, (link_list{{"A"}}));
}

// The function adds to the list it is given and does not clear it, so a caller can collect several
// names into one list, but has to start with an empty one to get only new texts.
TEST(read_text_list, appends_every_child_of_the_name)
{
    pugi::xml_document document;
    load(document, R"(<X><a>1</a><b>2</b><a/><a>3</a></X>)");
    // The entry already present shows whether the list is extended or replaced.
    std::vector<std::string> texts{"kept"};
    read_text_list(document.first_child(), "a", texts);
    // The empty element adds an empty text, so the number of added texts equals the number of
    // matching children; b is skipped.
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "1", "", "3"}));
}

} // namespace
