// The registers a client holding a camera's stream keeps for itself, found
// in the parsed description by name and node kind: the acquisition commands,
// AcquisitionMode, TLParamsLocked and what it locks, through pValue chains,
// indexed entries and formulas, with every register a computed place is read
// from; an EnumEntry or a node of another kind bearing one of the names is
// none of them; a loop of links or a missing feature ends the walk.
#include "gds_service/acquisition_registers.h"
#include "gds_service/register_range.h"

#include "genicam_parser/create_genicam_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using gds_service::acquisition_register_names;
using gds_service::register_range;

// Builds small GenICam descriptions from strings, parses them and compares the register names
// found with an expected list. The helpers supply the root element with its port and the nodes
// that many rows share, and each row adds its own links as raw XML. Both lists are sorted before
// the comparison, so the order of the walk does not matter, but a name reported twice fails. A
// separate test checks the overlap of byte ranges without any document.
std::string description(std::string_view nodes)
{
    return std::string(R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V" ToolTip="t" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Port Name="Device"/>
)") + std::string(nodes) +
           "\n</RegisterDescription>\n";
}

// Gives a 4-byte read-write register on the port that description declares. The extra text lands
// right after the Address element, which is how a row adds pAddress or pIndex parts to the
// register's place.
std::string int_reg(std::string_view name, std::string_view address, std::string_view extra = "")
{
    return "<IntReg Name=\"" + std::string(name) + "\"><Address>" + std::string(address) + "</Address>" +
           std::string(extra) + "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>\n";
}

// Links to StopReg unless a row puts another node between the command and its register. The row
// has to define the target itself, as nothing here adds it.
std::string stop_command(std::string_view value = "StopReg")
{
    return "<Command Name=\"AcquisitionStop\"><pValue>" + std::string(value) +
           "</pValue><CommandValue>1</CommandValue></Command>\n";
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::ranges::sort(names);
    return names;
}

