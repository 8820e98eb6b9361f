// Writing node records as XML elements, and reading them back equal.
#include "genicam_gen/xml_reader.h"
#include "genicam_gen/xml_writer.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

namespace {

using namespace genicam_gen;
using genicam_gen::test::link_to;
using genicam_gen::test::load;
using genicam_gen::test::print_raw;
using genicam_gen::test::value;
using YesNo = GenICam::YesNo_t;

// Checks the XML writer by exact text and by a round trip. One builder function per node kind
// fills a record, and the parameterised test writes it into an element, compares the raw print
// with the expected string, then parses that print and compares the record read from it with the
// first one. Further tests cover records with nothing but a name, out-of-range enumerators,
// rewriting an existing element, null handles and the attributes of the document root. Because the
// comparison is on whole strings, a change in element order, default or number format shows up
// here.
struct kind_case {
    const char* name;
    std::function<node_variant()> make;
    std::string xml;

    friend void PrintTo(const kind_case& row, std::ostream* out) { *out << row.name; }
};

// The chunk ID is written as bare upper-case hex, so 0x4D5A appears as 4D5A without a 0x prefix.
node_variant port()
{
    Port node;
    node.Name = "Device";
    node.NameSpace = GenICam::NameSpace_t::Standard;
    node.pInvalidator = {{"I1"}};
    node.ChunkID = value<std::uint64_t>(0x4D5A);
    node.CacheChunkData = YesNo::Yes;
    return node;
}

// Several addresses give several Address elements in list order: 0x1000 is written in hex, while
// -16 stays decimal. The pIndex entry has both a fixed offset and an offset node, which become the
// attributes Offset="0x8" and pOffset="Off" on a single element.
node_variant int_reg()
{
    IntReg node;
    node.Name = "WidthReg";
    node.ToolTip = "tip";
    node.Visibility = GenICam::Visibility_t::Expert;
    node.Streamable = YesNo::Yes;
    node.Address = {0x1000, -16};
    node.pAddress = {{"Base"}};
    node.pIndex = {{{"Sel"}, 8, {"Off"}}};
    node.Length = value<std::uint64_t>(4);
    node.AccessMode = GenICam::Access_t::RO;
    node.pPort = {"Device"};
    node.Cachable = GenICam::CachingMode_t::NoCache;
    node.PollingTime = 100;
    node.pInvalidator = {{"Inv"}};
    node.Sign = GenICam::Sign_t::Signed;
    node.Endianess = GenICam::Endianess_t::BigEndian;
    node.Unit = "px";
    node.Representation = GenICam::IntRepresentation_t::HexNumber;
    node.pSelected = {{"S"}};
    return node;
}

// Length is a link here, so it is written as pLength instead of Length. AccessMode and Endianess
// are left unset on purpose of the expected text, which still holds RW and LittleEndian.
node_variant float_reg()
{
    FloatReg node;
    node.Name = "GainReg";
    node.Address = {0x2000};
    node.Length = link_to<std::uint64_t>("LenNode");
    node.pPort = {"Port2"};
    node.Unit = "dB";
    node.Representation = GenICam::FloatRepresentation_t::PureNumber;
    node.DisplayNotation = GenICam::DisplayNotation_t::Fixed;
    node.DisplayPrecision = 3;
    return node;
}

// The expected text has no Endianess element, although IntReg and FloatReg write one even when it
// is not set.
node_variant string_reg()
{
    StringReg node;
    node.Name = "ModelReg";
    node.Address = {0x30};
    node.Length = value<std::uint64_t>(32);
    node.AccessMode = GenICam::Access_t::RO;
    node.pPort = {"Device"};
    return node;
}

// A bit_range is written as the pair LSB 0x3 and MSB 0x7. The other form of Bit, a single number,
// gives one Bit element and is checked in a separate test below.
node_variant masked_int_reg()
{
    MaskedIntReg node;
    node.Name = "FlagReg";
    node.Address = {0x40};
    node.Length = value<std::uint64_t>(4);
    node.pPort = {"Device"};
    node.Bit = bit_range{3, 7};
    node.Sign = GenICam::Sign_t::Unsigned;
    node.Endianess = GenICam::Endianess_t::BigEndian;
    return node;
}

// The index has neither a fixed offset nor an offset node, so pIndex carries no attributes. The
// record has no Address but does have an index, and no Address element is expected; with neither
// of them, the name-only table expects an Address of 0x0.
node_variant register_node()
{
    Register node;
    node.Name = "RawReg";
    node.pIndex = {{{"Idx"}, std::nullopt, {}}};
    node.Length = value<std::uint64_t>(8);
    node.AccessMode = GenICam::Access_t::WO;
    node.pPort = {"Device"};
    node.Cachable = GenICam::CachingMode_t::WriteAround;
    return node;
}

// The boolean value true is written as the number 1, not as a word. OnValue and OffValue are
// signed, so -1 must survive the round trip.
node_variant boolean()
{
    Boolean node;
    node.Name = "Flag";
    node.Streamable = YesNo::No;
    node.Value = value(true);
    node.OnValue = 1;
    node.OffValue = -1;
    node.pSelected = {{"X"}};
    return node;
}

// The value holds all three characters that need escaping in element text. It must appear as
// entities in the print and come back as the plain characters after parsing.
node_variant string_node()
{
    String node;
    node.Name = "Label";
    node.DisplayName = "Label text";
    node.Value = value<std::string>("hello <&>");
    return node;
}

// Value is a link and CommandValue a plain number, so the text must mix pValue with CommandValue.
node_variant command()
{
    Command node;
    node.Name = "Start";
    node.ImposedAccessMode = GenICam::Access_t::WO;
    node.Value = link_to<std::int64_t>("StartReg");
    node.CommandValue = value<std::int64_t>(1);
    node.PollingTime = 50;
    return node;
}

// The two copy lists are both written as pValueCopy elements; their place before or after pValue
// is what tells them apart on reading, so that order must be kept. MergePriority_t{2} is the
// enumerator spelled +1, the event ID 0x1A is written as 1A, and the valid values are joined with
// semicolons as 1;2;5. Each Extension pair becomes a child element with its own name.
node_variant integer()
{
    Integer node;
    node.Name = "Width";
    node.MergePriority = GenICam::MergePriority_t{2};
    node.ExposeStatic = YesNo::No;
    node.Extension = {{"Foo", "bar"}};
    node.Description = "d";
    node.DocuURL = "http://x";
    node.IsDeprecated = YesNo::Yes;
    node.EventID = 0x1A;
    node.pIsImplemented = {"Impl"};
    node.pIsAvailable = {"Avail"};
    node.pIsLocked = {"Lock"};
    node.pBlockPolling = {"Block"};
    node.pError = {{"E1"}, {"E2"}};
    node.pAlias = {"Al"};
    node.pCastAlias = {"Cast"};
    node.pInvalidator = {{"Inv"}};
    node.Streamable = YesNo::Yes;
    node.pValueCopyBefore = {{"A"}};
    node.Value = link_to<std::int64_t>("WidthReg");
    node.pValueCopyAfter = {{"B"}};
    node.Min = value<std::int64_t>(-5);
    node.Max = link_to<std::int64_t>("MaxNode");
    node.Inc = value<std::int64_t>(2);
    node.Unit = "px";
    node.Representation = GenICam::IntRepresentation_t::Linear;
    node.ValidValueSet = {1, 2, 5};
    node.pSelected = {{"Sel"}};
    return node;
}

node_variant float_node()
{
    Float node;
    node.Name = "Gain";
    node.Value = value(0.1);
    node.Min = value(-2.5);
    node.Max = link_to<double>("GainMax");
    node.Inc = value(0.5);
    node.Unit = "dB";
    node.Representation = GenICam::FloatRepresentation_t::Logarithmic;
    node.DisplayNotation = GenICam::DisplayNotation_t::Scientific;
    node.DisplayPrecision = 2;
    return node;
}

// The entry value 0x01080001 is written in decimal as 17301505, and NumericValue uses the
// six-decimal format, 2.500000. The empty display name of the second entry gives no DisplayName
// element. PollingTime comes after pSelected here, whereas IntReg writes it before.
node_variant enumeration()
{
    Enumeration node;
    node.Name = "PixelFormat";
    node.Visibility = GenICam::Visibility_t::Beginner;
    node.Streamable = YesNo::Yes;
    auto& mono8 = node.add_entry("Mono8", "Mono 8", 0x01080001);
    // All changes through this reference are made before the next add_entry call, so the test does
    // not depend on the reference staying valid while entries are added.
    mono8.ToolTip = "t";
    mono8.pInvalidator = {{"EInv"}};
    mono8.NumericValue = 2.5;
    mono8.Symbolic = "Mono8";
    mono8.IsSelfClearing = YesNo::No;
    node.add_entry("Off", "", -1);
    node.Value = link_to<std::int64_t>("PixReg");
    node.pSelected = {{"Width"}};
    node.PollingTime = 1000;
    return node;
}

// A is listed twice: features must be written and read back in order, with duplicates kept.
node_variant category()
{
    Category node;
    node.Name = "Root";
    node.NameSpace = GenICam::NameSpace_t::Standard;
    node.pFeature = {{"A"}, {"B"}, {"A"}};
    return node;
}

// Constants of this kind are integers, so -3 is written without decimals, unlike the constant of
// the Converter below. Variables, constants and expressions carry their own name in a Name
// attribute and their content as element text.
node_variant int_converter()
{
    IntConverter node;
    node.Name = "IC";
    node.Streamable = YesNo::No;
    node.pVariable = {{"VAR", {"Node"}}};
    node.Constant = {{"K", -3}};
    node.Expression = {{"E", "VAR+K"}};
    node.FormulaTo = "FROM*2";
    node.FormulaFrom = "TO/2";
    node.pValue = {"Target"};
    node.Unit = "us";
    node.Representation = GenICam::IntRepresentation_t::PureNumber;
    node.Slope = GenICam::Slope_t::Increasing;
    return node;
}

// The constant is a double in the six-decimal format, so 3.25 becomes 3.250000. IsLinear is the
// last element, after Slope.
node_variant converter()
{
    Converter node;
    node.Name = "C";
    node.pVariable = {{"A", {"NodeA"}}};
    node.Constant = {{"PI", 3.25}};
    node.FormulaTo = "FROM";
    node.FormulaFrom = "TO";
    node.pValue = {"T"};
    node.Representation = GenICam::FloatRepresentation_t::Linear;
    node.DisplayNotation = GenICam::DisplayNotation_t::Automatic;
    node.DisplayPrecision = 4;
    node.Slope = GenICam::Slope_t::Varying;
    node.IsLinear = YesNo::Yes;
    return node;
}

// The shift operator in the formula must be escaped, so X<<2 appears with two lt entities in the
// print.
node_variant int_swiss_knife()
{
    IntSwissKnife node;
    node.Name = "ISK";
    node.pVariable = {{"X", {"NX"}}};
    node.Formula = "X<<2";
    node.Representation = GenICam::IntRepresentation_t::HexNumber;
    return node;
}

// Six decimals would write the constant 1e-7 as 0.000000, which reads back as zero and would break
// the equality check. The expected text is therefore the short form 1e-07.
node_variant swiss_knife()
{
    SwissKnife node;
    node.Name = "SK";
    node.Constant = {{"C", 1e-7}};
    node.Expression = {{"E", "C*C"}};
    node.Formula = "C*2";
    node.Unit = "s";
    node.DisplayPrecision = 6;
    return node;
}

class every_kind : public ::testing::TestWithParam<kind_case> {};

// The text comparison pins the exact output and the round trip proves that the reader understands
// it. Both are needed: a writer and a reader that shared a wrong element name would still agree
// with each other.
TEST_P(every_kind, is_written_as_expected_and_reads_back_equal)
{
    const auto node = GetParam().make();
    pugi::xml_document document;
    // The placeholder name must not survive, since write_node_xml renames the element to the
    // node's kind. An xml_node is a handle into the document, so element shows the result after
    // the call.
    auto element = document.append_child("placeholder");
    write_node_xml(element, node);
    EXPECT_EQ(print_raw(element), GetParam().xml);

    // Read back from the printed text, as a camera description would be.
    pugi::xml_document reloaded;
    load(reloaded, print_raw(document));
    const auto read = read_node(reloaded.first_child());
    // An assertion, not an expectation, because the lines below dereference the result.
    ASSERT_TRUE(read);
    // Comparing the kind first gives a readable failure with two numbers when the reader picks
    // another record type.
    EXPECT_EQ(read->index(), node.index());
    EXPECT_TRUE(*read == node);
}

// Adjacent raw strings are joined into one, so a row is a single line of XML with no blanks
// between elements. Elements stand in the order the writer uses, not the order in which the
// builder sets the fields. When a record gains a field, extend its builder as well as the text
// here, or the round trip will not exercise that field.
INSTANTIATE_TEST_SUITE_P(
    records, every_kind,
    ::testing::Values(
        kind_case{"Port", port,
                  R"(<Port Name="Device" NameSpace="Standard"><pInvalidator>I1</pInvalidator><ChunkID>4D5A</ChunkID>)"
                  R"(<CacheChunkData>Yes</CacheChunkData></Port>)"},
        kind_case{"IntReg", int_reg,
                  R"(<IntReg Name="WidthReg"><ToolTip>tip</ToolTip><Visibility>Expert</Visibility>)"
                  R"(<Streamable>Yes</Streamable><Address>0x1000</Address><Address>-16</Address>)"
                  R"(<pAddress>Base</pAddress><pIndex Offset="0x8" pOffset="Off">Sel</pIndex><Length>4</Length>)"
                  R"(<AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>)"
                  R"(<PollingTime>100</PollingTime><pInvalidator>Inv</pInvalidator><Sign>Signed</Sign>)"
                  R"(<Endianess>BigEndian</Endianess><Unit>px</Unit><Representation>HexNumber</Representation>)"
                  R"(<pSelected>S</pSelected></IntReg>)"},
        kind_case{"FloatReg", float_reg,
                  R"(<FloatReg Name="GainReg"><Address>0x2000</Address><pLength>LenNode</pLength>)"
                  R"(<AccessMode>RW</AccessMode><pPort>Port2</pPort><Endianess>LittleEndian</Endianess>)"
                  R"(<Unit>dB</Unit><Representation>PureNumber</Representation>)"
                  R"(<DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>3</DisplayPrecision></FloatReg>)"},
        kind_case{"StringReg", string_reg,
                  R"(<StringReg Name="ModelReg"><Address>0x30</Address><Length>32</Length>)"
                  R"(<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>)"},
        kind_case{"MaskedIntReg", masked_int_reg,
                  R"(<MaskedIntReg Name="FlagReg"><Address>0x40</Address><Length>4</Length>)"
                  R"(<AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>0x3</LSB><MSB>0x7</MSB>)"
                  R"(<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>)"},
        kind_case{"Register", register_node,
                  R"(<Register Name="RawReg"><pIndex>Idx</pIndex><Length>8</Length><AccessMode>WO</AccessMode>)"
                  R"(<pPort>Device</pPort><Cachable>WriteAround</Cachable></Register>)"},
        kind_case{"Boolean", boolean,
                  R"(<Boolean Name="Flag"><Streamable>No</Streamable><Value>1</Value><OnValue>1</OnValue>)"
                  R"(<OffValue>-1</OffValue><pSelected>X</pSelected></Boolean>)"},
        kind_case{"String", string_node,
                  R"(<String Name="Label"><DisplayName>Label text</DisplayName>)"
                  R"(<Value>hello &lt;&amp;&gt;</Value></String>)"},
        kind_case{"Command", command,
                  R"(<Command Name="Start"><ImposedAccessMode>WO</ImposedAccessMode><pValue>StartReg</pValue>)"
                  R"(<CommandValue>1</CommandValue><PollingTime>50</PollingTime></Command>)"},
        kind_case{"Integer", integer,
                  R"(<Integer Name="Width" MergePriority="+1" ExposeStatic="No"><Extension><Foo>bar</Foo></Extension>)"
                  R"(<Description>d</Description><DocuURL>http://x</DocuURL><IsDeprecated>Yes</IsDeprecated>)"
                  R"(<EventID>1A</EventID><pIsImplemented>Impl</pIsImplemented><pIsAvailable>Avail</pIsAvailable>)"
                  R"(<pIsLocked>Lock</pIsLocked><pBlockPolling>Block</pBlockPolling><pError>E1</pError>)"
                  R"(<pError>E2</pError><pAlias>Al</pAlias><pCastAlias>Cast</pCastAlias>)"
                  R"(<pInvalidator>Inv</pInvalidator><Streamable>Yes</Streamable><pValueCopy>A</pValueCopy>)"
                  R"(<pValue>WidthReg</pValue><pValueCopy>B</pValueCopy><Min>-5</Min><pMax>MaxNode</pMax>)"
                  R"(<Inc>2</Inc><Unit>px</Unit><Representation>Linear</Representation>)"
                  R"(<ValidValueSet>1;2;5</ValidValueSet><pSelected>Sel</pSelected></Integer>)"},
        kind_case{"Float", float_node,
                  R"(<Float Name="Gain"><Value>0.10000000000000001</Value><Min>-2.5</Min><pMax>GainMax</pMax>)"
                  R"(<Inc>0.5</Inc><Unit>dB</Unit><Representation>Logarithmic</Representation>)"
                  R"(<DisplayNotation>Scientific</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>)"},
        kind_case{"Enumeration", enumeration,
                  R"(<Enumeration Name="PixelFormat"><Visibility>Beginner</Visibility><Streamable>Yes</Streamable>)"
                  R"(<EnumEntry Name="Mono8"><ToolTip>t</ToolTip><DisplayName>Mono 8</DisplayName>)"
                  R"(<pInvalidator>EInv</pInvalidator><Value>17301505</Value><NumericValue>2.500000</NumericValue>)"
                  R"(<Symbolic>Mono8</Symbolic><IsSelfClearing>No</IsSelfClearing></EnumEntry>)"
                  R"(<EnumEntry Name="Off"><Value>-1</Value></EnumEntry><pValue>PixReg</pValue>)"
                  R"(<pSelected>Width</pSelected><PollingTime>1000</PollingTime></Enumeration>)"},
        kind_case{"Category", category,
                  R"(<Category Name="Root" NameSpace="Standard"><pFeature>A</pFeature><pFeature>B</pFeature>)"
                  R"(<pFeature>A</pFeature></Category>)"},
        kind_case{"IntConverter", int_converter,
                  R"(<IntConverter Name="IC"><Streamable>No</Streamable><pVariable Name="VAR">Node</pVariable>)"
                  R"(<Constant Name="K">-3</Constant><Expression Name="E">VAR+K</Expression>)"
                  R"(<FormulaTo>FROM*2</FormulaTo><FormulaFrom>TO/2</FormulaFrom><pValue>Target</pValue>)"
                  R"(<Unit>us</Unit><Representation>PureNumber</Representation><Slope>Increasing</Slope></IntConverter>)"},
        kind_case{"Converter", converter,
                  R"(<Converter Name="C"><pVariable Name="A">NodeA</pVariable><Constant Name="PI">3.250000</Constant>)"
                  R"(<FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>T</pValue>)"
                  R"(<Representation>Linear</Representation><DisplayNotation>Automatic</DisplayNotation>)"
                  R"(<DisplayPrecision>4</DisplayPrecision><Slope>Varying</Slope><IsLinear>Yes</IsLinear></Converter>)"},
        kind_case{"IntSwissKnife", int_swiss_knife,
                  R"(<IntSwissKnife Name="ISK"><pVariable Name="X">NX</pVariable><Formula>X&lt;&lt;2</Formula>)"
                  R"(<Representation>HexNumber</Representation></IntSwissKnife>)"},
        kind_case{"SwissKnife", swiss_knife,
                  R"(<SwissKnife Name="SK"><Constant Name="C">1e-07</Constant><Expression Name="E">C*C</Expression>)"
                  R"(<Formula>C*2</Formula><Unit>s</Unit><DisplayPrecision>6</DisplayPrecision></SwissKnife>)"}),
    [](const auto& row) { return std::string(row.param.name); });

// The builders are listed in the order of the variant's alternatives, so position and index must
// agree: port gives 0, int_reg gives 1, and so on. This list is separate from the table above, so
// a new kind needs a builder in its place here and a row there. The parameterised suite runs under
// the prefix records/, which lets this plain test use the same suite name.
TEST(every_kind, the_table_covers_each_kind_once)
{
    std::vector<std::size_t> kinds;
    // The list is deduced as a list of function pointers, which compiles because the builders
    // share one signature.
    for (const auto& make : {port, int_reg, float_reg, string_reg, masked_int_reg, register_node, boolean, string_node,
                             command, integer, float_node, enumeration, category, int_converter, converter,
                             int_swiss_knife, swiss_knife})
        kinds.push_back(make().index());
    // The bound is the number of kinds, not the length of the list. If a builder is missing at the
    // end, at() throws and the test fails instead of reading past the vector.
    for (std::size_t kind = 0; kind < node_kind_count; ++kind)
        EXPECT_EQ(kinds.at(kind), kind);
}

// Everything but the name keeps its default, so the printed text shows which elements a kind
// writes without being asked.
template <class T>
node_variant named(const char* name)
{
    T node;
    node.Name = name;
    return node;
}

// Unlike kind_case, this row holds the finished record, which is built together with the table.
struct name_only_case {
    const char* name;
    node_variant node;
    std::string xml;

