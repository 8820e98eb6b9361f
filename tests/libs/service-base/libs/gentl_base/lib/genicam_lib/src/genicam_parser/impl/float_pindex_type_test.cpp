// Indexed Float nodes: selection, constant and linked entries, the
// increment that exists only when given or taken over, the tolerant value
// check, texts of the selected node, and a broken pIndex.
#include "genicam_parser/impl/float_pindex_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Index starts at 0, which no entry covers, so V reads its ValueDefault of -1000 until a test
// selects 1 (a constant), 2 (the Float Gain) or 3 (the Integer Count).
constexpr const char* float_table = R"(
    <Integer Name="Index"><Value>0</Value></Integer>
    <Float Name="Gain"><Value>1.5</Value><Min>1</Min><Max>8</Max><Inc>0.5</Inc><Unit>dB</Unit>
      <Representation>Logarithmic</Representation><DisplayNotation>Fixed</DisplayNotation>
      <DisplayPrecision>2</DisplayPrecision></Float>
    <Integer Name="Count"><Value>4</Value></Integer>
    <Float Name="V"><pIndex>Index</pIndex>
      <ValueIndexed Index="1">0.25</ValueIndexed>
      <pValueIndexed Index="2">Gain</pValueIndexed>
      <pValueIndexed Index="3">Count</pValueIndexed>
      <ValueDefault>-1e3</ValueDefault>
    </Float>)";

// GoogleTest builds a new fixture for each test, so entries changed by one test are back at the
// table's values in the next.
class float_indexed : public ::testing::Test {
protected:
    // The setter returns an error code that is false on success. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void select(std::int64_t index) { ASSERT_FALSE(node<IInteger>(*document, "Index").set_val(index, 0)); }

    // Must stay declared before value: members are initialised in this order, and value refers to
    // a node owned by this document.
    std::unique_ptr<IGenICamDoc> document = load_nodes(float_table);
    IFloat& value = node<IFloat>(*document, "V");
};

TEST_F(float_indexed, reads_and_writes_the_selected_entry)
{
    select(1);
    EXPECT_EQ(value.get_val(0), 0.25);
    ASSERT_FALSE(value.set_val(0.75, 0));
    EXPECT_EQ(value.get_val(0), 0.75);
    // No entry has index 9, so the read falls back to ValueDefault, whose text -1e3 gives -1000.
    select(9);
    EXPECT_EQ(value.get_val(0), -1000.0);
    select(2);
    EXPECT_EQ(value.get_val(0), 1.5);
    // A write through a linked entry lands in the target node, which is why Gain itself is read
    // next.
    ASSERT_FALSE(value.set_val(2.0, 0));
    EXPECT_EQ(node<IFloat>(*document, "Gain").get_val(0), 2.0);
    select(3);
    EXPECT_EQ(value.get_val(0), 4.0);
    // 6.9 tells rounding from truncation: Count becomes 7, where truncating would leave 6.
    ASSERT_FALSE(value.set_val(6.9, 0));
    EXPECT_EQ(node<IInteger>(*document, "Count").get_val(0), 7) << "an integer target rounds";
}

TEST_F(float_indexed, texts_and_limits_come_from_a_selected_float)
{
    select(2);
    EXPECT_EQ(value.get_min(0), 1.0);
    EXPECT_EQ(value.get_max(0), 8.0);
    EXPECT_EQ(value.get_inc(0), 0.5);
    EXPECT_EQ(value.get_unit(), "dB");
    EXPECT_EQ(value.get_representation(), FloatRepresentation_t::Logarithmic);
    EXPECT_EQ(value.get_display_notation(), DisplayNotation_t::Fixed);
    EXPECT_EQ(value.get_display_precision(), 2);
    // V has no Min or Max of its own, so the selected Gain's range of 1 to 8 decides, and 9 is
    // refused.
    EXPECT_EQ(value.set_val(9.0, 0), code(errors::out_of_range));
    EXPECT_EQ(value.set_val(1.0 - 1e-6, 0), code(errors::out_of_range)) << "any amount below Min";

    select(3);
    EXPECT_EQ(value.get_unit(), "") << "an Integer gives no float texts";
    // Neither V nor Count gives a DisplayPrecision, so the default of 6 is the answer.
    EXPECT_EQ(value.get_display_precision(), 6);
    // The largest 64-bit integer has no exact double. Both this literal and the converted limit
    // round to 2 to the power 63, so they compare equal.
    EXPECT_EQ(value.get_max(0), 9223372036854775807.0) << "but its limits";
}

