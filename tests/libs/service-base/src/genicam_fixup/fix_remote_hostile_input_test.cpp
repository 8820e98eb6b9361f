// Camera descriptions are outside input: deep nesting, huge texts, many
// elements and broken documents must be repaired or left alone without a
// crash, a hang or unbounded stack use.
#include "genicam_fixup/element_patch.h"
#include "genicam_fixup/fix_remote_issues.h"

#include "fixup_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using genicam_fixup::fix_remote_GenICam_issues;

// Fixup data with all five options on, so the inputs below meet as many rules as the options can
// enable. The function-local static builds it on first use and keeps it for the whole run, which
// lets the tests hold a plain reference.
const genicam_fixup::genicam_fixup_data& data()
{
    static const auto made = genicam_fixup::create_fixup_data({true, true, true, true, true});
    return *made;
}

// Joins count copies of the text. A count of zero gives an empty string.
std::string repeated(const std::string& text, std::size_t count)
{
    std::string out;
    // Reserving the final size avoids repeated regrowth: 200000 copies of the seven characters of
    // <Group> come to 1400000 bytes in one allocation.
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// Deep enough that one call per level would run out of stack: even at 100 bytes a frame, 200000
// levels need about 20 MB, while a thread usually has 8 MB or less.
constexpr std::size_t deep = 200000;

TEST(FixRemoteHostileInput, DeeplyNestedGroupsAreWalkedWithoutRecursion)
{
    // Gamma sits below the innermost Group, so it can only be repaired if the walk gets all the
    // way down and does not stop at some depth limit.
    const auto xml = "<RegisterDescription>" + repeated("<Group>", deep) +
                     "<Float Name='Gamma'><pValue>R</pValue><DisplayPrecision>2</DisplayPrecision></Float>" +
                     repeated("</Group>", deep) + "</RegisterDescription>";
    pugi::xml_document document;
    // Parsing has to succeed first, otherwise the repair would run on an empty tree and the test
    // would say nothing about depth.
    ASSERT_TRUE(document.load_string(xml.c_str()));
    fix_remote_GenICam_issues(data(), document.child("RegisterDescription"));
    auto node = document.child("RegisterDescription");
    // The test goes down in a loop as well, so it does not use stack per level itself. It ends at
    // the Group that has no Group child, which is the one holding Gamma.
    while (node.child("Group"))
        node = node.child("Group");
    // Precision 2 becoming 3 is the Gamma rule at work, and so proves that the element at the
    // bottom was reached.
    EXPECT_STREQ(node.child("Float").child_value("DisplayPrecision"), "3");
}

// Checks removal of a deep subtree twice: first as a side effect of a repair that fills a ToolTip,
// then through remove_subtree directly.
TEST(FixRemoteHostileInput, DeepContentInsideAReplacedChildIsRemovedWithoutRecursion)
{
    // The empty-looking ToolTip holds a deep subtree; filling it replaces it.
    const auto xml = "<RegisterDescription><Float Name='Gamma'><ToolTip>" + repeated("<x>", deep) +
                     repeated("</x>", deep) + "</ToolTip><pValue>R</pValue></Float></RegisterDescription>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    fix_remote_GenICam_issues(data(), document.child("RegisterDescription"));
    const auto gamma = document.child("RegisterDescription").child("Float");
    // ToolTip holds only elements and no text of its own, so it counts as empty and gets filled.
    // The wording is left open here; that some text arrived is enough.
    EXPECT_STRNE(gamma.child_value("ToolTip"), "");
    // The old chain of x elements must be gone, not left standing beside the new text.
    EXPECT_FALSE(gamma.child("ToolTip").child("x"));

    // The direct call uses a separate document, so a failure here points at remove_subtree and not
    // at the rules or templates.
    pugi::xml_document nested;
    const auto tree = repeated("<x>", deep) + repeated("</x>", deep);
    ASSERT_TRUE(nested.load_string(("<r>" + tree + "</r>").c_str()));
    // The first child of r is the outermost x, so one call has to take down all 200000 levels. The
    // element r itself remains and must end up without children.
    genicam_fixup::remove_subtree(nested.first_child().first_child());
    EXPECT_FALSE(nested.first_child().first_child());
}

TEST(FixRemoteHostileInput, HugeTextsAndManyElementsAreRepaired)
{
    // 4 << 20 is 4194304, so the Description is a single text of 4 MiB.
    const std::string huge(4 << 20, 'a');
    std::string xml = "<RegisterDescription><Category Name='Root'><Description>" + huge +
                      "</Description><pFeature>AnalogControls</pFeature></Category>";
    // All 20000 elements share the name Width. Each must be repaired where it stands; a repair
    // that looked elements up by name would keep finding the first one.
    for (int i = 0; i < 20000; ++i)
        xml += "<Integer Name='Width'><pValue>R</pValue></Integer>";
    xml += "</RegisterDescription>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    fix_remote_GenICam_issues(data(), document.child("RegisterDescription"));
    const auto root = document.child("RegisterDescription").child("Category");
    // Root has a Description but no ToolTip. Equal length shows that the camera's own text was
    // copied in full, and that it took precedence over the template text for Root.
    EXPECT_EQ(std::string(root.child_value("ToolTip")).size(), huge.size()) << "ToolTip from the own Description";
    EXPECT_STREQ(root.child_value("pFeature"), "AnalogControl");
    std::size_t streamable = 0;
    // The comparison yields a bool that adds 1 for each Width whose Streamable is Yes. An element
    // without that child gives an empty text and adds 0.
    for (const auto width : document.child("RegisterDescription").children("Integer"))
        streamable += std::string_view(width.child_value("Streamable")) == "Yes";
    EXPECT_EQ(streamable, 20000u);
}

TEST(FixRemoteHostileInput, MalformedNodesAreRepairedOrLeftAlone)
{
    // Each document is well-formed XML with content that does not fit its element: a word as a
    // number, entries without a usable name, a missing Name, mixed text and elements, a length of
    // more than 64 bits, an unknown visibility.
    const char* cases[] = {
        "<RegisterDescription><Float Name='Gamma'><DisplayPrecision>two</DisplayPrecision></Float>"
        "</RegisterDescription>",
        "<RegisterDescription><Enumeration Name='PtpStatus'><EnumEntry/><EnumEntry Name=''>"
        "<Value>x</Value></EnumEntry></Enumeration></RegisterDescription>",
        "<RegisterDescription><Integer Name='Width'>text only</Integer><Integer/><Group/><Group><Group/></Group>"
        "</RegisterDescription>",
        "<RegisterDescription><Category Name='Root'><pFeature/><pFeature>AnalogControls<x/></pFeature>"
        "</Category><Category Name='AnalogControls'><ToolTip><![CDATA[<cdata>]]></ToolTip></Category>"
        "</RegisterDescription>",
        "<RegisterDescription><IntReg Name='WidthMax'><Address>-1</Address><Length>0xFFFFFFFFFFFFFFFFFF</Length>"
        "<pIndex Offset='zz'>I</pIndex></IntReg></RegisterDescription>",
        "<RegisterDescription><Boolean Name='ChunkEnable'><Value>true</Value><Visibility>bogus</Visibility>"
        "</Boolean></RegisterDescription>",
    };
    for (const char* xml : cases) {
        // The rows have no labels, so the document itself identifies the failing one.
        SCOPED_TRACE(xml);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml));
        fix_remote_GenICam_issues(data(), document.child("RegisterDescription"));
        // A repaired description is still a document that parses again.
        std::ostringstream text;
        // Writes out the repaired tree, so that the next check runs on the text a consumer would
        // receive and not on the nodes in memory.
        document.save(text);
        pugi::xml_document reparsed;
        EXPECT_TRUE(reparsed.load_string(text.str().c_str()));
    }
}

} // namespace