TEST(acquisition_registers, each_acquisition_feature_reaches_its_registers_by_kind)
{
    // The expected names are those of registers or of entries inside one. Nodes passed on the way,
    // such as StopValue or Base, are not listed, and an empty list means that nothing is to be
    // reported.
    struct row {
        std::string_view what;
        std::string nodes;
        std::vector<std::string> names;
    };
    // Places an EnumEntry named AcquisitionStop ahead of the real command. Taking the entry for
    // the command would miss StopReg, and following its enumeration would add TriggerSelectorReg,
    // which the row does not expect.
    const std::string trigger_selector =
        "<Enumeration Name=\"TriggerSelector\"><EnumEntry Name=\"AcquisitionStop\"><Value>1</Value></EnumEntry>"
        "<EnumEntry Name=\"FrameStart\"><Value>0</Value></EnumEntry><pValue>TriggerSelectorReg</pValue>"
        "</Enumeration>\n" +
        int_reg("TriggerSelectorReg", "0x300");
    // Registers that only help to place or compute a value count as well: StopReg with pAddress
    // Base and pIndex StopIndex yields BaseReg, StopIndex and StopReg. All branches of an indexed
    // value count, whatever the index holds, so StopA and StopB both appear. GainReg is the
    // control: its feature is unlocked, or locked by a formula that does not involve
    // TLParamsLocked, so it must stay out. StartBit is reported by its entry name, since the
    // StructReg around it has only a Comment.
    const row rows[] = {
        {"a command through pValue", stop_command() + int_reg("StopReg", "0x18"), {"StopReg"}},
        {"an EnumEntry of the name before the command", trigger_selector + stop_command() + int_reg("StopReg", "0x18"),
         {"StopReg"}},
        {"an Integer named like the command is no command",
         "<Integer Name=\"AcquisitionStop\"><pValue>StopReg</pValue></Integer>" + int_reg("StopReg", "0x18"), {}},
        {"a chain of pValue links and a StructEntry",
         "<Command Name=\"AcquisitionStart\"><pValue>StartValue</pValue><CommandValue>1</CommandValue></Command>"
         "<Integer Name=\"StartValue\"><pValue>StartBit</pValue></Integer>"
         "<StructReg Comment=\"bits\"><Address>0x2000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
         "<pPort>Device</pPort><StructEntry Name=\"StartBit\"><Bit>0</Bit></StructEntry></StructReg>\n",
         {"StartBit"}},
        {"AcquisitionMode and every feature TLParamsLocked locks",
         "<Integer Name=\"TLParamsLocked\"><pValue>LockedReg</pValue></Integer>" + int_reg("LockedReg", "0x24") +
             "<Enumeration Name=\"AcquisitionMode\"><pIsLocked>TLParamsLocked</pIsLocked>"
             "<EnumEntry Name=\"Continuous\"><Value>0</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>" +
             int_reg("ModeReg", "0x10") +
             "<Integer Name=\"Width\"><pIsLocked>TLParamsLocked</pIsLocked><pValue>WidthReg</pValue></Integer>" +
             int_reg("WidthReg", "0x0") +
             "<Integer Name=\"Gain\"><pValue>GainReg</pValue></Integer>" + int_reg("GainReg", "0x20"),
         {"LockedReg", "ModeReg", "WidthReg"}},
        {"a stop register placed through pIndex and pAddress",
         stop_command() + int_reg("StopReg", "0x0", "<pAddress>Base</pAddress><pIndex Offset=\"4\">StopIndex</pIndex>") +
             "<Integer Name=\"Base\"><pValue>BaseReg</pValue></Integer>" + int_reg("BaseReg", "0x40") +
             int_reg("StopIndex", "0x44"),
         {"BaseReg", "StopIndex", "StopReg"}},
        {"an address formula's variables",
         stop_command() +
             "<IntReg Name=\"StopReg\"><IntSwissKnife Name=\"StopAddress\"><pVariable Name=\"B\">BaseReg"
             "</pVariable><Formula>B + 0x18</Formula></IntSwissKnife><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort></IntReg>" +
             int_reg("BaseReg", "0x40"),
         {"BaseReg", "StopReg"}},
        {"every indexed entry, the default and the index",
         stop_command("StopValue") +
             "<Integer Name=\"StopValue\"><pIndex>Which</pIndex><ValueIndexed Index=\"0\">1</ValueIndexed>"
             "<pValueIndexed Index=\"1\">StopA</pValueIndexed><pValueDefault>StopB</pValueDefault></Integer>" +
             int_reg("StopA", "0x18") + int_reg("StopB", "0x1C") + int_reg("Which", "0x48"),
         {"StopA", "StopB", "Which"}},
        {"AcquisitionAbort on a register of its own",
         "<Command Name=\"AcquisitionAbort\"><pValue>AbortReg</pValue><CommandValue>1</CommandValue></Command>" +
             int_reg("AbortReg", "0x1C"),
         {"AbortReg"}},
        {"a stop register reached only as a pValueCopy target",
         stop_command("StopValue") +
             "<Integer Name=\"StopValue\"><pValue>StopShadow</pValue><pValueCopy>StopReg</pValueCopy></Integer>" +
             int_reg("StopShadow", "0x50") + int_reg("StopReg", "0x18"),
         {"StopShadow", "StopReg"}},
        {"a command value read from a register",
         "<Command Name=\"AcquisitionStop\"><pValue>StopReg</pValue><pCommandValue>StopCode</pCommandValue>"
         "</Command>" +
             int_reg("StopReg", "0x18") + int_reg("StopCode", "0x54"),
         {"StopCode", "StopReg"}},
        {"a converter's variable",
         stop_command("StopConverted") +
             "<IntConverter Name=\"StopConverted\"><pVariable Name=\"K\">StopScale</pVariable>"
             "<FormulaTo>FROM * K</FormulaTo><FormulaFrom>TO / K</FormulaFrom><pValue>StopReg</pValue>"
             "</IntConverter>" +
             int_reg("StopReg", "0x18") + int_reg("StopScale", "0x58"),
         {"StopReg", "StopScale"}},
        {"features locked through a formula over TLParamsLocked",
         "<Integer Name=\"TLParamsLocked\"><pValue>LockedReg</pValue></Integer>" + int_reg("LockedReg", "0x24") +
             "<IntSwissKnife Name=\"LockedOrRunning\"><pVariable Name=\"L\">TLParamsLocked</pVariable>"
             "<Formula>L > 0</Formula></IntSwissKnife>"
             "<Integer Name=\"Width\"><pIsLocked>LockedOrRunning</pIsLocked><pValue>WidthReg</pValue></Integer>" +
             int_reg("WidthReg", "0x0") +
             "<IntSwissKnife Name=\"Unrelated\"><pVariable Name=\"G\">GainReg</pVariable><Formula>G</Formula>"
             "</IntSwissKnife>"
             "<Integer Name=\"Gain\"><pIsLocked>Unrelated</pIsLocked><pValue>GainReg</pValue></Integer>" +
             int_reg("GainReg", "0x20"),
         {"LockedReg", "WidthReg"}},
        {"a loop of links",
         stop_command("LoopA") +
             "<Integer Name=\"LoopA\"><pValue>LoopB</pValue></Integer><Integer Name=\"LoopB\"><pValue>LoopA"
             "</pValue></Integer>",
         {}},
        {"no acquisition feature", int_reg("GainReg", "0x20"), {}},
    };
    for (const row& r : rows) {
        // The rows share the assertions below, so the trace tells which description failed.
        SCOPED_TRACE(std::string(r.what));
        const auto document = GenICam::create_genicam_doc(description(r.nodes), 0);
        // Asserted because the document is dereferenced next. A description that does not parse
        // therefore ends the test, and the rows after it are not run.
        ASSERT_NE(document, nullptr);
        // For the loop row this call has to return at all: LoopA leads to LoopB and back, with no
        // register on the way, so the result is empty.
        EXPECT_EQ(sorted(acquisition_register_names(*document)), sorted(r.names));
    }
}

