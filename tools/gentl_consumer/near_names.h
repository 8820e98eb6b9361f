// The names a user probably meant when a name they typed is unknown: the
// closest ones by edit distance (letters' case ignored, a swapped pair of
// neighbours counted as one edit), so that "ExposureTme" suggests ExposureTime.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gentl_consumer {

/// Up to `most` of the names closest to `typed`, alphabetically, when they are
/// within a few edits of it (about a third of its length, at least two).
std::vector<std::string> near_names(std::string_view typed, const std::vector<std::string>& names,
                                    std::size_t most = 3);

/// "A", "A or B", "A, B or C".
std::string either_of(const std::vector<std::string>& names);

} // namespace gentl_consumer
