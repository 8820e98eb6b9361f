// Group-by-group upgrade with version checks.
#include "libtrel/firmware_update/device_upgrade.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "libtrel/camera.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::firmware_update {

namespace {

// Gives all failures of upgrade_device one code and one wording: "CRC error" becomes "Failed to
// upload firmware due to CRC error".
upload_status write_failure(std::string_view reason) {
    return {status_write_error, fmt::format("Failed to upload firmware due to {}", reason)};
}

bool numeric_version_installed(Camera& camera, const upload_group& group) {
    // Base 10 up to the first non-digit ("12abc" is 12), compared in 32 bits.
    long wanted = 0;
    const auto* first = group.version.data();
    // Text without leading digits or a number too large for long sets ec, and the group then
    // counts as not installed and is uploaded.
    const auto parsed = std::from_chars(first, first + group.version.size(), wanted, 10);
    if (parsed.ec != std::errc{}) {
        return false;
    }
    std::array<std::uint8_t, 4> bytes{};
    // A true result from read_mem means the read failed.
    if (camera.gencp().read_mem(group.version_check_register, bytes)) {
        return false;
    }
    // The register is read least significant byte first whatever the host's byte order: bytes 01
    // 02 00 00 give 513. Widening before the shift keeps the top byte out of the sign bit of int.
    const auto installed = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    return installed == static_cast<std::uint32_t>(wanted);
}

bool text_version_installed(Camera& camera, const upload_group& group) {
    // The text's length rounded to whole words ("rev2" reads 4 bytes, "rev20" 8).
    const auto length = static_cast<std::uint16_t>((group.version.size() + 3) & ~std::size_t{3});
    std::vector<std::uint8_t> bytes(length, 0);
    if (camera.gencp().read_mem(group.version_check_register, bytes)) {
        return false;
    }
    // The text ends at the first zero byte or, failing that, at the end of the buffer. "rev20"
    // thus matches eight bytes padded with zeros, while "rev2" fills its four bytes and needs no
    // terminator.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string_view{reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())} ==
           group.version;
}

} // namespace

bool is_group_installed(Camera& camera, const upload_group& group) {
    if (group.version_check_register == 0) {
        return false;
    }
    // The first character picks the comparison: "12" is compared as a number, "v12" as text. An
    // empty version takes the text path.
    const bool numeric = !group.version.empty() && group.version.front() >= '0' && group.version.front() <= '9';
    return numeric ? numeric_version_installed(camera, group) : text_version_installed(camera, group);
}

// Each group's version is checked just before its turn, so a repeated run passes over groups whose
// registers already report the wanted version.
upload_status upgrade_device(Camera& camera, const product_firmware& plan, util::progress::IReportProgress& progress) {
    try {
        progress.report_stage(fmt::format("Upgrade device type='{}' product-id=0x{:04X} to version: {}",
                                          plan.description, plan.product_id, plan.firmware_version));
        util::progress::ReportItemProgress group_progress{progress, static_cast<std::int64_t>(plan.groups.size())};
        for (const auto& group : plan.groups) {
            group_progress.report_stage(group.name);
            // Tested ahead of the version check, so a group without a port fails the upgrade even
            // if the camera is up to date.
            if (!group.port) {
                return write_failure("an upload group without a device port");
            }
            if (is_group_installed(camera, group)) {
                group_progress.report_status("Skipping, up to date");
            } else if (auto written = group.port->upload(camera, group.items, group_progress); !written) {
                return write_failure(written.error());
            }
            // Skipped groups count as well, so progress still reaches the full number of groups.
            group_progress.advance(1);
        }
        return {};
    } catch (const std::exception& e) {
        return write_failure(e.what());
    }
}

} // namespace libtrel::firmware_update
