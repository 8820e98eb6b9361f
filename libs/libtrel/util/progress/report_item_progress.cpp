// Item-share progress adapter.
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::util::progress {

// Places the current item's percentage within the whole group, using the number of finished items
// that advance keeps.
void ReportItemProgress::report_percent(std::int32_t percent) {
    if (count_ <= 0) {
        return;
    }
    inner().report_percent(static_cast<std::int32_t>(percent / count_ + index_ * 100 / count_));
}

void ReportItemProgress::advance(std::int64_t items) {
    // Counted even when count_ is 0 or less; only the report is dropped then.
    index_ += items;
    if (count_ <= 0) {
        return;
    }
    inner().report_percent(static_cast<std::int32_t>(index_ * 100 / count_));
}

} // namespace libtrel::util::progress
