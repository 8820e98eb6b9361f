// The response-time budget of one request, on fixed points in time.
#include "u3v_device/request_budget.h"

#include <gtest/gtest.h>

namespace {

using u3vdrv::impl::request_budget;
using namespace std::chrono_literals;

// An arbitrary fixed start. The budget is handed its points in time, so the tests neither sleep
// nor depend on the real clock.
const request_budget::clock::time_point t0{};

TEST(RequestBudgetTest, RemainingWholeMilliseconds)
{
    struct row {
        const char* name;
        std::int64_t budget_ms;
        std::chrono::nanoseconds elapsed;
        std::optional<unsigned> remaining;
    };
    const row rows[] = {
        {"untouched", 1000, 0ns, 1000},
        {"partly used, rounded down", 1000, 300'500'000ns, 699},
        {"one millisecond left", 1000, 999ms, 1},
        {"less than one millisecond left", 1000, 999'000'001ns, std::nullopt},
        {"used up exactly", 1000, 1000ms, std::nullopt},
        {"overdrawn", 1000, 5s, std::nullopt},
        {"zero budget", 0, 0ns, std::nullopt},
        {"negative budget", -5, 0ns, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const request_budget budget(r.budget_ms, t0);
        // Less than a whole millisecond counts as nothing left, and never as 0, which libusb would
        // take as a timeout without limit.
        EXPECT_EQ(budget.remaining_ms(t0 + r.elapsed), r.remaining);
    }
}

TEST(RequestBudgetTest, PendingAcknowledgesGrowTheBudgetFromTheSameStart)
{
    request_budget budget(1000, t0);
    EXPECT_TRUE(budget.extend(500));
    EXPECT_TRUE(budget.extend(500));
    EXPECT_EQ(budget.total_ms(), 2000);
    // 1000 + 500 + 500 gives 2000 ms counted from t0, so 500 remain after 1500. The extensions do
    // not restart the clock.
    EXPECT_EQ(budget.remaining_ms(t0 + 1500ms), 500u);
    EXPECT_EQ(budget.remaining_ms(t0 + 2000ms), std::nullopt);
}

TEST(RequestBudgetTest, ExtensionsStopAtTheirTotal)
{
    request_budget budget(200, t0);
    // 65535 ms each: the total of extensions is reached in the first step already.
    EXPECT_FALSE(budget.extend(65535));
    // False means that the cap was reached, not that nothing was added: the total checked below
    // includes the full permitted extension, and repeated calls add no more.
    EXPECT_FALSE(budget.extend(65535));
    EXPECT_FALSE(budget.extend(1));
    EXPECT_EQ(budget.total_ms(), 200 + request_budget::max_pending_extension_ms);
    EXPECT_EQ(budget.remaining_ms(t0 + std::chrono::milliseconds(budget.total_ms())), std::nullopt);
}

} // namespace
