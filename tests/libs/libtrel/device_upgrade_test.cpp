// The group-by-group upgrade against the simulated camera: version checks,
// skipping, failures and the progress the outer sink sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware_camera/status_printer.h"
#include "firmware_camera/recording_progress.h"
#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/firmware_update/device_port_eeprom.h"
#include "libtrel/firmware_update/device_upgrade.h"
#include "simulated_camera_words.h"

namespace {

using firmware_camera::fault;
using firmware_camera::fault_action;
using firmware_camera::operation;
using firmware_camera::recording_progress;
using firmware_camera::simulated_camera;
using libtrel::eeprom_access;
using libtrel::firmware_update::DevicePortEEPROM;
using libtrel::firmware_update::product_firmware;
using libtrel::firmware_update::upgrade_device;
using libtrel::firmware_update::upload_group;
using libtrel::firmware_update::upload_status;

using libtrel_test::version_register;

// Builds a group with one upload item, the bytes 1 to 8 at the given offset. The default register
// lets two groups share one version value; passing 0 gives a group without a version register.
upload_group eeprom_group(std::string name, std::string version, std::uint32_t offset,
                          std::uint64_t version_check = version_register) {
    // Created on the first call and shared by the groups of all tests in this file, so groups in
    // one plan name the same port object.
    static const auto port = std::make_shared<DevicePortEEPROM>("eeprom");
    return {std::move(name), port, {{{1, 2, 3, 4, 5, 6, 7, 8}, offset}}, std::move(version), version_check, false};
}

// The version 17, the product id and "Cam A" come back in the stage text that the tests below
// compare word for word, so they have to change together.
product_firmware plan_of(std::vector<upload_group> groups) {
    return {17, 0x09C1, "Cam A", std::move(groups)};
}

// Looks at the first and last byte of the eight-byte payload that eeprom_group() builds. There is
// no range check: offset + 7 must lie inside the simulated EEPROM.
bool written_at(const simulated_camera& sim, std::uint32_t offset) {
    const auto eeprom = sim.eeprom_contents();
    return eeprom[offset] == 1 && eeprom[offset + 7] == 8;
}

// An empty plan succeeds with one stage text, and the empty log shows that the camera was not
// accessed.
TEST(UpgradeDevice, PlanWithoutGroupsOnlyReportsItsStage) {
    simulated_camera sim;
    recording_progress sink;
    libtrel::Camera camera{sim};
    // The extra parentheses keep the preprocessor from splitting the braced value into two macro
    // arguments at its comma.
    EXPECT_EQ(upgrade_device(camera, plan_of({}), sink), (upload_status{0, ""}));
    EXPECT_EQ(sink.texts(recording_progress::kind::stage),
              std::vector<std::string>{"Upgrade device type='Cam A' product-id=0x09C1 to version: 17"});
    EXPECT_TRUE(sim.log().empty());
}

// A version that starts with a digit is compared as a number, any other as text. Each row gets a
// fresh camera, so a write from one row cannot count for the next.
TEST(UpgradeDevice, VersionChecks) {
    struct row {
        const char* name;
        std::string version;
        std::vector<std::uint8_t> register_bytes;
        std::uint64_t version_check;
        bool skipped;
    };
    // Numbers are read from the register low byte first: 0xD2, 0x04 is 0x04D2, which is 1234.
    // 4294967297 is 2^32 + 1 and becomes 1 in 32 bits. For "rev20" the fifth register byte counts
    // too: a zero there differs from '0', so the group is written.
    const std::vector<row> rows = {
        {"equal number", "1234", {0xD2, 0x04, 0, 0}, version_register, true},
        {"other number", "1234", {0xD3, 0x04, 0, 0}, version_register, false},
        {"number up to the first non-digit", "12abc", {12, 0, 0, 0}, version_register, true},
        {"number compared in 32 bits", "4294967297", {1, 0, 0, 0}, version_register, true},
        {"equal text", "rev2", {'r', 'e', 'v', '2', 0, 0, 0, 0}, version_register, true},
        {"longer text reads a longer register", "rev20", {'r', 'e', 'v', '2', 0, 0, 0, 0}, version_register, false},
        {"text equal up to a zero", "rev20", {'r', 'e', 'v', '2', '0', 0, 0, 0}, version_register, true},
        {"other text", "rev2", {'r', 'e', 'v', '3'}, version_register, false},
        // No version register: never "up to date", even for version 0 over a
        // register that would read 0.
        {"no version register, version 0", "0", {}, 0, false},
        {"no version register, text", "abc", {}, 0, false},
    };
    for (const auto& r : rows) {
        simulated_camera sim;
        sim.poke(version_register, r.register_bytes);
        recording_progress sink;
        libtrel::Camera camera{sim};
        const auto status = upgrade_device(camera, plan_of({eeprom_group("g", r.version, 0x40, r.version_check)}), sink);
        EXPECT_EQ(status.code, 0) << r.name << ": " << status.message;
        // The write and the skip message are checked together, so a group that reports skipping
        // but still writes would fail here.
        EXPECT_EQ(written_at(sim, 0x40), !r.skipped) << r.name;
        const auto statuses = sink.texts(recording_progress::kind::status);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Skipping, up to date"), r.skipped ? 1 : 0) << r.name;
        // Progress has to end at 100 whether the group was written or skipped.
        EXPECT_EQ(sink.percents().back(), 100) << r.name;
    }
}

// An error code from the version read does not end the upgrade; the group is written as if another
// version were installed. A version read that throws is different: it ends the upgrade, as
// FailureStopsAtTheFailingGroup shows.
TEST(UpgradeDevice, FailedVersionReadMeansNotInstalled) {
    simulated_camera sim;
    sim.add_fault({operation::read_mem, version_register, 0, 0, fault_action::return_error});
    recording_progress sink;
    libtrel::Camera camera{sim};
    // Version 0 would equal the zero a failed read leaves behind.
    EXPECT_EQ(upgrade_device(camera, plan_of({eeprom_group("g", "0", 0x40)}), sink).code, 0);
    EXPECT_TRUE(written_at(sim, 0x40));
}

// Both groups check the same register, which holds 5: "one" matches and is skipped, "two" wants 6
// and is written.
TEST(UpgradeDevice, SkippedGroupStillAdvances) {
    simulated_camera sim;
    sim.poke_u32(version_register, 5);
    recording_progress sink;
    libtrel::Camera camera{sim};
    ASSERT_EQ(upgrade_device(camera, plan_of({eeprom_group("one", "5", 0x40), eeprom_group("two", "6", 0x80)}), sink)
                  .code,
              0);
    EXPECT_EQ(sink.texts(recording_progress::kind::stage),
              (std::vector<std::string>{"Upgrade device type='Cam A' product-id=0x09C1 to version: 17", "one", "two"}));
    const auto percents = sink.percents();
    ASSERT_FALSE(percents.empty());
    // The first percentage is already 50: the skipped group hands in its whole share, one of two
    // groups, in a single step.
    EXPECT_EQ(percents.front(), 50);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_FALSE(written_at(sim, 0x40));
    EXPECT_TRUE(written_at(sim, 0x80));
}

// The middle one of three groups fails. What the first group wrote stays in place, and the third
// is not started.
TEST(UpgradeDevice, FailureStopsAtTheFailingGroup) {
    struct row {
        const char* name;
        fault injected;
        std::string message;
    };
    // The two write faults sit at offset 0x80 of the EEPROM window, where only the second group
    // writes. The flipped bit shows up through the CRC comparison, while the thrown exceptions
    // pass their own text into the message.
    const std::vector<row> rows = {
        {"CRC mismatch", {operation::write_mem, eeprom_access::window_address + 0x80, 0, 1, fault_action::flip_bit},
         "Failed to upload firmware due to CRC error"},
        {"writer throws", {operation::write_mem, eeprom_access::window_address + 0x80, 0, 1, fault_action::throw_exception},
         "Failed to upload firmware due to simulated write failure"},
        {"version read throws", {operation::read_mem, version_register + 0x10, 0, 1, fault_action::throw_exception},
         "Failed to upload firmware due to simulated read failure"},
    };
    for (const auto& r : rows) {
        simulated_camera sim;
        sim.add_fault(r.injected);
        recording_progress sink;
        libtrel::Camera camera{sim};
        // The second group has a version register of its own, so the read fault hits this group
        // and leaves the version check of the first one alone.
        auto second = eeprom_group("two", "2", 0x80, version_register + 0x10);
        const auto status = upgrade_device(
            camera, plan_of({eeprom_group("one", "1", 0x40), second, eeprom_group("three", "3", 0xC0)}), sink);
        EXPECT_EQ(status, (upload_status{-5, r.message})) << r.name;
        EXPECT_TRUE(written_at(sim, 0x40)) << r.name;
        EXPECT_FALSE(written_at(sim, 0xC0)) << r.name;
        // The EEPROM has to be locked again on each of these ways out, not just after a successful
        // upload.
        EXPECT_FALSE(sim.eeprom_unlocked()) << r.name;
    }
}

// An exception from the caller's sink is turned into status -5 with its text in the message, and
// does not leave upgrade_device(). The EEPROM must not stay unlocked because of it.
TEST(UpgradeDevice, ThrowingProgressSinkEndsWithAWriteError) {
    struct throwing_sink : recording_progress {
        // Replaces only the percentage report; the other reports still go to recording_progress.
        void report_percent(std::int32_t) override { throw std::runtime_error("sink gone"); }
    };
    simulated_camera sim;
    throwing_sink sink;
    libtrel::Camera camera{sim};
    EXPECT_EQ(upgrade_device(camera, plan_of({eeprom_group("one", "1", 0x40)}), sink),
              (upload_status{-5, "Failed to upload firmware due to sink gone"}));
    EXPECT_FALSE(sim.eeprom_unlocked());
}

} // namespace
