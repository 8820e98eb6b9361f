// The walk from a node to the registers its value, its place and its state
// depend on: one case per link element a description may name, each the only
// way from the start node to the register T; the links that say nothing of
// the value are not followed; a loop of links ends the walk.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/register_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Checks which registers get_reached_registers finds from a node, and that reaches_node agrees.
// Each row holds a fragment of XML with a start node S, which description() wraps into a whole
// document that also has a port and the registers T and A. T is the register in question, while A
// fills the places where a row needs some other valid node, so that T hangs on the named link
// alone. The first test demands that T is found, the second that A and nothing else is.
std::string description(std::string_view nodes)
{
    // The fragment goes in unchanged after the port and the two registers, inside the root
    // element. Nothing is escaped, so a formula with an ampersand or a less-than sign would have
    // to be written with XML entities. Rows refer to Device, T and A without defining them, so
    // these names must stay.
    return std::string(R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V" ToolTip="t" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Port Name="Device"/>
  <IntReg Name="T"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <IntReg Name="A"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
)") + std::string(nodes) +
           "\n</RegisterDescription>\n";
}

/// A register S at 0x300 with `extra` among its elements.
std::string register_with(std::string_view extra, std::string_view kind = "IntReg",
                          std::string_view length = "<Length>4</Length>")
{
    // Puts extra between the address and the length, and uses kind for both the opening and the
    // closing tag. The length argument is a complete element rather than a number, so a row can
    // swap it for pLength or add a Bit after it, as the MaskedIntReg row does.
    return "<" + std::string(kind) + " Name=\"S\"><Address>0x300</Address>" + std::string(extra) +
           std::string(length) + "<AccessMode>RW</AccessMode><pPort>Device</pPort></" + std::string(kind) + ">";
}

// Collects the names in the order of the walk and keeps duplicates. An unknown start gives an
// empty list, the same as a node that reaches nothing, so a caller who needs to tell the two apart
// must look the node up itself.
std::vector<std::string> reached_names(GenICam::IGenICamDoc& document, std::string_view start)
{
    std::vector<std::string> names;
    if (GenICam::INode* node = document.find_node(start))
        for (GenICam::INode* reached : GenICam::get_reached_registers(*node))
            names.emplace_back(reached->get_name());
    return names;
}

