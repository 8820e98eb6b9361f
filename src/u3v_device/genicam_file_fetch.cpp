// One manifest file, from the document cache or from the camera.
#include "u3v_device/genicam_file_fetch.h"

#include <fmt/format.h>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/genicam_document_cache.h"
#include "gds_shared/zip_extract.h"
#include "u3v_device/u3v_device_interface.h"

namespace u3vdrv {

namespace {

// Bits 10 to 15 of the manifest's file format word.
constexpr std::uint32_t zip_file_format = 1;

// Entry 2 of model "X" gets the key "X idx=2". Fetching and removing must build the key the same
// way, or a removal would miss the stored file.
std::string cache_key(std::string_view model_name, std::uint64_t index)
{
    return fmt::format("{} idx={}", model_name, index);
}

// The unzipped flag describes the cached form: it is true when the camera holds a zip, and
// fetch_genicam_file also uses it to decide whether to unpack.
gds_service::genicam_cache_entry cache_entry(const impl::manifest_entry& entry, std::string_view key)
{
    return {
        .key = key,
        .file_size = entry.file_size,
        .hash = entry.sha1_hash,
        .unzipped = entry.file_format() == zip_file_format,
    };
}

} // namespace

void remove_cached_genicam_file(const impl::manifest_entry& entry, std::uint64_t index, std::string_view model_name,
                                const gds_service::genicam_document_cache& cache)
{
    // A named local, so the string outlives the entry built from it.
    const std::string key = cache_key(model_name, index);
    cache.remove_cached_genicam_document(cache_entry(entry, key));
}

std::expected<std::vector<std::byte>, std::error_code> fetch_genicam_file(
    u3v_device_interface& device, const impl::manifest_entry& entry, std::uint64_t index, std::string_view model_name,
    const gds_service::genicam_document_cache& cache)
{
    namespace level = gds_helper::log::level;
    constexpr int channel = gds_helper::log::channel::def;

    const std::string key = cache_key(model_name, index);
    const gds_service::genicam_cache_entry cached_entry = cache_entry(entry, key);
    // An empty result counts as a miss and leads to a camera read.
    if (std::vector<std::byte> cached = cache.fetch_cached_genicam_document_blob(cached_entry); !cached.empty()) {
        GDS_LOG(level::trace, channel, "{} Successful load of cached GenICam file.", device.get_log_id());
        return cached;
    }

    // The size comes from the camera: it must not size an allocation unchecked.
    if (entry.file_size > max_genicam_file_size) {
        GDS_LOG_LIMITED(level::error, channel,
                        "{} manifest entry#{} declares {} bytes, more than the {} a document may hold.",
                        device.get_log_id(), index, entry.file_size, max_genicam_file_size);
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    // The check above bounds this to 64 MiB, 67108864 bytes.
    std::vector<std::byte> file(static_cast<std::size_t>(entry.file_size));
    const auto read = device.read_mem(
        entry.register_address, std::span(reinterpret_cast<std::uint8_t*>(file.data()), file.size()),
        mem_access_flags::none, 0);
    if (!read)
        return std::unexpected(read.error());
    // A short read shrinks the file to the bytes that arrived. The min keeps a larger reported
    // count from growing it with zero bytes.
    file.resize(std::min(*read, file.size()));

    // Unpacking follows the resize, so the extractor sees only bytes that were read. A failure
    // returns before the store, which keeps damaged data out of the cache.
    if (cached_entry.unzipped) {
        auto unzipped = gds_shared::extract_zip_data(file);
        if (!unzipped)
            return std::unexpected(unzipped.error());
        file = std::move(*unzipped);
    }
    // Stores the unpacked bytes, so a later hit needs no extraction. The entry's file_size is
    // still the manifest's size, which for a zip can differ from file.size().
    cache.store_genicam_document_to_cache(cached_entry, file);
    return file;
}

} // namespace u3vdrv
