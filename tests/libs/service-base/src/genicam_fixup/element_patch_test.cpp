// Tests of patching a camera element from an original and a repaired record:
// what the repair changes lands in the element, everything else stays as the
// camera wrote it.
#include "genicam_fixup/element_patch.h"

#include "fixup_test_util.h"
#include "genicam_gen/xml_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using genicam_fixup::test::expect_dom;

// One row of the patch table. The element text is parsed and read into a record, the repair edits
// a copy of that record, and the patched element must match the expected text as a whole. Names
// and values left out of the repair therefore have to appear in the expected text exactly as in
// the input.
struct patch_case {
    const char* label;
    const char* element;
    // Takes the whole variant, so rows for Float, Integer, Category and other kinds fit in one
    // table. A row that repairs nothing can pass a plain lambda with an empty body.
    std::function<void(genicam_gen::node_variant&)> repair;
    const char* expected;
};

// Turns a change to one concrete record type into a repair on the variant. T must be spelled out
// at the call, because a lambda argument gives the compiler nothing to deduce T from through
// std::function.
template <class T>
std::function<void(genicam_gen::node_variant&)> on(std::function<void(T&)> change)
{
    // The change is captured by copy, so it outlives the call that built the row. std::get throws
    // std::bad_variant_access when the reader produced another kind than T, so a row with the
    // wrong type fails instead of silently changing nothing.
    return [change](genicam_gen::node_variant& node) { change(std::get<T>(node)); };
}

