// Fetching one GenICam file a camera lists in its manifest: from the document
// cache when it holds a good copy, else read from the camera (unpacked when
// the camera stores a zip) and put into the cache for the next time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>
#include <vector>

#include "u3v_device/manifest_entry.h"

namespace gds_service {
class genicam_document_cache;
}

namespace u3vdrv {

class u3v_device_interface;

/// The largest file read from a camera: the register window a served
/// document may occupy. A manifest entry that claims more is refused with
/// errc::not_enough_memory before anything is allocated for it.
inline constexpr std::uint64_t max_genicam_file_size = std::uint64_t{64} << 20;

/// The file of manifest entry `index` of a camera of model `model_name`:
/// cached bytes when `cache` has a good copy (the camera is not read), else
/// the camera's bytes, unpacked when the entry is a zip file. A failed read
/// returns the device's error; damaged zip data errc::protocol_error.
std::expected<std::vector<std::byte>, std::error_code> fetch_genicam_file(
    u3v_device_interface& device, const impl::manifest_entry& entry, std::uint64_t index, std::string_view model_name,
    const gds_service::genicam_document_cache& cache);

/// Drops the cached copy of that file (one that turned out unusable), so
/// that the next fetch reads the camera again.
void remove_cached_genicam_file(const impl::manifest_entry& entry, std::uint64_t index, std::string_view model_name,
                                const gds_service::genicam_document_cache& cache);

} // namespace u3vdrv
