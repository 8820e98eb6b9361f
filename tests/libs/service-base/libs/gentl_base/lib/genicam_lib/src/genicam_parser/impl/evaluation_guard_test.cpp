// One access evaluates a node that several branches share once: formula
// graphs of real descriptions where every level uses the next one twice
// answer at once, however deep. The evaluation budget still ends hostile
// graphs that cannot be remembered, with one logged line naming the node.
#include "genicam_parser/impl/evaluation_guard.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/iport.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// Gate is implemented when L0 is non-zero; each Li is (A + B) > 0 over
// L(i+1) twice; the last level reads an uncached register holding 1.
std::string shared_levels(int levels)
{
    std::string xml = R"(<Integer Name="Gate"><pIsImplemented>L0</pIsImplemented><Value>5</Value></Integer>)";
    for (int level = 0; level < levels; ++level) {
        xml += fmt::format(R"(<IntSwissKnife Name="L{0}"><pVariable Name="A">L{1}</pVariable>
            <pVariable Name="B">L{1}</pVariable><Formula>(A + B) &gt; 0</Formula></IntSwissKnife>)",
                           level, level + 1);
    }
    xml += fmt::format(R"(<IntReg Name="L{}"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
        <pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></IntReg>)",
                       levels);
    return xml;
}

class shared_sub_graph : public ::testing::TestWithParam<int> {};

TEST_P(shared_sub_graph, is_evaluated_once_per_access)
{
    const int levels = GetParam();
    auto document = load_nodes(shared_levels(levels));
    fake_device_port device(16);
    device.poke(0, {1, 0, 0, 0});
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    log_capture log;

    EXPECT_TRUE(node<IInteger>(*document, "Gate").check_implemented(0).value_or(false));
    EXPECT_EQ(device.reads(), 1) << "the shared register is read once for the whole graph";
    device.reset_counts();
    EXPECT_EQ(node<IInteger>(*document, "Gate").get_val(0), 5);
    EXPECT_EQ(device.reads(), 1);
    device.reset_counts();
    EXPECT_EQ(node<IInteger>(*document, "L0").get_val(0), 1);
    EXPECT_EQ(device.reads(), 1);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;

    // A new access reads the uncached register again and sees its new value.
    device.poke(0, {0, 0, 0, 0});
    EXPECT_FALSE(node<IInteger>(*document, "Gate").check_implemented(0).value_or(true));
}

INSTANTIATE_TEST_SUITE_P(levels, shared_sub_graph, ::testing::Values(1, 15, 16, 30, 60));

TEST(shared_sub_graph, a_write_inside_the_access_is_seen_by_later_reads)
{
    // The write's range check reads Twice (2); the change callback, still
    // inside the same access, must see the value after the write.
    auto document = load_nodes(R"(
        <Integer Name="Source"><Value>1</Value></Integer>
        <IntSwissKnife Name="Twice"><pVariable Name="S">Source</pVariable><Formula>S * 2</Formula></IntSwissKnife>
        <Integer Name="W"><pValue>Source</pValue><pMax>Twice</pMax></Integer>)");
    auto& written = node<IInteger>(*document, "W");
    std::int64_t seen_in_callback = 0;
    written.set_callback([&](INode&) { seen_in_callback = written.get_max(0).value_or(-1); });
    ASSERT_FALSE(written.set_val(2, 0));
    EXPECT_EQ(seen_in_callback, 4);
    EXPECT_EQ(written.get_max(0), 4);
}

TEST(evaluation_budget, ends_a_graph_of_failures_with_one_line_naming_the_node)
{
    // The bottom is a pValue cycle: every level's value fails, and failures
    // of the guard are not remembered, so each level evaluates the next one
    // twice (its lock, which fails closed and lets the read go on, and its
    // value): 2^18 steps without the budget. (Through pIsImplemented or
    // pIsAvailable the failure would make the level not available, an
    // answer that is remembered.)
    std::string xml;
    constexpr int levels = 18;
    for (int level = 0; level < levels; ++level) {
        xml += fmt::format(R"(<Integer Name="N{0}"><pIsLocked>N{1}</pIsLocked><pValue>N{1}</pValue></Integer>)",
                           level, level + 1);
    }
    xml += fmt::format(R"(<Integer Name="N{0}"><pValue>N{0}</pValue></Integer>)", levels);
    auto document = load_nodes(xml);
    log_capture log;
    EXPECT_EQ(node<IInteger>(*document, "N0").get_val(0).error(), code(errors::invalid_document));
    const auto budget_lines = std::count_if(log.lines().begin(), log.lines().end(), [](const auto& line) {
        return line.message.find("evaluations in one access") != std::string::npos;
    });
    EXPECT_EQ(budget_lines, 1);
    const auto named = std::find_if(log.lines().begin(), log.lines().end(), [](const auto& line) {
        return line.message.find("evaluations in one access") != std::string::npos;
    });
    ASSERT_NE(named, log.lines().end());
    EXPECT_TRUE(named->message.starts_with("Node 'N")) << named->message;

    // The next access has a budget of its own.
    log.clear();
    EXPECT_EQ(node<IInteger>(*document, "N17").get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const auto& line) {
                                return line.message.find("evaluations in one access") != std::string::npos;
                            }),
              0);
}

} // namespace