TEST(acquisition_registers, overlap_is_any_shared_byte)
{
    // Covers the bytes 0x100 to 0x103; the cases below sit on both of its edges.
    const register_range range{0x100, 4};
    EXPECT_TRUE(range.overlaps(0x100, 4));
    // Five bytes from 0xFC end at 0x100 and share that one byte; the four bytes tried further down
    // end at 0xFF and share none.
    EXPECT_TRUE(range.overlaps(0xFC, 5));
    EXPECT_TRUE(range.overlaps(0x103, 1));
    EXPECT_FALSE(range.overlaps(0xFC, 4));
    EXPECT_FALSE(range.overlaps(0x104, 4));
    // A range without bytes shares nothing, even when its start lies inside the other.
    EXPECT_FALSE(range.overlaps(0x100, 0));
    // Start plus length is 0 here in 64 bits, so a comparison of such end values would miss the
    // last byte of the address space.
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFFC, 4}.overlaps(0xFFFFFFFFFFFFFFFF, 1)));
    // Ranges running past the top of the address space still share their bytes below it.
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFFC, 4}.overlaps(0xFFFFFFFFFFFFFFF0, 0x20)));
    // Only 8 of the 16 bytes lie below the top, and the byte asked for is one of them.
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFF8, 0x10}.overlaps(0xFFFFFFFFFFFFFFFE, 1)));
    // The excess is cut off, not wrapped: 0xFFFFFFFFFFFFFFF8 plus 0x10 would come round to 8 and
    // wrongly cover the bytes 0 to 3.
    EXPECT_FALSE((register_range{0xFFFFFFFFFFFFFFF8, 0x10}.overlaps(0x0, 4)));
}

} // namespace
