// EEPROM upload: check the group, then write and verify item by item.
#include "libtrel/firmware_update/device_port_eeprom.h"

#include <exception>

#include "libtrel/camera.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::firmware_update {

DevicePortEEPROM::DevicePortEEPROM(std::string port_name, std::uint32_t unlock_value)
    : IDevicePort(std::move(port_name)), unlock_value_(unlock_value) {}

port_result DevicePortEEPROM::upload(Camera& camera, const std::vector<UploadItem>& items,
                                     util::progress::IReportProgress& progress) {
    try {
        std::vector<UploadItem> padded = items;
        for (auto& item : padded) {
            item.data.resize((item.data.size() + 3) / 4 * 4, 0);
        }
        // Everything that can be refused is refused before the first write.
        if (auto valid = check_items(camera.gencp().max_write_mem(), padded); !valid) {
            return valid;
        }
        util::progress::ReportItemProgress item_progress{progress, static_cast<std::int64_t>(padded.size())};
        for (const auto& item : padded) {
            if (auto written = camera.eeprom().write_block(item.offset, item.data, item_progress, unlock_value_);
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
