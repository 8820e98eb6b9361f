// Maps the progress of one item out of `count` onto the enclosing level: the
// item's own 0..100 becomes its 1/count share after the items already done.
//
// The two quotients truncate separately (item 2 of 3 at 50 % reports
// 50/3 + 200/3 = 82), so callers see the same figures at every nesting depth.
// Counts are byte counts at the innermost level, so the products are taken in
// 64 bits; a count of 0 or less reports nothing rather than dividing by it.
#pragma once

#include <cstdint>

#include "libtrel/util/progress/forward_progress.h"

namespace libtrel::util::progress {

class ReportItemProgress : public ForwardProgress {
public:
    ReportItemProgress(IReportProgress& inner, std::int64_t count) noexcept : ForwardProgress(inner), count_(count) {}

    void report_percent(std::int32_t percent) override;
    // Marks `items` more items as finished and reports the new position.
    void advance(std::int64_t items);

    std::int64_t count() const noexcept { return count_; }
    std::int64_t index() const noexcept { return index_; }

private:
    std::int64_t count_;
    std::int64_t index_ = 0;
};

} // namespace libtrel::util::progress
