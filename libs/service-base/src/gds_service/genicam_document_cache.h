// The on-disk cache of the GenICam files that cameras carry: reading a file
// of several hundred kilobytes over the control channel is slow, so every
// file read from a camera is kept in the folder "genicam-cache" below the
// service's cache directory, shared by all cameras of one model and kept
// across restarts. A file is named after the camera model, the manifest
// index and the size and SHA-1 the camera reports, so new firmware that
// changes the file gets a new name.
//
// A cached file is checked on every use against what the camera reported
// (its SHA-1 when the manifest gives one, else its size; an unpacked zip
// member, which neither describes, must be a whole GenICam document from its
// first markup to its closing root tag); a file that fails is deleted and the
// caller reads the camera again. A document that passes but does not parse
// is removed by whoever parses it, so that the next fetch reads the camera. Files
// are written to a temporary file, synced and renamed, so a reader never
// sees a half-written one.
//
// Thread safety: every member is const and may run on any thread; two
// cameras of one model storing the same file at once both succeed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gds_service {

using genicam_file_hash = std::array<std::uint8_t, 20>;

/// What names and checks one cached file: the cache key ("<model> idx=<n>"),
/// the size and hash the camera reports for the file it stores, and whether
/// the cached content is that file unpacked (the camera stores a zip).
struct genicam_cache_entry {
    std::string_view key;
    std::uint64_t file_size = 0;
    genicam_file_hash hash{};
    bool unzipped = false;
};

/// "gfs_<key>_<size>_<40 hex digits>.xml", made safe as a file name: control
/// bytes, bytes above 0x7F and "/" become "_".
std::string make_genicam_cache_file_name(std::string_view key, std::uint64_t file_size, const genicam_file_hash& hash);

class genicam_document_cache {
public:
    /// The largest cached file used: the register window a served document
    /// may occupy. Larger files are treated as damaged.
    static constexpr std::uint64_t max_file_size = std::uint64_t{64} << 20;

    /// Sets up `base_dir`/genicam-cache, creating missing folders. An empty
    /// base, or a folder that cannot be created (logged once, here), turns
    /// caching off for the life of the object.
    explicit genicam_document_cache(const std::filesystem::path& base_dir);

    /// The cache folder; empty when caching is off.
    const std::filesystem::path& directory() const noexcept { return directory_; }

    /// The cached content, or nothing when there is no usable file.
    std::vector<std::byte> fetch_cached_genicam_document_blob(const genicam_cache_entry& entry) const;
    /// Deletes the cached file, for a document that did not parse.
    void remove_cached_genicam_document(const genicam_cache_entry& entry) const;
    /// Stores `content` unless it would fail the check on use; true when written.
    bool store_genicam_document_to_cache(const genicam_cache_entry& entry, std::span<const std::byte> content) const;

private:
    std::filesystem::path directory_;
};

} // namespace gds_service