    friend void PrintTo(const name_only_case& row, std::ostream* out) { *out << row.name; }
};

class name_only : public ::testing::TestWithParam<name_only_case> {};

// There is no read-back here; the text alone shows the defaults.
TEST_P(name_only, writes_the_elements_that_are_always_present)
{
    pugi::xml_document document;
    auto element = document.append_child("x");
    write_node_xml(element, GetParam().node);
    EXPECT_EQ(print_raw(element), GetParam().xml);
}

// Register kinds write an address of 0x0, a length of 0, access RW and the port Device even when
// none was set; MaskedIntReg adds a Bit of 0x0. The converters and the SwissKnife keep empty
// formula elements. An Integer without a value writes no Value element, and an empty name still
// gives a Name attribute.
INSTANTIATE_TEST_SUITE_P(
    records, name_only,
    ::testing::Values(
        name_only_case{"Port", named<Port>("P"), R"(<Port Name="P"/>)"},
        name_only_case{"Register", named<Register>("R"),
                       R"(<Register Name="R"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode>)"
                       R"(<pPort>Device</pPort></Register>)"},
        name_only_case{"IntReg", named<IntReg>("I"),
                       R"(<IntReg Name="I"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode>)"
                       R"(<pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>)"},
        name_only_case{"MaskedIntReg", named<MaskedIntReg>("M"),
                       R"(<MaskedIntReg Name="M"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode>)"
                       R"(<pPort>Device</pPort><Bit>0x0</Bit><Endianess>LittleEndian</Endianess></MaskedIntReg>)"},
        name_only_case{"Converter", named<Converter>("C"),
                       R"(<Converter Name="C"><FormulaTo/><FormulaFrom/></Converter>)"},
        name_only_case{"SwissKnife", named<SwissKnife>("S"), R"(<SwissKnife Name="S"><Formula/></SwissKnife>)"},
        name_only_case{"Enumeration", named<Enumeration>("E"), R"(<Enumeration Name="E"/>)"},
        name_only_case{"Nameless", named<Integer>(""), R"(<Integer Name=""/>)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers what the round-trip table leaves out: the single-bit form and an enumerator without a
// text. MergePriority_t{0} is also set, to show that an enumerator with the number zero is written
// and not taken for unset.
TEST(node_writer, writes_single_bit_and_out_of_range_enumerators)
{
    MaskedIntReg masked;
    masked.Name = "M";
    masked.Address = {0x10};
    masked.Length = value<std::uint64_t>(4);
    // The explicit 64-bit type selects the single-number form of Bit; 31 is written as 0x1F.
    masked.Bit = std::uint64_t{31};
    // No enumerator has the number 9, so its text is empty. The element is still written, as an
    // empty Representation.
    masked.Representation = GenICam::IntRepresentation_t{9};
    masked.MergePriority = GenICam::MergePriority_t{0};

    pugi::xml_document document;
    auto element = document.append_child("x");
    write_node_xml(element, masked);
    EXPECT_EQ(print_raw(element),
              R"(<MaskedIntReg Name="M" MergePriority="-1"><Address>0x10</Address><Length>4</Length>)"
              R"(<AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>0x1F</Bit><Endianess>LittleEndian</Endianess>)"
              R"(<Representation/></MaskedIntReg>)");
}

// The old element has another name, extra attributes, a nested child, plain text and a CDATA
// section, so that each sort of leftover would show in the print. The neighbours A and B must stay
// as they are, with the rewritten element still between them.
TEST(node_writer, rewrites_an_element_in_place_and_leaves_nothing_behind)
{
    pugi::xml_document document;
    load(document, R"(<RegisterDescription><A/><Old Name="X" Comment="c" Name2="y"><Junk><Deep/></Junk>text)"
                   R"(<![CDATA[z]]></Old><B/></RegisterDescription>)");
    auto element = document.first_child().child("Old");

    Integer integer;
    integer.Name = "X";
    integer.Value = value<std::int64_t>(7);
    write_node_xml(element, node_variant{integer});

    // The parent is printed, not the element, since the element's own print could not show a lost
    // or moved neighbour.
    EXPECT_EQ(print_raw(document.first_child()),
              R"(<RegisterDescription><A/><Integer Name="X"><Value>7</Value></Integer><B/></RegisterDescription>)");
}

// Each writer gets an empty handle and must return without a crash and without making a node. The
// records are of different shapes, so the node, base, register and document functions are all
// called.
TEST(node_writer, a_null_handle_is_left_alone)
{
    pugi::xml_node nothing;
    write_node_xml(nothing, int_reg());
    write_node_xml(nothing, Enumeration{});
    write_node_base_xml(nothing, "Integer", node_base{});
    write_register_base_xml(nothing, register_base{});
    write_document_info_xml(nothing, document_info{});
    EXPECT_FALSE(nothing);
}

// Old attributes and children of the root are replaced along with its name. ModelName goes through
// the name cleaning, so "3D Cam-X" becomes z3D_Cam_X, while ToolTip is free text and is just
// escaped. Fields not set here, such as VendorName and MinorVersion, show the sample's values.
TEST(document_info_writer, writes_the_root_attributes_in_order)
{
    pugi::xml_document document;
    load(document, R"(<Old Junk="1"><Child/></Old>)");
    auto info = sample_document_info();
    info.ModelName = "3D Cam-X";
    info.ToolTip = "a tip & more";
    info.StandardNameSpace = standard_name_space::U3V;
    info.MajorVersion = 2;
    info.SubMinorVersion = 7;
    write_document_info_xml(document.first_child(), info);
    EXPECT_EQ(print_raw(document.first_child()),
              R"(<RegisterDescription ModelName="z3D_Cam_X" VendorName="TestVendor" ToolTip="a tip &amp; more")"
              R"( StandardNameSpace="U3V" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0")"
              R"( MajorVersion="2" MinorVersion="0" SubMinorVersion="7")"
              R"( ProductGuid="0A3E0E66-BB08-4FA1-B58F-03215305DDFE" VersionGuid="06C692DE-385C-4C1C-A997-C68F8CF841E7")"
              R"( xmlns="http://www.genicam.org/GenApi/Version_1_1")"
              R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
              R"( xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1)"
              R"( http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd"/>)");
}

// An empty model name must not gain the z prefix, and its attribute must still be there.
TEST(document_info_writer, empty_names_stay_empty_and_the_tool_tip_is_optional)
{
    pugi::xml_document document;
    auto root = document.append_child("x");
    write_document_info_xml(root, document_info{});
    EXPECT_STREQ(root.attribute("ModelName").value(), "");
    // In pugixml a missing attribute also reads as an empty string, so the check above cannot tell
    // empty from absent; this one does.
    EXPECT_TRUE(root.attribute("ModelName"));
    EXPECT_FALSE(root.attribute("ToolTip"));
    EXPECT_STREQ(root.attribute("StandardNameSpace").value(), "None");
}

} // namespace
