// The callback form of MapPercentageProgress, for code that reports through a
// (text, percentage) callback rather than a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace libtrel::util::progress {

using text_progress_callback = std::function<void(std::string_view text, std::int32_t percent)>;
using percent_callback = std::function<void(std::int32_t percent)>;

// The returned callback calls `callback` with an empty text and
// from + ((to - from) * p) / 100; it holds a copy of `callback`.
percent_callback map_progress(text_progress_callback callback, std::int32_t from, std::int32_t to);

} // namespace libtrel::util::progress