// Every row runs the same path: parse, read, copy, repair the copy, patch, compare. The rows
// differ in what the repair does: change, add or remove a child, rename the node, edit one of
// several repeated children, or do nothing.
TEST(PatchElement, ChangesOnlyWhatTheRepairChanged)
{
    // Several rows carry content that the repair has no part in, such as VendorHint, Extension,
    // Odd or the padded text " true ". Their survival shows that the element is edited in place
    // and not written anew from the record.
    const patch_case cases[] = {
        {"ChangedChildInPlaceOthersUntouched",
         "<Float Name='Gamma' NameSpace='Custom' Vendor='v'><Extension><Tag kind='x'><Inner/></Tag></Extension>"
         "<ToolTip>t</ToolTip><pValue>GammaReg</pValue><Max>4.0</Max><DisplayPrecision>2</DisplayPrecision>"
         "<VendorHint>keep</VendorHint></Float>",
         on<genicam_gen::Float>([](auto& node) { node.DisplayPrecision = 3; }),
         "<Float Name='Gamma' NameSpace='Custom' Vendor='v'><Extension><Tag kind='x'><Inner/></Tag></Extension>"
         "<ToolTip>t</ToolTip><pValue>GammaReg</pValue><Max>4.0</Max><DisplayPrecision>3</DisplayPrecision>"
         "<VendorHint>keep</VendorHint></Float>"},
        {"NewChildrenLandInWrittenOrder", "<Float Name='G'><ToolTip>t</ToolTip><pValue>R</pValue></Float>",
         on<genicam_gen::Float>([](auto& node) {
             // Four fields are filled in an element that has only ToolTip and pValue. Each must
             // find its own place: Description, DisplayName and Visibility go between the two,
             // while Unit goes after pValue. Appending them all at the end would fail this row.
             node.Description = "d";
             node.DisplayName = "D";
             node.Visibility = GenICam::Visibility_t::Beginner;
             node.Unit = "us";
         }),
         "<Float Name='G'><ToolTip>t</ToolTip><Description>d</Description><DisplayName>D</DisplayName>"
         "<Visibility>Beginner</Visibility><pValue>R</pValue><Unit>us</Unit></Float>"},
        {"ANewFirstChildGoesBeforeTheNextKnownOne", "<Integer Name='W'><Vendor/><pValue>R</pValue></Integer>",
         on<genicam_gen::Integer>([](auto& node) { node.ToolTip = "t"; }),
         "<Integer Name='W'><Vendor/><ToolTip>t</ToolTip><pValue>R</pValue></Integer>"},
        {"RemovedChildIsRemoved",
         "<Float Name='H'><pValue>R</pValue><DisplayPrecision>0</DisplayPrecision><Vendor/></Float>",
         on<genicam_gen::Float>([](auto& node) { node.DisplayPrecision.reset(); }),
         "<Float Name='H'><pValue>R</pValue><Vendor/></Float>"},
        {"RenamedNodeKeepsItsOtherAttributes",
         "<Category Name='AnalogControls' NameSpace='Custom' Comment='c'><pFeature>Gain</pFeature></Category>",
         on<genicam_gen::Category>([](auto& node) { node.Name = "AnalogControl"; }),
         "<Category Name='AnalogControl' NameSpace='Custom' Comment='c'><pFeature>Gain</pFeature></Category>"},
        {"OneOfRepeatedChildrenChanges",
         "<Category Name='Root'><pFeature>A</pFeature><pFeature>AnalogControls</pFeature><pFeature>B</pFeature>"
         "</Category>",
         on<genicam_gen::Category>([](auto& node) { node.pFeature[1].name = "AnalogControl"; }),
         "<Category Name='Root'><pFeature>A</pFeature><pFeature>AnalogControl</pFeature><pFeature>B</pFeature>"
         "</Category>"},
        {"EntriesArePatchedInside",
         "<Enumeration Name='PtpStatus'><EnumEntry Name='PtpStatus_Master' Extra='e'><Value>0x10</Value>"
         "<VendorFlag/></EnumEntry><EnumEntry Name='Slave'><Value>2</Value></EnumEntry><pValue>R</pValue>"
         "</Enumeration>",
         on<genicam_gen::Enumeration>([](auto& node) {
             // Entry 0 is PtpStatus_Master. Its Name attribute changes in place, so Extra='e'
             // stays, and the new ToolTip goes in front of Value. The text 0x10 must not turn into
             // 16, and VendorFlag and the second entry remain as they were.
             node.EnumEntries[0].Name = "Master";
             node.EnumEntries[0].ToolTip = "Master.";
         }),
         "<Enumeration Name='PtpStatus'><EnumEntry Name='Master' Extra='e'><ToolTip>Master.</ToolTip>"
         "<Value>0x10</Value><VendorFlag/></EnumEntry><EnumEntry Name='Slave'><Value>2</Value></EnumEntry>"
         "<pValue>R</pValue></Enumeration>"},
        {"AnEmbeddedAddressFormulaStays",
         "<IntReg Name='SensorWidth'><IntSwissKnife Name='Addr'><pVariable Name='B'>Base</pVariable>"
         "<Formula>B+4</Formula></IntSwissKnife><Length>4</Length><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>",
         on<genicam_gen::IntReg>([](auto& node) { node.Visibility = GenICam::Visibility_t::Expert; }),
         "<IntReg Name='SensorWidth'><Visibility>Expert</Visibility><IntSwissKnife Name='Addr'>"
         "<pVariable Name='B'>Base</pVariable><Formula>B+4</Formula></IntSwissKnife><Length>4</Length>"
         "<AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>"},
        {"ABooleanWrittenAsAWordKeepsIt",
         "<Boolean Name='ChunkEnable'><pIsAvailable>X</pIsAvailable><Value>true</Value></Boolean>",
         on<genicam_gen::Boolean>([](auto& node) {
             // The two additions land on either side of pIsAvailable: Visibility before it,
             // pIsLocked after it and ahead of Value. Value itself was not repaired, so its text
             // must stay the word true and not become a number.
             node.Visibility = GenICam::Visibility_t::Expert;
             node.pIsLocked.name = "TLParamsLocked";
         }),
         "<Boolean Name='ChunkEnable'><Visibility>Expert</Visibility><pIsAvailable>X</pIsAvailable>"
         "<pIsLocked>TLParamsLocked</pIsLocked><Value>true</Value></Boolean>"},
        {"AValueCopyAwayFromPValueStays",
         "<Integer Name='Width'><pValueCopy>A</pValueCopy><Min>0x0</Min><pValue>P</pValue>"
         "<pValueCopy>C</pValueCopy></Integer>",
         on<genicam_gen::Integer>([](auto& node) { node.pIsLocked.name = "TLParamsLocked"; }),
         "<Integer Name='Width'><pIsLocked>TLParamsLocked</pIsLocked><pValueCopy>A</pValueCopy><Min>0x0</Min>"
         "<pValue>P</pValue><pValueCopy>C</pValueCopy></Integer>"},
        {"ConverterFieldsTheRepairDoesNotTouchStay",
         "<Converter Name='Gain'><pVariable Name='R'>Raw</pVariable><Constant Name='K'>0.1</Constant>"
         "<FormulaTo>TO/K</FormulaTo><FormulaFrom>FROM*K</FormulaFrom><pValue>Raw</pValue>"
         "<DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>1</DisplayPrecision></Converter>",
         on<genicam_gen::Converter>([](auto& node) { node.Unit = "dB"; }),
         "<Converter Name='Gain'><pVariable Name='R'>Raw</pVariable><Constant Name='K'>0.1</Constant>"
         "<FormulaTo>TO/K</FormulaTo><FormulaFrom>FROM*K</FormulaFrom><pValue>Raw</pValue><Unit>dB</Unit>"
         "<DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>1</DisplayPrecision></Converter>"},
        {"AnEmptyElementIsReplacedAtItsPlace",
         "<Float Name='G'><ToolTip/><Description>d</Description><pValue>R</pValue></Float>",
         on<genicam_gen::Float>([](auto& node) { node.ToolTip = "d"; }),
         "<Float Name='G'><ToolTip>d</ToolTip><Description>d</Description><pValue>R</pValue></Float>"},
        {"NoChangeTouchesNothing", "<Boolean Name='B'><Value> true </Value><Odd/></Boolean>",
         [](genicam_gen::node_variant&) {}, "<Boolean Name='B'><Value> true </Value><Odd/></Boolean>"},
    };
    for (const auto& row : cases) {
        // Adds the label to every failure message below, since all rows share the same assertions.
        SCOPED_TRACE(row.label);
        pugi::xml_document document;
        genicam_fixup::test::load(document, row.element);
        // A pugixml node is a light handle into the document, so patching through this const copy
        // still edits the tree. The handle is only valid while the document of this iteration
        // lives.
        const auto element = document.first_child();
        // The record must be read before the patch, because it serves as the baseline that tells a
        // repaired field from an untouched one.
        const auto original = genicam_gen::read_node(element);
        // The result is dereferenced next, so an element that cannot be read has to end the test
        // here. ASSERT returns from the test body, which means later rows do not run either.
        ASSERT_TRUE(original);
        // The repair works on a copy. If it edited the original, both records would be equal and
        // no change could be told from them.
        auto repaired = *original;
        row.repair(repaired);
        // Both records go in along with the element, and the differences between them decide what
        // is written. In the last row they are equal, so the element must come out as it went in.
        genicam_fixup::patch_element(element, *original, repaired);
        // Uses the same handle as before the patch, which also shows that the element itself was
        // kept and not replaced by a new node.
        expect_dom(element, row.expected);
    }
}

// Covers a node with an attribute, a text and two levels of children, and then the empty handle.
TEST(RemoveSubtree, RemovesTheNodeWithAllBelowIt)
{
    pugi::xml_document document;
    // The sibling f after b is the control: it must survive, which a removal that reached beyond b
    // would break.
    genicam_fixup::test::load(document, "<a><b x='1'><c>t</c><d><e/></d></b><f/></a>");
    genicam_fixup::remove_subtree(document.first_child().child("b"));
    expect_dom(document.first_child(), "<a><f/></a>");
    // An empty handle must be accepted as nothing to remove. There is no assertion because
    // returning normally is the expected result.
    genicam_fixup::remove_subtree(pugi::xml_node());
}

} // namespace
