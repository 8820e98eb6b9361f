// Flash upload: check, erase the touched blocks, write and verify.
#include "libtrel/firmware_update/device_port_flash.h"

#include <chrono>
#include <exception>

#include "libtrel/camera.h"
#include "libtrel/firmware_update/flash_controller.h"
#include "libtrel/firmware_update/flash_erase_blocks.h"
#include "libtrel/firmware_update/relock_guard.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/util/progress/map_percentage_progress.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::firmware_update {

namespace {
// A camera may reject register writes while an erase runs; it is given this
// long before the sequence goes on (the CRC check finds an erase that failed).
constexpr std::chrono::milliseconds erase_settle_time{1000};
} // namespace

// The register set is kept by value, so the port does not depend on the caller's configuration
// object. The wait is passed in, which lets a caller replace the real pause after a rejected
// erase.
DevicePortFlash::DevicePortFlash(std::string port_name, const flash_port_configuration& registers,
                                 wait_function wait)
    : IDevicePort(std::move(port_name)), registers_(registers), wait_(std::move(wait)) {}

// Turns standard exceptions from the checks, the erase and the writes into a failure result, so
// callers have one error path.
port_result DevicePortFlash::upload(Camera& camera, const std::vector<UploadItem>& items,
                                    util::progress::IReportProgress& progress) {
    try {
        return upload_checked(camera, items, progress);
    } catch (const std::exception& e) {
        return std::unexpected(std::string{e.what()});
    }
}

// All blocks are erased before the first item is written. Erasing item by item would wipe data
// already written whenever two items share a block.
port_result DevicePortFlash::upload_checked(Camera& camera, const std::vector<UploadItem>& items,
                                            util::progress::IReportProgress& progress) {
    // Everything that can be refused is refused before the first erase.
    if (auto valid = check_items(camera.gencp().max_write_mem(), items); !valid) {
        return valid;
    }
    // Items are reduced to distinct blocks: with a block size of 65536, items of 256 bytes at 0x0
    // and 0x8000 both lie in block 0, which is erased once.
    const auto blocks = erase_blocks::collect(items, registers_.block_size);
    if (!blocks) {
        return std::unexpected(blocks.error());
    }

    flash_controller controller{camera.gencp(), registers_};
    {
        // Erasing fills the first third of the caller's progress and writing the rest, so half the
        // blocks erased shows as about 16 percent.
        util::progress::MapPercentageProgress erase_range{progress, 0, 33};
        util::progress::ReportItemProgress erase_progress{erase_range, static_cast<std::int64_t>(blocks->count())};
        erase_progress.report_status("Erase Flash");
        blocks->for_each([&](std::uint32_t block) {
            // Each block gets its own unlock and lock, and the guard exists before the unlock so
            // that an exception cannot skip the relock.
            relock_guard relock{[&controller] { controller.lock(); }};
            controller.unlock();
            // Only the erase write is covered here. An exception from unlock is not swallowed; it
            // leaves the loop and upload reports it.
            try {
                controller.erase(block);
            } catch (const std::exception&) {
                wait_(erase_settle_time);
            }
            relock.finish();
            erase_progress.advance(1);
            return true;
        });
    }

    util::progress::MapPercentageProgress write_range{progress, 33, 100};
    util::progress::ReportItemProgress write_progress{write_range, static_cast<std::int64_t>(items.size())};
    for (const auto& item : items) {
        // write_block unlocks and locks by itself, so nothing is held open between items. If it
        // fails, the blocks of the items after it stay erased until another upload writes them.
        if (auto written = controller.write_block(item.offset, item.data, write_progress); !written) {
            return written;
        }
        write_progress.advance(1);
    }
    return {};
}

} // namespace libtrel::firmware_update
