// Reading the subordinate uid ranges.
#include "ipc_rpc/server/subordinate_uids.h"

#include "gds_helper/system_root.h"

#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace ipc_rpc::server {
namespace {

// The file is the administrator's, but its size is still bounded: ranges
// beyond these are passed by.
constexpr std::size_t most_ranges = 65536;
constexpr std::size_t most_bytes = 4u << 20;

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "100x"; a value too large for 64 bits fails through the error.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<uid_t> uid_of_user(std::string_view name)
{
    const std::string owned(name);
    passwd entry{};
    passwd* found = nullptr;
    // Holds the strings that the entry points to. An entry that needs more room makes the call
    // fail, and the name then counts as unknown.
    std::vector<char> buffer(16384);
    if (::getpwnam_r(owned.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

} // namespace

subordinate_uids subordinate_uids::parse(std::string_view text, const name_lookup& uid_of_name)
{
    subordinate_uids parsed;
    while (!text.empty() && parsed.ranges_.size() < most_ranges) {
        // Without a newline, find gives npos and the minimum makes the rest of the text the last
        // line.
        const std::size_t line_end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, line_end);
        text.remove_prefix(std::min(line_end + 1, text.size()));
        const std::size_t first_colon = line.find(':');
        const std::size_t second_colon = line.find(':', first_colon == std::string_view::npos ? 0 : first_colon + 1);
        if (first_colon == std::string_view::npos || second_colon == std::string_view::npos)
            continue;
        const std::string_view owner_text = line.substr(0, first_colon);
        const auto first = number(line.substr(first_colon + 1, second_colon - first_colon - 1));
        const auto count = number(line.substr(second_colon + 1));
        // With both values within 32 bits, the 64-bit sum below cannot overflow.
        if (!first || !count || *count == 0 || *first > UINT32_MAX || *count > UINT32_MAX)
            continue;
        std::optional<uid_t> owner;
        // An owner written in digits is taken as a uid and never looked up as a name.
        if (const auto numeric = number(owner_text); numeric && *numeric <= UINT32_MAX)
            owner = static_cast<uid_t>(*numeric);
        else if (uid_of_name)
            owner = uid_of_name(owner_text);
        if (!owner || *owner == 0 || *first == 0)
            continue;
        // "1000:100000:65536" becomes first 100000, end 165536, owner 1000, so 165535 is the last
        // uid covered.
        parsed.ranges_.push_back({*first, *first + *count, *owner});
    }
    // person_of searches by binary search on first and depends on this order.
    std::ranges::sort(parsed.ranges_, {}, &range::first);
    return parsed;
}

subordinate_uids subordinate_uids::load()
{
    std::ifstream file(gds_helper::system_path("/etc/subuid"));
    // With no ranges, person_of returns every uid unchanged.
    if (!file)
        return {};
    std::string text(most_bytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parse(text, uid_of_user);
}

uid_t subordinate_uids::person_of(uid_t uid) const noexcept
{
    // The ranges that start at or below `uid`, nearest first (ranges may
    // overlap; the one that starts last decides).
    auto it = std::ranges::upper_bound(ranges_, std::uint64_t{uid}, {}, &range::first);
    // A nearer range may end before the uid while an earlier, longer one still covers it, so the
    // walk goes on. With 100000 to 165535 owned by 1000 and 120000 to 120009 owned by 1001, uid
    // 120005 gives 1001, and 120010 passes the short range and gives 1000.
    while (it != ranges_.begin()) {
        --it;
        if (uid < it->end)
            return it->owner;
    }
    return uid;
}

} // namespace ipc_rpc::server
