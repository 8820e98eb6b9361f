// The first member of an in-memory zip archive, read with libzip.
#include "gds_shared/zip_extract.h"

#include <memory>

#include <zip.h>

#include "gds_helper/log/log.h"
#include "gds_shared/zip_error.h"

namespace gds_shared {

namespace {

// Unpacks one zip member in memory, in steps that each return early on failure: source, archive,
// entry count, stat, size check, open, read. Until the archive is open, errors land in a local
// zip_error_t and the source is freed by hand; afterwards they are read from the archive or member
// handle, and the two owning pointers clean up on every return. The archive is discarded rather
// than closed, as nothing is written back.
struct archive_discarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using archive_ptr = std::unique_ptr<zip_t, archive_discarder>;

struct member_closer {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using member_ptr = std::unique_ptr<zip_file_t, member_closer>;

} // namespace

std::expected<std::vector<std::byte>, std::error_code> extract_zip_data(std::span<const std::byte> bytes,
                                                                       std::uint64_t size_limit)
{
    namespace level = gds_helper::log::level;
    constexpr int channel = gds_helper::log::channel::def;

    zip_error_t error;
    zip_error_init(&error);
    // The source borrows the bytes (free flag 0); they outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // The error is turned into a log line before zip_error_fini, which releases the text it may
    // hold.
    if (source == nullptr) {
        std::error_code failed = zip_error_to_error_code("failed to create source buffer", error);
        zip_error_fini(&error);
        return std::unexpected(failed);
    }
    archive_ptr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it, so it is freed only here.
        zip_source_free(source);
        std::error_code failed = zip_error_to_error_code("failed to open zip data", error);
        zip_error_fini(&error);
        return std::unexpected(failed);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // An archive with no entries gives 0 without a libzip error, so then only the context is
    // logged.
    if (count < 1)
        return std::unexpected(zip_error_to_error_code("failed to fetch file count for zip file", zip_get_error(archive.get())));
    if (count > 1)
        GDS_LOG(level::warn, channel, "More then one file found in the zip file, just using the first.");

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return std::unexpected(
            zip_error_to_error_code("failed to fetch filename for first file in zip", zip_get_error(archive.get())));
    if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr)
        GDS_LOG(level::trace, channel, "Unzipping the file '{}'  into the xml memory.", stat.name);
    // The declared size sizes the buffer: a member that claims more than a
    // document may hold is refused before anything is allocated for it.
    if (stat.size > size_limit) {
        GDS_LOG(level::error, channel, "first file in zip declares {} bytes, more than the {} allowed.",
                stat.size, size_limit);
        return std::unexpected(std::make_error_code(std::errc::protocol_error));
    }

    // Declared after `archive`, so it is destroyed first and the member closes while its archive
    // still exists.
    member_ptr member(zip_fopen_index(archive.get(), 0, 0));
    if (!member)
        return std::unexpected(zip_error_to_error_code("failed to open first file in zip", zip_get_error(archive.get())));
    std::vector<std::byte> content(static_cast<std::size_t>(stat.size));
    // An empty member skips the read and yields an empty vector, not an error.
    const zip_int64_t read = content.empty() ? 0 : zip_fread(member.get(), content.data(), content.size());
    if (read < 0)
        return std::unexpected(
            zip_error_to_error_code("failed to open first file in zip", zip_file_get_error(member.get())));
    // Fewer bytes than declared shrink the result to what was read: 100 declared and 60 read give
    // 60, without an error.
    content.resize(static_cast<std::size_t>(read));
    return content;
}

} // namespace gds_shared