TEST_F(float_indexed, a_constant_entry_has_no_increment_and_the_widest_range)
{
    select(1);
    EXPECT_EQ(value.get_inc(0).error(), code(errors::not_implemented));
    // lowest() is the most negative double, whereas min() would be the smallest positive normal
    // one.
    EXPECT_EQ(value.get_min(0), std::numeric_limits<double>::lowest());
    EXPECT_EQ(value.get_max(0), std::numeric_limits<double>::max());
    EXPECT_EQ(value.get_representation(), FloatRepresentation_t::PureNumber);
    EXPECT_EQ(value.get_display_notation(), DisplayNotation_t::Automatic);
    EXPECT_FALSE(value.has_valid_value_set());
}

TEST_F(float_indexed, a_constant_write_notifies_only_on_change)
{
    select(1);
    int changes = 0;
    value.set_callback([&](INode&) { ++changes; });
    // The entry already holds 0.25, so this write succeeds without calling the callback.
    ASSERT_FALSE(value.set_val(0.25, 0));
    EXPECT_EQ(changes, 0);
    ASSERT_FALSE(value.set_val(0.5, 0));
    EXPECT_EQ(changes, 1);
    // Like every Float node, the indexed one takes no NaN.
    EXPECT_EQ(value.set_val(std::nan(""), 0), code(errors::out_of_range));
    // The refused NaN has left the value of the last good write in place.
    EXPECT_EQ(value.get_val(0), 0.5);
}

TEST(float_indexed_broken, an_unresolved_index_fails_as_an_invalid_document)
{
    // The capture has to exist before the document is loaded, because the broken link is reported
    // during loading.
    log_capture log;
    auto document = load_nodes(R"(<Float Name="V"><pIndex>Nowhere</pIndex><ValueDefault>1</ValueDefault></Float>)");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Float ('V'). Invalid or no IInteger base 'pIndex' element."});
    auto& value = node<IFloat>(*document, "V");
    // ValueDefault is not used as a fallback here: without a working index, reads and writes both
    // fail, while the limits still answer with the widest range.
    EXPECT_EQ(value.get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(value.set_val(1.0, 0), code(errors::invalid_document));
    EXPECT_EQ(value.get_max(0), std::numeric_limits<double>::max());
}

TEST(float_indexed_own, own_elements_win)
{
    // Index 0 has no entry, so the value comes from Target through pValueDefault. Target's unit is
    // dB and V's is %, which shows whose element is used.
    auto document = load_nodes(R"(<Integer Name="Index"><Value>0</Value></Integer>
        <Float Name="Target"><Value>1</Value><Unit>dB</Unit></Float>
        <Float Name="V"><pIndex>Index</pIndex><pValueDefault>Target</pValueDefault><Min>-1</Min><Inc>0.1</Inc>
          <Unit>%</Unit><DisplayPrecision>1</DisplayPrecision></Float>)");
    auto& value = node<IFloat>(*document, "V");
    EXPECT_EQ(value.get_val(0), 1.0);
    EXPECT_EQ(value.get_min(0), -1.0);
    // Target has no Inc, so 0.1 can only be V's own.
    EXPECT_EQ(value.get_inc(0), 0.1);
    EXPECT_EQ(value.get_unit(), "%");
    EXPECT_EQ(value.get_display_precision(), 1);
}

} // namespace
