// Camera descriptions are outside input: the reader and the lookups must come
// through truncated, mutated, deeply nested and oversized XML without a crash,
// a hang or unbounded work, and give empty or default results where the text
// makes no sense.
#include "genicam_gen/xml_lookup.h"
#include "genicam_gen/xml_reader.h"
#include "read_every_element.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <random>
#include <string>

namespace {

using namespace genicam_gen;
using genicam_gen::test::load;
using genicam_gen::test::read_and_rewrite_every_element;

// One small description that touches most node kinds and the awkward spots in each: value copies
// on both sides of a link, hex and negative numbers, a bare hex event id, CDATA, a nested Group
// and a StructReg. Twelve of its elements yield records: Root, Width, WidthReg, Bits, Gain, Mode,
// Flag, Go, Text, SK, IC and Device. The Group and the StructReg have no node kind of their own
// and add nothing, so adding a node here changes the count expected by the truncation test.
constexpr std::string_view description = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None">
  <Category Name="Root" NameSpace="Standard"><pFeature>Width</pFeature><pFeature>Mode</pFeature></Category>
  <Group Comment="g">
    <Integer Name="Width" MergePriority="+1"><Extension><A>1</A></Extension><EventID>1A</EventID>
      <pValueCopy>C</pValueCopy><pValue>WidthReg</pValue><pValueCopy>D</pValueCopy><Min>0x10</Min>
      <ValidValueSet>1;2;-3</ValidValueSet></Integer>
    <IntReg Name="WidthReg"><Address>0x1000</Address><pIndex Offset="4">Sel</pIndex><Length>4</Length>
      <AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  </Group>
  <MaskedIntReg Name="Bits"><Address>-16</Address><pLength>L</pLength><LSB>3</LSB><MSB>7</MSB></MaskedIntReg>
  <Float Name="Gain"><Value>1.5e3</Value><pMin>Lo</pMin><DisplayPrecision>2</DisplayPrecision></Float>
  <Enumeration Name="Mode"><EnumEntry Name="A"><Value>1</Value><NumericValue>2.5</NumericValue></EnumEntry>
    <EnumEntry Name="B"><Value>0x2</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>
  <Boolean Name="Flag"><Value>true</Value><OnValue>1</OnValue></Boolean>
  <Command Name="Go"><pValue>GoReg</pValue><CommandValue>1</CommandValue></Command>
  <String Name="Text"><Value><![CDATA[a<b]]></Value></String>
  <SwissKnife Name="SK"><pVariable Name="X">Gain</pVariable><Constant Name="K">2.5e1</Constant>
    <Formula>X*K</Formula></SwissKnife>
  <IntConverter Name="IC"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Width</pValue></IntConverter>
  <Port Name="Device"><ChunkID>4D5A</ChunkID></Port>
  <StructReg Comment="s"><StructEntry Name="E"><Bit>1</Bit></StructEntry></StructReg>
</RegisterDescription>
)";

/// Reads every element of whatever the parser kept, writes each record that
/// was read into a scratch document, and runs the lookups.
std::size_t exercise(const pugi::xml_document& document)
{
    // The count goes back to the caller, so that a run over intact text can prove that records
    // really were read.
    const std::size_t records = read_and_rewrite_every_element(document);
    // The results of the lookups are dropped on purpose: for damaged text there is no right answer
    // to compare with, only the demand that each call returns.
    find_element_by_name(document, "Width");
    find_element_by_name(document, "");
    read_node_by_name(document, "Mode");
    // A document that kept nothing has no first child, so this call and the next one also run on a
    // null handle.
    find_category_of_feature(document.first_child(), "Mode");
    find_and_read_node<Integer>(document.first_child(), "Width");
    return records;
}

// Cuts the description after each byte in turn, so the text ends once inside every tag, attribute,
// number and CDATA mark.
TEST(hostile_xml, every_truncation_of_a_description_reads_without_a_crash)
{
    // Both ends count: length 0 is an empty buffer, and the full size is the untouched text.
    for (std::size_t length = 0; length <= description.size(); ++length) {
        pugi::xml_document document;
        // The parse result is ignored because nearly all prefixes are malformed; pugixml keeps the
        // nodes it built before the error, and those are what gets read.
        document.load_buffer(description.data(), length);
        exercise(document);
    }
    // The intact text is the control: if it failed to load or gave fewer records, the loop above
    // would have been reading little or nothing.
    pugi::xml_document whole;
    ASSERT_TRUE(whole.load_buffer(description.data(), description.size()));
    EXPECT_EQ(exercise(whole), 12u);
}

// Overwrites a few bytes at random places, which reaches damage in the middle of the text that
// truncation cannot produce.
TEST(hostile_xml, mutated_descriptions_read_without_a_crash)
{
    // The fixed seed makes each run produce the same mutations, so a failing round can be
    // repeated.
    std::mt19937 random(20240601);
    // Characters with a meaning in markup, entities or numbers; they break the structure far more
    // often than a random byte does.
    const std::string specials = "<>/\"'&;=x0- \n";
    for (int round = 0; round < 3000; ++round) {
        std::string text(description);
        // One to four edits per round. Few edits leave most of the tree intact, so the damage
        // reaches the field readers instead of stopping the parser early.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits; ++edit) {
            // Edits replace bytes and never insert or remove them, so the text keeps its size and
            // the index stays in range.
            const auto at = random() % text.size();
            // About half of the edits use a special character; the others take any byte value,
            // including zero and bytes that are not valid UTF-8.
            if (random() % 2)
                text[at] = specials[random() % specials.size()];
            else
                text[at] = static_cast<char>(random() % 256);
        }
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size());
        exercise(document);
    }
}

