// Fuzz target over a camera's GenICam file as the service fetches it: one
// manifest entry (where the file lies, its size and format) and the bytes
// the camera's memory holds there, unpacked when the entry says zip.
//
// Input: the 64-byte manifest entry, then the camera's file bytes. The
// camera answers every read with those bytes (zero after their end). A
// crash, a sanitizer report or a result larger than the limit is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "gds_service/genicam_document_cache.h"
#include "u3v_device/genicam_file_fetch.h"
#include "u3v_device/manifest_entry.h"
#include "u3v_device/u3v_device_interface.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"

namespace {

class file_memory final : public u3vdrv::u3v_device_interface {
public:
    explicit file_memory(std::span<const std::uint8_t> file) : file_(file) {}
    std::string_view get_log_id() const override { return "fuzz"; }
    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        const std::size_t copied = std::min(destination.size(), file_.size());
        if (copied > 0)
            std::memcpy(destination.data(), file_.data(), copied);
        std::fill(destination.begin() + static_cast<std::ptrdiff_t>(copied), destination.end(), std::uint8_t{0});
        return destination.size();
    }
    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t, std::span<const std::uint8_t>,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }

private:
    std::span<const std::uint8_t> file_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    // No cache folder: caching is off and every fetch reads the camera.
    static const gds_service::genicam_document_cache no_cache{std::filesystem::path{}};
    using u3vdrv::impl::manifest_entry;
    if (size < manifest_entry::size)
        return 0;
    auto entry = manifest_entry::parse(std::span<const std::uint8_t, manifest_entry::size>(data, manifest_entry::size));
    const std::span<const std::uint8_t> file(data + manifest_entry::size, size - manifest_entry::size);
    // Sizes up to the limit are all read alike; a large one only makes every
    // input slow, so it shrinks to what the input holds (larger ones stay to
    // be refused).
    if (entry.file_size > (std::uint64_t{1} << 20) && entry.file_size <= u3vdrv::max_genicam_file_size)
        entry.file_size = file.size();
    file_memory camera(file);
    const auto fetched = u3vdrv::fetch_genicam_file(camera, entry, 0, "fuzz", no_cache);
    if (fetched && fetched->size() > u3vdrv::max_genicam_file_size)
        std::abort();
    return 0;
}
