// The document's polling list: due times, on_polled, and blocking through pBlockPolling.
#include "support/test_node_kinds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace GenICam;
using genicam_test::load_test_document;
using genicam_test::register_integer;

// The result of poll when no entry will fall due by time passing alone.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

register_integer& polled(IGenICamDoc& document, std::string_view name)
{
    return genicam_test::node_as<register_integer>(document, name);
}

TEST(polling, document_without_polled_nodes_never_falls_due)
{
    auto document = load_test_document(R"(<RegisterDescription><IntReg Name="R"/></RegisterDescription>)");
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->has_polled_nodes());
    EXPECT_EQ(document->poll(0), never);
    EXPECT_EQ(document->poll(1000), never);
}

// elapsed is the time since the previous poll, not an absolute time, and the poll counts are
// totals since the load.
struct poll_step {
    std::uint64_t elapsed;
    std::uint64_t expected_next;
    int expected_polls_of_a;
    int expected_polls_of_b;
};

struct polling_case {
    const char* name;
    std::uint64_t interval_a;
    std::uint64_t interval_b;
    std::vector<poll_step> steps;
};

class polling_schedule : public ::testing::TestWithParam<polling_case> {};

TEST_P(polling_schedule, polls_due_entries_and_reports_the_next_due_time)
{
    const polling_case& row = GetParam();
    auto document = load_test_document(fmt::format(R"(<RegisterDescription>
        <IntReg Name="A"><PollingTime>{}</PollingTime><TestValue>0</TestValue></IntReg>
        <IntReg Name="B"><PollingTime>{}</PollingTime><TestValue>0</TestValue></IntReg>
        </RegisterDescription>)",
                                                   row.interval_a, row.interval_b));
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->has_polled_nodes());
    // The steps share one document, so the remaining times left by one step are the starting point
    // of the next.
    for (std::size_t index = 0; index < row.steps.size(); ++index) {
        const poll_step& step = row.steps[index];
        EXPECT_EQ(document->poll(step.elapsed), step.expected_next) << "step " << index;
        EXPECT_EQ(polled(*document, "A").polled_count, step.expected_polls_of_a) << "step " << index;
        EXPECT_EQ(polled(*document, "B").polled_count, step.expected_polls_of_b) << "step " << index;
    }
}

// In the first row 30 of A's 100 pass, leaving 70; the next 80 use that up, so A is polled and
// starts again at 100. In the overshoot row 250 passes A's due time by 150, yet A is polled once
// and gets a full 100, so 99 more leave 1. In the last row A (300) and B (200) have 200 and 100
// left after the first step, so 100 is reported; the second step polls B, the third A.
const polling_case polling_cases[] = {
    {"falls_due_when_remaining_time_runs_out", 100, 1000, {{30, 70, 0, 0}, {80, 100, 1, 0}, {100, 100, 2, 0}}},
    {"elapsed_equal_to_remaining_expires", 100, 1000, {{100, 100, 1, 0}}},
    {"overshoot_is_not_carried_over", 100, 1000, {{250, 100, 1, 0}, {99, 1, 1, 0}}},
    {"interval_zero_is_due_at_every_poll", 0, 1000, {{0, 0, 1, 0}, {5, 0, 2, 0}}},
    {"next_due_time_is_the_nearest_entry", 300, 200, {{100, 100, 0, 0}, {100, 100, 0, 1}, {100, 100, 1, 1}}},
};

INSTANTIATE_TEST_SUITE_P(table, polling_schedule, ::testing::ValuesIn(polling_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

class polling_blocked : public ::testing::Test {
protected:
    void SetUp() override
    {
        document = load_test_document(R"(<RegisterDescription>
            <IntReg Name="R"><PollingTime>100</PollingTime><pBlockPolling>Block</pBlockPolling>
              <TestValue>0</TestValue></IntReg>
            <Boolean Name="Block"><Value>true</Value></Boolean>
            <Boolean Name="Other"><Value>true</Value></Boolean>
            </RegisterDescription>)");
        ASSERT_TRUE(document);
        document->set_polling_changed_callback([this] { ++callbacks; });
    }

    // A failed ASSERT here leaves just this helper; the calling test body goes on.
    void set(std::string_view name, bool value)
    {
        ASSERT_FALSE(static_cast<IBoolean&>(*document->find_node(name)).set_val(value, 0));
    }

    std::unique_ptr<GenICam::impl::genicam_doc> document;
    int callbacks = 0;
};

// At 100 R falls due while Block is true, so it is not polled and no longer has a due time.
// Clearing Block gives R a new interval of 100: 40 leaves 60, and 60 more poll it. The callback
// runs for both changes of Block, to false and to true.
TEST_F(polling_blocked, due_entry_with_blocking_node_is_blocked_until_it_changes)
{
    EXPECT_EQ(document->poll(100), never);
    EXPECT_EQ(polled(*document, "R").polled_count, 0);
    EXPECT_EQ(document->poll(1000), never);

    set("Other", false);
    EXPECT_EQ(callbacks, 0) << "only blocking nodes report to the document";
    set("Block", false);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(document->poll(40), 60U) << "unblocked with a fresh interval";
    EXPECT_EQ(document->poll(60), 100U);
    EXPECT_EQ(polled(*document, "R").polled_count, 1);

    set("Block", true);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(document->poll(1000), never);
    EXPECT_EQ(polled(*document, "R").polled_count, 1);
}

// R is blocked after the first poll. Installing a new callback starts it again at 100, so 30
// leaves 70 although Block is still true: blocking does not count until the entry falls due. The
// old callback must no longer be called.
TEST_F(polling_blocked, replacing_the_callback_restarts_every_entry)
{
    EXPECT_EQ(document->poll(100), never);
    int replaced_calls = 0;
    document->set_polling_changed_callback([&] { ++replaced_calls; });
    EXPECT_EQ(document->poll(30), 70U);
    set("Block", false);
    EXPECT_EQ(replaced_calls, 1);
    EXPECT_EQ(callbacks, 0);
}

// R has a PollingTime, and that is what makes its pBlockPolling link register it with Block.
TEST_F(polling_blocked, blocking_node_lists_the_polled_node_as_dependent)
{
    const auto dependents = document->find_node("Block")->get_eval()->get_dependents();
    ASSERT_EQ(dependents.size(), 1U);
    EXPECT_EQ(dependents[0], document->find_node("R")->get_eval());
}

} // namespace