// Each row offers one way from S to T, so a link that the walk ignores fails its own row and no
// other. A new link element needs a row of its own, built so that no second path leads to T.
TEST(reached_registers, every_link_element_of_every_node_kind_is_followed)
{
    // The link text only labels the row in failure messages; what is tested lies in nodes, which
    // must define a node named S.
    struct row {
        std::string_view link;
        std::string nodes;
    };
    // Where a kind needs a value besides the link under test, A supplies it: the Integer pMax row
    // reads its value from A and has T only as its maximum. The last row goes through three nodes,
    // which shows that the walk continues past the first link.
    const row rows[] = {
        {"Integer pValue", "<Integer Name=\"S\"><pValue>T</pValue></Integer>"},
        {"Integer pValueCopy", "<Integer Name=\"S\"><pValue>A</pValue><pValueCopy>T</pValueCopy></Integer>"},
        {"Integer pIndex", "<Integer Name=\"S\"><pIndex>T</pIndex><pValueIndexed Index=\"0\">A</pValueIndexed>"
                           "<ValueDefault>0</ValueDefault></Integer>"},
        {"Integer pValueIndexed", "<Integer Name=\"S\"><pIndex>A</pIndex><pValueIndexed Index=\"1\">T"
                                  "</pValueIndexed><ValueDefault>0</ValueDefault></Integer>"},
        {"Integer pValueDefault", "<Integer Name=\"S\"><pIndex>A</pIndex><ValueIndexed Index=\"1\">3"
                                  "</ValueIndexed><pValueDefault>T</pValueDefault></Integer>"},
        {"Integer pMin", "<Integer Name=\"S\"><pValue>A</pValue><pMin>T</pMin></Integer>"},
        {"Integer pMax", "<Integer Name=\"S\"><pValue>A</pValue><pMax>T</pMax></Integer>"},
        {"Integer pInc", "<Integer Name=\"S\"><pValue>A</pValue><pInc>T</pInc></Integer>"},
        {"pIsLocked", "<Integer Name=\"S\"><pIsLocked>T</pIsLocked><pValue>A</pValue></Integer>"},
        {"pIsAvailable", "<Integer Name=\"S\"><pIsAvailable>T</pIsAvailable><pValue>A</pValue></Integer>"},
        {"pIsImplemented", "<Integer Name=\"S\"><pIsImplemented>T</pIsImplemented><pValue>A</pValue></Integer>"},
        {"Command pValue", "<Command Name=\"S\"><pValue>T</pValue><CommandValue>1</CommandValue></Command>"},
        {"Command pCommandValue", "<Command Name=\"S\"><pValue>A</pValue><pCommandValue>T</pCommandValue></Command>"},
        {"Float pValue", "<Float Name=\"S\"><pValue>T</pValue></Float>"},
        {"Float pMax", "<Float Name=\"S\"><pValue>A</pValue><pMax>T</pMax></Float>"},
        {"Float pIndex", "<Float Name=\"S\"><pIndex>T</pIndex><pValueIndexed Index=\"0\">A</pValueIndexed>"
                         "<ValueDefault>0</ValueDefault></Float>"},
        {"Boolean pValue", "<Boolean Name=\"S\"><pValue>T</pValue></Boolean>"},
        {"Enumeration pValue", "<Enumeration Name=\"S\"><EnumEntry Name=\"E\"><Value>0</Value></EnumEntry>"
                               "<pValue>T</pValue></Enumeration>"},
        {"String pValue to a StringReg placed by pAddress",
         "<String Name=\"S\"><pValue>Text</pValue></String><StringReg Name=\"Text\"><Address>0x300</Address>"
         "<pAddress>T</pAddress><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>"},
        {"IntSwissKnife pVariable", "<IntSwissKnife Name=\"S\"><pVariable Name=\"X\">T</pVariable>"
                                    "<Formula>X</Formula></IntSwissKnife>"},
        {"SwissKnife pVariable", "<SwissKnife Name=\"S\"><pVariable Name=\"X\">T</pVariable>"
                                 "<Formula>X</Formula></SwissKnife>"},
        {"IntConverter pValue", "<IntConverter Name=\"S\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO"
                                "</FormulaFrom><pValue>T</pValue></IntConverter>"},
        {"IntConverter pVariable", "<IntConverter Name=\"S\"><pVariable Name=\"X\">T</pVariable><FormulaTo>FROM + X"
                                   "</FormulaTo><FormulaFrom>TO - X</FormulaFrom><pValue>A</pValue></IntConverter>"},
        {"Converter pVariable", "<Converter Name=\"S\"><pVariable Name=\"X\">T</pVariable><FormulaTo>FROM * X"
                                "</FormulaTo><FormulaFrom>TO / X</FormulaFrom><pValue>A</pValue></Converter>"},
        {"IntReg pAddress", register_with("<pAddress>T</pAddress>")},
        {"IntReg pIndex", register_with("<pIndex Offset=\"4\">T</pIndex>")},
        {"IntReg pIndex pOffset", register_with("<pIndex pOffset=\"T\">A</pIndex>")},
        {"IntReg embedded IntSwissKnife",
         register_with("<IntSwissKnife Name=\"SAddress\"><pVariable Name=\"X\">T</pVariable>"
                       "<Formula>X</Formula></IntSwissKnife>")},
        {"MaskedIntReg pAddress", register_with("<pAddress>T</pAddress>", "MaskedIntReg",
                                                "<Length>4</Length><Bit>0</Bit>")},
        {"FloatReg pAddress", register_with("<pAddress>T</pAddress>", "FloatReg")},
        {"StringReg pLength", register_with("", "StringReg", "<pLength>T</pLength>")},
        {"Register pLength", register_with("", "Register", "<pLength>T</pLength>")},
        {"StructEntry through its StructReg's pAddress",
         "<StructReg Comment=\"s\"><Address>0x300</Address><pAddress>T</pAddress><Length>4</Length>"
         "<AccessMode>RW</AccessMode><pPort>Device</pPort><StructEntry Name=\"S\"><Bit>0</Bit></StructEntry>"
         "</StructReg>"},
        {"a chain: Command to Integer to IntSwissKnife",
         "<Command Name=\"S\"><pValue>Middle</pValue><CommandValue>1</CommandValue></Command>"
         "<Integer Name=\"Middle\"><pValue>A</pValue><pMax>Formula</pMax></Integer>"
         "<IntSwissKnife Name=\"Formula\"><pVariable Name=\"X\">T</pVariable><Formula>X</Formula></IntSwissKnife>"},
    };
    // Each row gets a document of its own, which is necessary because all of them call their start
    // node S.
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.link));
        const auto document = GenICam::create_genicam_doc(description(r.nodes), 0);
        // An ASSERT leaves the whole test, so a row that does not load also stops the rows after
        // it, while a failed EXPECT lets them run.
        ASSERT_NE(document, nullptr);
        const auto names = reached_names(*document, "S");
        // T only has to be among the names, since many rows rightly reach A too: Integer pMin
        // gives A through pValue and T through pMin.
        EXPECT_NE(std::ranges::find(names, "T"), names.end()) << "T not reached";
        GenICam::INode* start = document->find_node("S");
        // Tells a missing S from a walk that found nothing, as reached_names answers both with an
        // empty list, and protects the dereference below.
        ASSERT_NE(start, nullptr);
        GenICam::INode* target = document->find_node("T");
        // Asks the same question through the second function, which must agree with the list. T
        // can be dereferenced because description() defines it in every document.
        EXPECT_TRUE(GenICam::reaches_node(*start, *target));
    }
}

// The first four rows give S its value from A and attach T by a link that must be ignored. The
// last one has no path to T at all and tests that the walk ends.
TEST(reached_registers, links_that_say_nothing_of_the_value_are_not_followed)
{
    struct row {
        std::string_view link;
        std::string nodes;
    };
    // In the loop row S leads to Loop, and Loop leads back to S and on to A. The walk has to
    // recognise S as already visited, or it would go round for ever, and it must still find A
    // behind the loop.
    const row rows[] = {
        {"pSelected", "<Integer Name=\"S\"><pValue>A</pValue><pSelected>T</pSelected></Integer>"},
        {"pInvalidator", "<Integer Name=\"S\"><pValue>A</pValue><pInvalidator>T</pInvalidator></Integer>"},
        {"pAlias", "<Integer Name=\"S\"><pValue>A</pValue><pAlias>T</pAlias></Integer>"},
        {"pBlockPolling", "<Integer Name=\"S\"><pValue>A</pValue><pBlockPolling>T</pBlockPolling></Integer>"},
        {"a loop of links", "<Integer Name=\"S\"><pValue>Loop</pValue></Integer>"
                            "<Integer Name=\"Loop\"><pValue>S</pValue><pMax>A</pMax></Integer>"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.link));
        const auto document = GenICam::create_genicam_doc(description(r.nodes), 0);
        ASSERT_NE(document, nullptr);
        // Compares the whole list and not just the absence of T, which would also hold for a walk
        // that found nothing. A must appear exactly once, so a register reported twice fails as
        // well.
        EXPECT_EQ(reached_names(*document, "S"), std::vector<std::string>{"A"});
    }
}

} // namespace
