// Fuzz target over firmware packages as a local client may send them: the
// bytes are read as an archive, as a bare manifest and as a JEDEC fuse file;
// every plan that comes out is uploaded to the simulated camera (flash,
// EEPROM, no FPGA). Any crash, sanitizer report, unbounded loop or a flash or
// EEPROM left unlocked is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/firmware_update/device_port_flash.h"
#include "libtrel/firmware_update/device_upgrade.h"
#include "libtrel/firmware_update/jedec_file.h"
#include "libtrel/firmware_update/package_archive.h"
#include "libtrel/firmware_update/package_manifest.h"

namespace {

using namespace libtrel::firmware_update;

class silent_progress : public libtrel::util::progress::IReportProgress {
public:
    void report_percent(std::int32_t percent) override {
        if (percent < 0 || percent > 100) {
            std::abort();
        }
    }
    void report_stage(std::string_view) override {}
    void report_status(std::string_view) override {}
};

// Small limits keep every input quick; the checks are the same.
package_limits small_limits() {
    package_limits limits;
    limits.max_member_bytes = 64 * 1024;
    limits.max_total_bytes = 256 * 1024;
    limits.max_members = 64;
    return limits;
}

void upload_plan(const product_firmware& plan) {
    firmware_camera::simulated_camera sim;
    sim.attach_flash(firmware_camera::flash_layout{});
    sim.set_limits(1012, 1012);
    libtrel::Camera camera{sim};
    silent_progress progress;
    // Only the first groups: a hostile plan may name many.
    product_firmware bounded = plan;
    if (bounded.groups.size() > 4) {
        bounded.groups.resize(4);
    }
    for (auto& group : bounded.groups) {
        // A tiny block size over a large item means one erase per byte; keep
        // each input fast without skipping the code.
        if (const auto* flash = dynamic_cast<const DevicePortFlash*>(group.port.get());
            flash != nullptr && flash->registers().block_size < 256) {
            group.items.resize(std::min<std::size_t>(group.items.size(), 1));
            for (auto& item : group.items) {
                item.data.resize(std::min<std::size_t>(item.data.size(), 256));
            }
        }
    }
    (void)upgrade_device(camera, bounded, progress);
    if (sim.flash_unlocked() || sim.eeprom_unlocked()) {
        std::abort();
    }
}

void read_plans(const package_files& files) {
    (void)read_package_info(files);
    for (const std::int32_t id : {0, 1, 0x9C1}) {
        if (const auto plan = read_package_for_product(files, id, small_limits())) {
            upload_plan(*plan);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes{data, size};
    if (const auto files = read_package_from_memory(bytes, small_limits())) {
        read_plans(*files);
    }
    package_files bare;
    bare.emplace("manifest.xml", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    bare.emplace("image.bin", std::vector<std::uint8_t>(64, 0xA5));
    read_plans(bare);
    const auto jedec = parse_jedec(bytes);
    if (jedec.config_data.size() % 16 != 0) {
        std::abort();
    }
    return 0;
}
