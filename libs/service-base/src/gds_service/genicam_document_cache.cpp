// Naming, checking, loading and storing cached GenICam files.
#include "gds_service/genicam_document_cache.h"

#include <algorithm>

#include <fmt/format.h>

#include "gds_helper/error_code_format.h"
#include "gds_helper/file_io.h"
#include "gds_helper/file_name.h"
#include "gds_helper/file_replace.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/sha1.h"

namespace gds_service {

namespace {

namespace level = gds_helper::log::level;
constexpr int channel = gds_helper::log::channel::def;

bool is_zero(const genicam_file_hash& hash)
{
    return std::all_of(hash.begin(), hash.end(), [](std::uint8_t byte) { return byte == 0; });
}

// An unpacked description must be a whole GenICam document: it starts with
// markup and ends with the closing tag of its root, RegisterDescription. This
// catches empty, cut-short and foreign files at the cost of looking at both
// ends; a full parse at every cache hit would cost more than the rest of
// the fetch together.
bool is_whole_description(std::span<const std::byte> content)
{
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    constexpr std::string_view blanks = " \t\r\n";
    // Some cameras pad their files with zero bytes.
    constexpr std::string_view trailing_blanks(" \t\r\n\0", 5);
    constexpr std::string_view closing_tag = "</RegisterDescription>";
    const std::string_view body = text.starts_with(bom) ? text.substr(bom.size()) : text;
    const std::size_t first = body.find_first_not_of(blanks);
    const std::size_t last = body.find_last_not_of(trailing_blanks);
    if (first == std::string_view::npos || body[first] != '<')
        return false;
    return body.substr(0, last + 1).ends_with(closing_tag);
}

// Whether `content` is what the camera reported for the entry. A camera's
// hash and size describe the file as it stores it, so an unpacked zip member
// can only be checked for being a document at all.
bool matches_entry(const genicam_cache_entry& entry, std::span<const std::byte> content)
{
    if (entry.unzipped)
        return is_whole_description(content);
    if (is_zero(entry.hash))
        return content.size() == entry.file_size;
    gds_helper::sha1 hasher;
    hasher.update(content.data(), content.size());
    return hasher.finalize() == entry.hash;
}

void remove_file(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::filesystem::path make_directory(const std::filesystem::path& base_dir)
{
    if (base_dir.empty())
        return {};
    std::filesystem::path directory = base_dir / "genicam-cache";
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    // create_directories may succeed without creating anything when a file
    // of that name is in the way.
    std::error_code unused;
    if (!failed && !std::filesystem::is_directory(directory, unused))
        failed = std::make_error_code(std::errc::not_a_directory);
    if (failed) {
        GDS_LOG_LIMITED(level::warn, channel,
                        "Failed to generate genicam cache directory at {} due to {}.", directory.string(),
                        failed);
        return {};
    }
    GDS_LOG(level::trace, channel, "Successfully created/opened GenICam filesystem cache directory at '{}'.",
            directory.string());
    return directory;
}

} // namespace

std::string make_genicam_cache_file_name(std::string_view key, std::uint64_t file_size, const genicam_file_hash& hash)
{
    return gds_helper::make_valid_filename(
        fmt::format("gfs_{}_{}_{}.xml", key, file_size, gds_helper::to_hex_string(hash)), '_');
}

genicam_document_cache::genicam_document_cache(const std::filesystem::path& base_dir)
    : directory_(make_directory(base_dir))
{
}

std::vector<std::byte> genicam_document_cache::fetch_cached_genicam_document_blob(const genicam_cache_entry& entry) const
{
    if (directory_.empty())
        return {};
    const std::filesystem::path path =
        directory_ / make_genicam_cache_file_name(entry.key, entry.file_size, entry.hash);

    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(path, missing);
    if (missing) {
        GDS_LOG(level::trace, channel, "Failed to open genicam cache file {}.", path.string());
        return {};
    }
    // Checked before reading, so a damaged file never sizes an allocation.
    std::expected<std::vector<std::byte>, int> content = std::unexpected(EFBIG);
    if (size <= max_file_size)
        content = gds_helper::read_file(path);
    if (!content || content->empty()) {
        GDS_LOG_LIMITED(level::warn, channel, "Failed to read data from genicam cache file {}.", path.string());
        remove_file(path);
        return {};
    }
    if (!matches_entry(entry, *content)) {
        GDS_LOG_LIMITED(level::warn, channel,
                        "GenICam cache file {} does not match its manifest entry; it is read again.",
                        path.string());
        remove_file(path);
        return {};
    }
    return std::move(*content);
}

void genicam_document_cache::remove_cached_genicam_document(const genicam_cache_entry& entry) const
{
    if (!directory_.empty())
        remove_file(directory_ / make_genicam_cache_file_name(entry.key, entry.file_size, entry.hash));
}

bool genicam_document_cache::store_genicam_document_to_cache(const genicam_cache_entry& entry,
                                                            std::span<const std::byte> content) const
{
    if (directory_.empty())
        return false;
    const std::filesystem::path path =
        directory_ / make_genicam_cache_file_name(entry.key, entry.file_size, entry.hash);
    if (content.empty()) {
        GDS_LOG_LIMITED(level::warn, channel, "Failed to write GenICam cache file '{}'.", path.string());
        return false;
    }
    // A file that would be refused on use is not written, so a camera whose
    // manifest misdescribes its file is read each time instead of the cache
    // being rewritten each time.
    if (!matches_entry(entry, content)) {
        GDS_LOG_LIMITED(level::warn, channel, "GenICam file for '{}' does not match its manifest entry; not cached.",
                        entry.key);
        return false;
    }
    const std::error_code failed = gds_helper::replace_file_contents(
        path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    if (failed) {
        GDS_LOG_LIMITED(level::warn, channel, "Failed to write GenICam cache file '{}'.", path.string());
        return false;
    }
    GDS_LOG(level::trace, channel, "Successful write of GenICam cache file '{}'.", path.string());
    return true;
}

} // namespace gds_service
