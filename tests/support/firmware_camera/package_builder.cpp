// In-memory archives through libarchive's writer.
#include "firmware_camera/package_builder.h"

#include <archive.h>
#include <archive_entry.h>

namespace firmware_camera {

namespace {

// Collects everything libarchive emits in one byte vector, so an archive is built without touching
// disk. make_package hands that vector to the writer as client data, and this callback appends
// each chunk and returns the full length, which tells libarchive that all of it was consumed.
// Members are written in table order, each as a header followed by its data.
la_ssize_t append(archive*, void* target, const void* buffer, size_t length) {
    auto& bytes = *static_cast<std::vector<std::uint8_t>*>(target);
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), begin, begin + length);
    return static_cast<la_ssize_t>(length);
}

} // namespace

package_member text_member(std::string path, const std::string& text) {
    return {std::move(path), {text.begin(), text.end()}, false};
}

std::vector<std::uint8_t> make_package(archive_format format, const std::vector<package_member>& members) {
    std::vector<std::uint8_t> bytes;
    archive* writer = archive_write_new();
    if (format == archive_format::seven_zip) {
        archive_write_set_format_7zip(writer);
    } else {
        archive_write_set_format_zip(writer);
        if (format == archive_format::zip_stored) {
            // The option addresses the zip format by name, so the format has to be set first.
            archive_write_set_options(writer, "zip:compression=store");
        }
    }
    // No padding of the last block: the archive ends where its data ends.
    archive_write_set_bytes_in_last_block(writer, 1);
    if (archive_write_open2(writer, &bytes, nullptr, append, nullptr, nullptr) != ARCHIVE_OK) {
        archive_write_free(writer);
        return {};
    }
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.path.c_str());
        archive_entry_set_filetype(entry, member.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, member.directory ? 0755 : 0644);
        // The size is set before the header is written; directories count as 0 and their data is
        // ignored.
        archive_entry_set_size(entry, member.directory ? 0 : static_cast<la_int64_t>(member.data.size()));
        archive_write_header(writer, entry);
        if (!member.directory && !member.data.empty()) {
            archive_write_data(writer, member.data.data(), member.data.size());
        }
        archive_entry_free(entry);
    }
    // Closing still emits the archive's end records through append, so bytes is complete only
    // afterwards.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

} // namespace firmware_camera
