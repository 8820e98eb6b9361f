// Archive listing through libarchive, bounded by the package limits.
#include "libtrel/firmware_update/package_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <fmt/format.h>

namespace libtrel::firmware_update {

namespace {

// Unpacks a 7-Zip or zip package into a map from member path to bytes, from memory or from a file.
// Both ways open a libarchive reader and share one loop over the entries, which passes each member
// the room still left under the limits. Inside, an empty string means success and any other text
// is the error; the two read_package functions reduce this to a pointer that is null on failure.
// The reader must stay open until the loop has ended, since libarchive delivers the data piece by
// piece.
constexpr std::size_t file_block_size = 10240;
constexpr std::size_t read_chunk = 64 * 1024;

// Owns the libarchive handle and frees it on every return path. Copying is disabled because two
// owners would free it twice. The handle may be null when allocation failed, so users test it
// before opening.
struct archive_reader {
    archive_reader() : handle(archive_read_new()) {
        if (handle != nullptr) {
            archive_read_support_format_7zip(handle);
            archive_read_support_format_zip_streamable(handle);
            archive_read_support_format_zip_seekable(handle);
        }
    }
    ~archive_reader() {
        if (handle != nullptr) {
            archive_read_close(handle);
            archive_read_free(handle);
        }
    }
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;

    archive* handle;
};

std::string error_text(archive* reader) {
    const char* text = archive_error_string(reader);
    // libarchive may have no message, and building a std::string from a null pointer is undefined.
    return text != nullptr ? text : "unknown error";
}

// Reads the current entry's data, never more than `room` bytes.
std::string read_member(archive* reader, const std::string& path, archive_entry* entry, std::size_t room,
                        std::vector<std::uint8_t>& data) {
    // Zip entries written as a stream can lack a size in their header; for these just the running
    // check in the loop applies.
    const bool size_known = archive_entry_size_is_set(entry) != 0;
    const auto announced = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (size_known) {
        // Tested before the reserve, so a huge size in the header causes no allocation.
        if (announced > room) {
            return fmt::format("member '{}' of {} bytes exceeds the package limits", path, announced);
        }
        // Room for the padding to whole words, so the plan can pad in place.
        data.reserve(static_cast<std::size_t>((announced + 3) / 4 * 4));
    }
    std::vector<std::uint8_t> chunk(read_chunk);
    for (;;) {
        const auto got = archive_read_data(reader, chunk.data(), chunk.size());
        if (got < 0) {
            return fmt::format("reading member '{}' failed with: {}", path, error_text(reader));
        }
        if (got == 0) {
            break;
        }
        // data.size() stays at or below room, so the subtraction cannot wrap, and the chunk is
        // refused before it is stored.
        if (static_cast<std::size_t>(got) > room - data.size()) {
            return fmt::format("member '{}' exceeds the package limits", path);
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    // A member that ends early is an error here rather than a shortened file in the package.
    if (size_known && data.size() != announced) {
        return fmt::format("member '{}' holds {} bytes instead of the announced {}", path, data.size(), announced);
    }
    return {};
}

} // namespace

std::string read_archive_members(archive* reader, package_files& files, const package_limits& limits) {
    std::size_t total = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(reader, &entry);
        if (result == ARCHIVE_EOF) {
            return {};
        }
        // Warnings from libarchive count as failures too.
        if (result != ARCHIVE_OK) {
            return fmt::format("archive_read_next_header() failed with: {}", error_text(reader));
        }
        // Skipped entries, such as duplicates, count as well, which bounds the loop for any
        // archive.
        if (++entries > limits.max_members) {
            return fmt::format("the package holds more than {} members", limits.max_members);
        }
        const char* path = archive_entry_pathname(entry);
        if (path == nullptr || archive_entry_size(entry) < 0) {
            continue;
        }
        // The duplicate's data is not read and does not use up the total; the next header call
        // passes over it.
        if (files.contains(path)) {
            continue; // the first entry of a path stays
        }
        std::vector<std::uint8_t> data;
        // With limits of 100 per member and 150 in total, and 120 already read, 30 bytes remain.
        // As no member exceeds its room, total stays within the limit and the subtraction cannot
        // wrap.
        const auto room = std::min(limits.max_member_bytes, limits.max_total_bytes - total);
        if (auto failure = read_member(reader, path, entry, room, data); !failure.empty()) {
            return failure;
        }
        total += data.size();
        files.emplace(path, std::move(data));
    }
}

std::string open_package_memory(std::span<const std::uint8_t> bytes, package_files& files,
                                const package_limits& limits) {
    archive_reader reader;
    if (reader.handle == nullptr) {
        return "archive_read_open_memory() failed with: out of memory";
    }
    // libarchive reads straight from this buffer, so it has to stay valid until the members have
    // been read.
    if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fmt::format("archive_read_open_memory() failed with: {}", error_text(reader.handle));
    }
    return read_archive_members(reader.handle, files, limits);
}

std::string open_package_file(const std::string& path, package_files& files, const package_limits& limits) {
    archive_reader reader;
    if (reader.handle == nullptr) {
        return "archive_read_open_filename() failed with: out of memory";
    }
    if (archive_read_open_filename(reader.handle, path.c_str(), file_block_size) != ARCHIVE_OK) {
        return fmt::format("archive_read_open_filename() failed with: {}", error_text(reader.handle));
    }
    return read_archive_members(reader.handle, files, limits);
}

std::unique_ptr<package_files> read_package_from_memory(std::span<const std::uint8_t> bytes,
                                                        const package_limits& limits) {
    auto files = std::make_unique<package_files>();
    // A readable archive without any usable member is treated like a failure, and the error text
    // is dropped. Members read before an error are discarded with the map.
    if (!open_package_memory(bytes, *files, limits).empty() || files->empty()) {
        return nullptr;
    }
    return files;
}

std::unique_ptr<package_files> read_package_from_file(const std::string& path, const package_limits& limits) {
    auto files = std::make_unique<package_files>();
    if (!open_package_file(path, *files, limits).empty() || files->empty()) {
        return nullptr;
    }
    return files;
}

std::vector<std::uint8_t> find_package_file(const package_files& files, const std::string& path) {
    const auto found = files.find(path);
    // Returns a copy. A missing path and an empty member both give an empty vector, so callers
    // that must tell them apart have to search the map.
    return found == files.end() ? std::vector<std::uint8_t>{} : found->second;
}

} // namespace libtrel::firmware_update
