// Near names by optimal-string-alignment distance.
#include "near_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace gentl_consumer {
namespace {

char folded(char letter)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

/// Insertions, deletions, substitutions and swaps of neighbours that turn `a` into `b`.
std::size_t edits(std::string_view a, std::string_view b)
{
    // Three rows of the distance table: the one before the previous, the previous and the current.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace

std::vector<std::string> near_names(std::string_view typed, const std::vector<std::string>& names, std::size_t most)
{
    const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
    std::vector<std::pair<std::size_t, std::string>> close;
    for (const std::string& name : names)
        if (const std::size_t distance = edits(typed, name); distance <= allowed && name != typed)
            close.emplace_back(distance, name);
    std::ranges::sort(close);
    close.erase(std::unique(close.begin(), close.end()), close.end());
    // Only the closest: a farther name beside a near one is noise.
    std::vector<std::string> nearest;
    for (auto& [distance, name] : close) {
        if (nearest.size() == most || distance != close.front().first)
            break;
        nearest.push_back(std::move(name));
    }
    return nearest;
}

std::string either_of(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index)
        text += (index == 0 ? "" : index + 1 == names.size() ? " or " : ", ") + names[index];
    return text;
}

} // namespace gentl_consumer