// Here the load must report failure, in contrast to the two tests above, which accept either
// outcome.
TEST(hostile_xml, malformed_documents_fail_to_load_and_what_is_kept_reads_without_a_crash)
{
    // The last text passes its length of 6 explicitly, since a std::string built from the bare
    // literal would end at the first zero byte and be empty.
    for (const auto& text : {std::string(), std::string("<"), std::string("<a></b>"),
                             std::string("<Integer Name=\"x\"><Value>1</Value>"), std::string("\0\0<a/>", 6)}) {
        pugi::xml_document document;
        EXPECT_FALSE(document.load_buffer(text.data(), text.size())) << text;
        // A failed load can still leave nodes behind, as with the unclosed Integer, so the
        // remaining tree is read too.
        exercise(document);
    }
}

// The entity refers to itself twice, so a parser that expanded it would never finish. The text
// must stay as the five characters "&e;&e;" would suggest for one reference: plain "&e;".
TEST(hostile_xml, entities_are_never_expanded_and_duplicate_names_take_the_first)
{
    pugi::xml_document document;
    load(document, R"(<!DOCTYPE x [<!ENTITY e "&e;&e;">]><Integer Name="x" Name="y"><Unit>&e;</Unit></Integer>)");
    // The first child has to be the Integer, which also shows that the DOCTYPE leaves no node in
    // front of it.
    const auto read = read_node(document.first_child());
    ASSERT_TRUE(read);
    EXPECT_EQ(node_name(*read), "x");
    EXPECT_EQ(std::get<Integer>(*read).Unit, "&e;");
}

// With 100000 levels, a search that called itself once per Group could exhaust the stack; these
// lookups have to walk the tree in a loop.
TEST(hostile_xml, deeply_nested_groups_cost_no_recursion)
{
    constexpr int depth = 100000;
    std::string text = "<RegisterDescription>";
    for (int level = 0; level < depth; ++level)
        text += "<Group>";
    text += R"(<Category Name="Deep"><pFeature>X</pFeature></Category>)";
    for (int level = 0; level < depth; ++level)
        text += "</Group>";
    // This node follows all the closing tags, so finding it means coming back up from the deepest
    // Group to the root.
    text += R"(<Integer Name="After"/></RegisterDescription>)";

    pugi::xml_document document;
    load(document, text);
    EXPECT_STREQ(find_element_by_name(document, "Deep").name(), "Category");
    EXPECT_STREQ(find_element_by_name(document, "After").name(), "Integer");
    // A missing name forces a walk over the whole tree, which must still come to an end.
    EXPECT_FALSE(find_element_by_name(document, "Missing"));
    EXPECT_STREQ(find_category_of_feature(document.first_child(), "X").attribute("Name").value(), "Deep");
    EXPECT_TRUE(find_and_read_node<Category>(document.first_child(), "Deep"));
}

// Feeds each numeric field text beyond its range and pins which of three outcomes follows: unset,
// zero or clamped.
TEST(hostile_xml, oversized_numbers_and_lists_give_defaults_not_garbage)
{
    // Builds "0;1;2;" and so on up to "99999;", which is 100000 readable members.
    const std::string many_members = [] {
        std::string list;
        for (int member = 0; member < 100000; ++member)
            list += std::to_string(member) + ";";
        return list;
    }();
    const std::string text = R"(<Integer Name="N"><EventID>)" + std::string(1000, 'F') +
                             R"(</EventID><Value>99999999999999999999</Value><Min>)" + std::string(5000, '9') +
                             R"(</Min><ValidValueSet>)" + many_members + R"(;x;0x1FFFFFFFFFFFFFFFF</ValidValueSet>)" +
                             R"(<Representation>)" + std::string(100000, 'L') + R"(</Representation></Integer>)";
    pugi::xml_document document;
    load(document, text);
    const auto read = read_node(document.first_child());
    ASSERT_TRUE(read);
    const auto& integer = std::get<Integer>(*read);
    // An EventID of 1000 hex digits does not fit 64 bits and stays unset, while Value below
    // becomes a present zero.
    EXPECT_FALSE(integer.EventID);
    EXPECT_EQ(integer.Value, value_or_link<std::int64_t>::from_value(0));
    // Min is read leniently and clamps to the largest value, whereas the equally oversized Value
    // falls back to 0.
    EXPECT_EQ(integer.Min.Value, std::numeric_limits<std::int64_t>::max());
    // The empty member, the "x" and the 65-bit hex number at the end of the list are dropped
    // without losing the readable ones.
    EXPECT_EQ(integer.ValidValueSet.size(), 100000u);
    EXPECT_FALSE(integer.Representation);

    pugi::xml_document registers;
    // The limits are passed by the smallest step where possible: the second address is one below
    // the lowest signed 64-bit value, and the length is exactly 2 to the power of 64.
    load(registers, R"(<MaskedIntReg Name="M"><Address>0x1FFFFFFFFFFFFFFFF</Address><Address>-9223372036854775809</Address>)"
                    R"(<Length>18446744073709551616</Length><Bit>99999999999999999999999</Bit><LSB>4</LSB></MaskedIntReg>)");
    const auto masked = std::get<MaskedIntReg>(*read_node(registers.first_child()));
    // Unreadable addresses are left out, not stored as 0, which would be a real address.
    EXPECT_TRUE(masked.Address.empty());
    EXPECT_EQ(masked.Length, value_or_link<std::uint64_t>::from_value(0));
    // The oversized Bit counts as unreadable, so LSB takes its place; with no MSB present the
    // result is the single bit 4, not a range.
    EXPECT_EQ(masked.Bit, bit_position{std::uint64_t{4}});
}

} // namespace
