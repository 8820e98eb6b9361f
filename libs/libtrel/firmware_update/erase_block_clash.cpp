// Sweep over the erase-block runs of all groups that write to one flash port.
#include "libtrel/firmware_update/erase_block_clash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <map>
#include <string>

#include <fmt/format.h>

#include "libtrel/firmware_update/device_port_flash.h"
#include "libtrel/firmware_update/flash_erase_blocks.h"

namespace libtrel::firmware_update {

namespace {

// A flash is the memory behind its data window and its erase register: two
// ports of the package that name the same registers (under two names, or
// with another block size) write and erase one flash.
struct flash_identity {
    std::uint64_t base_address = 0;
    std::uint64_t erase_address = 0;
    auto operator<=>(const flash_identity&) const = default;
};

// The bytes a group's run of erase blocks wipes, [first, last].
struct group_run {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::size_t group = 0;
};

std::string flash_name(const std::vector<upload_group>& groups, std::size_t earlier, std::size_t later) {
    const std::string& first = groups[earlier].port->name;
    const std::string& second = groups[later].port->name;
    if (first == second) {
        return fmt::format("flash port '{}'", first);
    }
    return fmt::format("the flash that ports '{}' and '{}' both name", first, second);
}

} // namespace

port_result check_erase_block_clashes(const std::vector<upload_group>& groups) {
    std::map<flash_identity, std::vector<group_run>> runs_by_flash;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const auto* flash = dynamic_cast<const DevicePortFlash*>(groups[index].port.get());
        if (flash == nullptr) {
            continue;
        }
        // A plan the port cannot erase (block size 0, blocks past 32 bits) is
        // refused by the port itself before it erases anything.
        const std::uint32_t block_size = flash->registers().block_size;
        const auto blocks = erase_blocks::collect(groups[index].items, block_size);
        if (!blocks) {
            continue;
        }
        auto& runs = runs_by_flash[{flash->registers().base_address, flash->registers().erase_address}];
        for (const auto& r : blocks->runs()) {
            runs.push_back({r.first, r.last + (block_size - 1), index});
        }
    }

    for (auto& [flash, runs] : runs_by_flash) {
        std::sort(runs.begin(), runs.end(), [](const group_run& a, const group_run& b) {
            return a.first != b.first ? a.first < b.first : a.group < b.group;
        });
        // The runs of one group never overlap one another, so a run that
        // starts inside the furthest-reaching run seen so far belongs to
        // another group; its first block is then in both.
        const group_run* reaching = nullptr;
        for (const auto& current : runs) {
            if (reaching != nullptr && current.first <= reaching->last) {
                const auto [earlier, later] = std::minmax(reaching->group, current.group);
                return std::unexpected(fmt::format(
                    "Upload groups '{}' and '{}' both write into erase block {:#x} of {}: erasing it for one would "
                    "wipe the other",
                    groups[earlier].name, groups[later].name, current.first, flash_name(groups, earlier, later)));
            }
            if (reaching == nullptr || current.last > reaching->last) {
                reaching = &current;
            }
        }
    }
    return {};
}

} // namespace libtrel::firmware_update
