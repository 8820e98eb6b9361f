// Range mapping for callback-style progress.
#include "libtrel/util/progress/map_progress.h"

#include <utility>

namespace libtrel::util::progress {

// Builds a callback that scales a percentage into a range: from 10 to 30, a 50 becomes 10 + 20 *
// 50 / 100 = 20.
percent_callback map_progress(text_progress_callback callback, std::int32_t from, std::int32_t to) {
    return [callback = std::move(callback), from, to](std::int32_t percent) {
        // Taken in 64 bits so that neither the difference nor the product overflows.
        const std::int64_t span = std::int64_t{to} - from;
        callback(std::string_view{}, static_cast<std::int32_t>(from + span * percent / 100));
    };
}

} // namespace libtrel::util::progress
