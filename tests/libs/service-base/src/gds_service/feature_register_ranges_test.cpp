// The registers behind a feature in a GenICam description: through pValue
// links, a register named directly, an entry of a StructReg; a register whose
// place is computed by its name; nothing for a missing feature, a pValue loop
// or a text that is no XML.
#include "gds_service/feature_register_ranges.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

using gds_service::feature_register_ranges;
using gds_service::feature_registers;
using gds_service::register_range;

// Address elements in one register add up, so LockedReg sits at 0x100 + 0x24 = 0x124. The
// registers with pAddress, a nested IntSwissKnife, pIndex or pLength have a place or size that no
// plain number here settles.
constexpr std::string_view description = R"(<?xml version="1.0"?>
<RegisterDescription>
  <Command Name="AcquisitionStop"><pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="AcquisitionStopReg"><Address>0x10018</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <Integer Name="TLParamsLocked"><pValue>LockedValue</pValue></Integer>
  <Integer Name="LockedValue"><pValue>LockedReg</pValue></Integer>
  <IntReg Name="LockedReg"><Address>0x100</Address><Address>0x24</Address><Length>4</Length></IntReg>
  <StructReg Comment="bits"><Address>0x2000</Address><Length>4</Length>
    <StructEntry Name="AcquisitionStart"><Bit>0</Bit></StructEntry>
  </StructReg>
  <IntReg Name="Computed"><pAddress>Base</pAddress><Length>4</Length></IntReg>
  <Command Name="ComputedCommand"><pValue>Computed</pValue></Command>
  <MaskedIntReg Name="Formula"><IntSwissKnife Name="FormulaAddress"><Formula>0x40</Formula></IntSwissKnife>
    <Length>4</Length><Bit>0</Bit></MaskedIntReg>
  <IntReg Name="Indexed"><Address>0x100</Address><pIndex>Base</pIndex><Length>4</Length></IntReg>
  <IntReg Name="LengthLinked"><Address>0x100</Address><pLength>Base</pLength></IntReg>
  <StructReg Comment="computed bits"><pAddress>Base</pAddress><Length>4</Length>
    <StructEntry Name="ComputedEntry"><Bit>1</Bit></StructEntry>
  </StructReg>
  <Integer Name="LoopA"><pValue>LoopB</pValue></Integer>
  <Integer Name="LoopB"><pValue>LoopA</pValue></Integer>
</RegisterDescription>)";

// The function under test takes a list of names, so the single feature is wrapped in an array.
// Passing another xml lets a test feed in broken text.
feature_registers ranges_of(std::string_view feature, std::string_view xml = description)
{
    const std::array<std::string_view, 1> features{feature};
    return feature_register_ranges(xml, features);
}

TEST(feature_register_ranges, follow_each_feature_to_its_register)
{
    // The computed column holds the name of the register reached, not of the feature asked for:
    // ComputedCommand gives "Computed".
    struct row {
        std::string_view feature;
        std::vector<register_range> fixed;
        std::vector<std::string> computed;
    };
    // TLParamsLocked takes two pValue steps to reach LockedReg and must give the same range as
    // asking for LockedReg itself. LengthLinked has a plain address, yet its linked length is
    // enough to make it computed.
    const row rows[] = {
        {"AcquisitionStop", {{0x10018, 4}}, {}},
        {"TLParamsLocked", {{0x124, 4}}, {}},
        {"AcquisitionStart", {{0x2000, 4}}, {}},
        {"LockedReg", {{0x124, 4}}, {}},
        {"ComputedCommand", {}, {"Computed"}},
        {"Formula", {}, {"Formula"}},
        {"Indexed", {}, {"Indexed"}},
        {"LengthLinked", {}, {"LengthLinked"}},
        {"ComputedEntry", {}, {"ComputedEntry"}},
        {"LoopA", {}, {}},
        {"Missing", {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.feature));
        const auto found = ranges_of(r.feature);
        // Must stop the test on a mismatch, because the loop below indexes the expected ranges by
        // the size of the found ones.
        ASSERT_EQ(found.fixed.size(), r.fixed.size());
        for (std::size_t i = 0; i < found.fixed.size(); ++i) {
            EXPECT_EQ(found.fixed[i].address, r.fixed[i].address);
            EXPECT_EQ(found.fixed[i].length, r.fixed[i].length);
        }
        EXPECT_EQ(found.computed, r.computed);
    }
    // The text ends inside a tag, so even a feature that the full description resolves gives two
    // empty lists.
    const auto not_xml = ranges_of("AcquisitionStop", "<RegisterDescription><IntReg");
    EXPECT_TRUE(not_xml.fixed.empty());
    EXPECT_TRUE(not_xml.computed.empty());
}

TEST(feature_register_ranges, overlap_is_any_shared_byte)
{
    // Covers 0x100 to 0x103. Five bytes from 0xFC reach 0x100 and overlap, while four stop at 0xFF
    // and do not.
    const register_range range{0x100, 4};
    EXPECT_TRUE(range.overlaps(0x100, 4));
    EXPECT_TRUE(range.overlaps(0xFC, 5));
    EXPECT_TRUE(range.overlaps(0x103, 1));
    EXPECT_FALSE(range.overlaps(0xFC, 4));
    EXPECT_FALSE(range.overlaps(0x104, 4));
    // An empty range shares no byte, even when it starts at the same address.
    EXPECT_FALSE(range.overlaps(0x100, 0));
    // The end, 0xFFFFFFFFFFFFFFFC + 4, wraps to 0 in 64 bits, so comparing plain end addresses
    // would miss this overlap.
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFFC, 4}.overlaps(0xFFFFFFFFFFFFFFFF, 1)));
    // Ranges running past the top of the address space still share their bytes below it.
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFFC, 4}.overlaps(0xFFFFFFFFFFFFFFF0, 0x20)));
    EXPECT_TRUE((register_range{0xFFFFFFFFFFFFFFF8, 0x10}.overlaps(0xFFFFFFFFFFFFFFFE, 1)));
    // The range does not continue at address 0: of its 0x10 bytes, just the 8 below the top count.
    EXPECT_FALSE((register_range{0xFFFFFFFFFFFFFFF8, 0x10}.overlaps(0x0, 4)));
}

} // namespace
