// EEPROM upload: check the group, then write and verify item by item.
#include "libtrel/firmware_update/device_port_eeprom.h"

#include <exception>

#include "libtrel/camera.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::firmware_update {

namespace {
std::size_t padded_size(const UploadItem& item) { return (item.data.size() + 3) / 4 * 4; }
} // namespace

DevicePortEEPROM::DevicePortEEPROM(std::string port_name, std::uint32_t unlock_value)
    : IDevicePort(std::move(port_name)), unlock_value_(unlock_value) {}

port_result DevicePortEEPROM::upload(Camera& camera, const std::vector<UploadItem>& items,
                                     util::progress::IReportProgress& progress) {
    try {
        // Everything that can be refused is refused before the first write;
        // items are checked at their padded length.
        for (const auto& item : items) {
            if (auto usable = check_write_range(camera.gencp().max_write_mem(), item.offset, padded_size(item));
                !usable) {
                return usable;
            }
        }
        util::progress::ReportItemProgress item_progress{progress, static_cast<std::int64_t>(items.size())};
        for (const auto& item : items) {
            // The package reader pads every item already; only an unpadded one is copied.
            std::vector<std::uint8_t> padded;
            std::span<const std::uint8_t> bytes = item.data;
            if (bytes.size() != padded_size(item)) {
                padded.assign(item.data.begin(), item.data.end());
                padded.resize(padded_size(item), 0);
                bytes = padded;
            }
            if (auto written = camera.eeprom().write_block(item.offset, bytes, item_progress, unlock_value_);
                !written) {
                return written;
            }
            item_progress.advance(1);
        }
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string{e.what()});
    }
}

} // namespace libtrel::firmware_update
