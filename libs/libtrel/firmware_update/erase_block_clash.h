// Upload groups that write to the same flash must not share an erase block:
// each group erases the blocks it touches before writing, so the later group
// would wipe what the earlier one wrote (or what a skipped, up-to-date group
// holds on the camera). Checked when the package is read, before anything on
// the camera changes.
#pragma once

#include <vector>

#include "libtrel/firmware_update/port_result.h"
#include "libtrel/firmware_update/product_firmware.h"

namespace libtrel::firmware_update {

// Fails, naming both groups (in package order), the block and the port, when
// two groups of the plan touch one erase block of the same flash. A flash is
// known by its data window and erase register, not by the port's name: two
// ports that name the same registers are one flash.
port_result check_erase_block_clashes(const std::vector<upload_group>& groups);

} // namespace libtrel::firmware_update
