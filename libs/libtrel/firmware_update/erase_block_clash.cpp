// Sweep over the erase-block runs of all groups that write to one flash port.
#include "libtrel/firmware_update/erase_block_clash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "libtrel/firmware_update/device_port_flash.h"
#include "libtrel/firmware_update/flash_erase_blocks.h"

namespace libtrel::firmware_update {

namespace {

struct group_run {
    erase_blocks::run blocks;
    std::size_t group = 0;
};

} // namespace

port_result check_erase_block_clashes(const std::vector<upload_group>& groups) {
    std::map<const DevicePortFlash*, std::vector<group_run>> runs_by_port;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const auto* flash = dynamic_cast<const DevicePortFlash*>(groups[index].port.get());
        if (flash == nullptr) {
            continue;
        }
        // A plan the port cannot erase (block size 0, blocks past 32 bits) is
        // refused by the port itself before it erases anything.
        const auto blocks = erase_blocks::collect(groups[index].items, flash->registers().block_size);
        if (!blocks) {
            continue;
        }
        auto& runs = runs_by_port[flash];
        for (const auto& r : blocks->runs()) {
            runs.push_back({r, index});
        }
    }

    for (auto& [port, runs] : runs_by_port) {
        std::sort(runs.begin(), runs.end(), [](const group_run& a, const group_run& b) {
            return a.blocks.first != b.blocks.first ? a.blocks.first < b.blocks.first : a.group < b.group;
        });
        // The runs of one group never overlap one another, so a run that
        // starts inside the furthest-reaching run seen so far belongs to
        // another group; its first block is then in both.
        const group_run* reaching = nullptr;
        for (const auto& current : runs) {
            if (reaching != nullptr && current.blocks.first <= reaching->blocks.last) {
                const auto [earlier, later] = std::minmax(reaching->group, current.group);
                return std::unexpected(fmt::format(
                    "Upload groups '{}' and '{}' both write into erase block {:#x} of flash port '{}': erasing it "
                    "for one would wipe the other",
                    groups[earlier].name, groups[later].name, current.blocks.first, port->name));
            }
            if (reaching == nullptr || current.blocks.last > reaching->blocks.last) {
                reaching = &current;
            }
        }
    }
    return {};
}

} // namespace libtrel::firmware_update
