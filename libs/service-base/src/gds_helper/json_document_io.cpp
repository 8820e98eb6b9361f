// Property-file text in and out through nlohmann json, with the failure
// messages every reader of such files logs.
#include "gds_helper/json_document_io.h"

#include "gds_helper/file_io.h"
#include "gds_helper/operator_message.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace gds_helper {

namespace {

void warn_failed(const std::filesystem::path& path, std::string_view reason)
{
    warn_setting(fmt::format("Settings file '{}' {}: none of its settings is used (the defaults and other sources "
                             "stay).",
                             path.string(), reason));
}

int nesting_depth(const nlohmann::json& document)
{
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace

json_read_result read_json_file(const std::filesystem::path& path, int max_nesting)
{
    // No file at the path (also when a folder on the way is a file) is the
    // only "absent"; anything that is there but cannot be read is a failure.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::not_found)
        return {json_read_status::absent, nullptr};
    if (ec) {
        warn_failed(path, fmt::format("cannot be read ({})", ec.message()));
        return {json_read_status::failed, nullptr};
    }
    // Folders, pipes and devices would hang or mislead a whole-file read.
    if (type != std::filesystem::file_type::regular) {
        warn_failed(path, "is not a regular file");
        return {json_read_status::failed, nullptr};
    }
    auto bytes = read_file(path);
    if (!bytes) {
        if (bytes.error() == ENOENT)
            return {json_read_status::absent, nullptr};
        warn_failed(path, fmt::format("cannot be read ({})", std::strerror(bytes.error())));
        return {json_read_status::failed, nullptr};
    }
    const auto* first = reinterpret_cast<const char*>(bytes->data());
    try {
        auto value = nlohmann::json::parse(first, first + bytes->size(), nullptr, true, true);
        if (max_nesting > 0 && nesting_depth(value) > max_nesting) {
            warn_failed(path, fmt::format("nests deeper than {} levels", max_nesting));
            return {json_read_status::failed, nullptr};
        }
        return {json_read_status::loaded, std::move(value), std::move(*bytes)};
    } catch (const std::exception& e) {
        // nlohmann's text says "parse error at line L, column C: ...".
        warn_failed(path, fmt::format("is not valid JSON ({})", e.what()));
        return {json_read_status::failed, nullptr};
    }
}

std::string serialise_json(const nlohmann::json& document)
{
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace gds_helper
