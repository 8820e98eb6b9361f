// Range-mapping progress adapter.
#include "libtrel/util/progress/map_percentage_progress.h"

namespace libtrel::util::progress {

// Scales a phase's percentage into its range of the wrapped sink: from 20 to 60, a 50 becomes 40 *
// 50 / 100 + 20 = 40.
void MapPercentageProgress::report_percent(std::int32_t percent) {
    const std::int64_t span = std::int64_t{to_} - from_;
    inner().report_percent(static_cast<std::int32_t>(span * percent / 100 + from_));
}

} // namespace libtrel::util::progress
