// FPGA port against the simulated camera's MachXO model on its I2C bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "firmware_camera/fake_clock.h"
#include "firmware_camera/jedec_writer.h"
#include "firmware_camera/machxo_model.h"
#include "firmware_camera/package_builder.h"
#include "firmware_camera/status_printer.h"
#include "firmware_camera/recording_progress.h"
#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/firmware_update/device_port_i2c_machxo3.h"
#include "libtrel/firmware_update/device_upgrade.h"
#include "libtrel/firmware_update/package_archive.h"
#include "libtrel/firmware_update/package_manifest.h"
#include "libtrel/firmware_update/wait_function.h"

namespace {

using firmware_camera::fake_clock;
using firmware_camera::jedec_config_data;
using firmware_camera::jedec_layout;
using firmware_camera::machxo_model;
using firmware_camera::make_jedec;
using firmware_camera::operation;
using firmware_camera::recording_progress;
using firmware_camera::simulated_camera;
using libtrel::firmware_update::DevicePortI2CMachXO3;
using libtrel::firmware_update::UploadItem;

// The port recognises the chip by these four bytes. IDCODE, page count and JEDEC layout of a test
// belong together: 575 pages with the first, 2175 with the second.
constexpr std::array<std::uint8_t, 4> idcode_256{0x01, 0x2B, 0x00, 0x43};
constexpr std::array<std::uint8_t, 4> idcode_1200{0x01, 0x2B, 0xA0, 0x43};

// Has one configuration row for each of the larger chip's 2175 pages. The user rows are in the
// file too, but the programming test still expects exactly 2175 programmed pages.
jedec_layout layout_1200() {
    jedec_layout layout;
    layout.device_line = "NOTE DEVICE NAME:\tLCMXO2-1200HC-4TG100C*";
    layout.config_rows = 2175;
    layout.user_rows = 512;
    return layout;
}

struct fpga_fixture {
    explicit fpga_fixture(std::array<std::uint8_t, 4> idcode = idcode_256, std::uint32_t pages = 575)
        : chip(clock, idcode, pages) {
        // The chip model is attached to the simulated camera's I2C bus at 0x80, so the port
        // reaches it only through camera transfers, and these appear in the log.
        sim.attach_i2c(0x80, chip);
    }

    libtrel::firmware_update::port_result upload(const std::vector<UploadItem>& items) {
        libtrel::Camera camera{sim};
        // The port waits on the fake clock that the chip model also uses. Waiting moves the chip's
        // time forward without delaying the test, which makes the deadline tests of many seconds
        // possible.
        DevicePortI2CMachXO3 port{"fpga", clock.waiter()};
        return port.upload(camera, items, progress);
    }
    libtrel::firmware_update::port_result upload(const jedec_layout& layout) { return upload_text(make_jedec(layout)); }
    libtrel::firmware_update::port_result upload_text(const std::string& text) {
        // The vector type is written out so that the call picks the overload for items and not the
        // one for a layout. The text becomes the bytes of a single item at offset 0.
        return upload(std::vector<UploadItem>{{{text.begin(), text.end()}, 0}});
    }

    // I2C commands sent to the chip, by their command byte.
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> ops;
        for (const auto& t : sim.log()) {
            if (t.kind == operation::vendor_write && !t.data.empty()) {
                ops.push_back(t.data[0]);
            }
        }
        return ops;
    }

    // Must stay declared before the chip: members are constructed in the order of declaration, and
    // the chip's constructor takes the clock.
    fake_clock clock;
    simulated_camera sim;
    machxo_model chip;
    recording_progress progress;
};

TEST(DevicePortI2CMachXO3, ProgramsVerifiesAndWritesTheUsercodeLast) {
    fpga_fixture f{idcode_1200, 2175};
    const auto layout = layout_1200();
    ASSERT_TRUE(f.upload(layout));

    EXPECT_EQ(f.chip.config_flash(), jedec_config_data(layout.seed, 2175));
    EXPECT_EQ(f.chip.pages_programmed(), 2175u);
    // There are far fewer reads than pages. 68 is what blocks of 32 pages give: 67 * 32 = 2144,
    // and one more block for the remaining 31.
    EXPECT_EQ(f.chip.page_reads(), 68u);
    EXPECT_EQ(f.chip.erases(), 1u);
    EXPECT_EQ(f.chip.protocol_errors(), 0u);
    // The usercode goes out most significant byte first, as it is read back,
    // after everything else.
    EXPECT_EQ(f.chip.usercode_bytes(), (std::array<std::uint8_t, 4>{0, 0, 0, 0x1F}));
    const auto ops = f.commands();
    // Later uploads compare the usercode to decide whether the chip is already up to date. Written
    // too early, it would make a half-programmed chip look finished, so neither 0x70 nor 0x73 may
    // follow it.
    const auto usercode_at = std::find(ops.begin(), ops.end(), 0xC2);
    ASSERT_NE(usercode_at, ops.end());
    EXPECT_EQ(std::count(usercode_at, ops.end(), 0x70), 0);
    EXPECT_EQ(std::count(usercode_at, ops.end(), 0x73), 0);
}

TEST(DevicePortI2CMachXO3, ProgressRisesTo70ThenVerifiesTo100) {
    fpga_fixture f;
    ASSERT_TRUE(f.upload(jedec_layout{}));
    const auto percents = f.progress.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const auto seventy = std::find(percents.begin(), percents.end(), 70);
    ASSERT_NE(seventy, percents.end());
    // The element after the first 70 exists, because the list is known to end in 100.
    EXPECT_EQ(*(seventy + 1), 70) << "70 after programming, and 70 again when verifying starts";
    // Counts the reports above 0 and before the first 70. More than 60 of them means that
    // programming reports in small steps and does not jump.
    EXPECT_GT(std::count_if(percents.begin(), seventy, [](std::int32_t p) { return p > 0; }), 60);
}

TEST(DevicePortI2CMachXO3, EqualUsercodeMeansNoWrites) {
    fpga_fixture f;
    // 31 is 0x1F, the usercode of the default layout. When chip and file agree, the upload
    // succeeds at once: no modifying command, no wait and no progress report, not even a final
    // 100.
    f.chip.set_usercode_read_value(31);
    ASSERT_TRUE(f.upload(jedec_layout{}));
    EXPECT_EQ(f.chip.modifying_commands(), 0u);
    EXPECT_TRUE(f.progress.entries.empty());
    EXPECT_EQ(f.clock.total_waited().count(), 0);
}

TEST(DevicePortI2CMachXO3, TheSamePackageUploadedTwiceProgramsTheChipOnce) {
    // The whole way a package takes: archive, manifest, upgrade, port. The
    // chip answers its usercode as it was written, so the second upload must
    // recognise it and leave the chip alone. The usercode has four different
    // bytes, so any byte order but the one it is read in shows.
    jedec_layout layout;
    layout.usercode_line = "UH12345678*";
    // The group's Destination has to match the Name of the port, and the ProductID is the one
    // asked for below. The Upload's File names the second member of the archive.
    const auto manifest = std::string{R"(<FirmwarePackage FirmwareVersion="4"><DeviceTypes>
        <DeviceType ProductID="2497" Description="Cam A">
          <UploadGroup Name="FPGA" Version="4" Destination="fpga"><Upload File="fpga.jed"/></UploadGroup>
        </DeviceType></DeviceTypes>
        <DevicePorts><DevicePort Type="I2CMachXO3" Name="fpga"/></DevicePorts></FirmwarePackage>)"};
    const auto jedec = make_jedec(layout);
    const auto package = firmware_camera::make_package(
        firmware_camera::archive_format::zip,
        {firmware_camera::text_member("manifest.xml", manifest), firmware_camera::text_member("fpga.jed", jedec)});

    // Lives outside the lambda, so the chip keeps its contents and its counters from the first
    // upload to the second.
    fpga_fixture f;
    // Does the whole upload anew from the package bytes, so nothing but the chip itself can carry
    // over. A package that cannot be read or planned comes back as a status, which then fails the
    // comparison with {0, ""}.
    const auto upload_package = [&f, &package] {
        auto files = libtrel::firmware_update::read_package_from_memory(package);
        if (!files) {
            return libtrel::firmware_update::upload_status{-3, "unreadable package"};
        }
        auto plan = libtrel::firmware_update::read_package_for_product(*files, 2497);
        if (!plan) {
            return plan.error();
        }
        // The same port on the test's clock, so the chip's waits cost no time.
        plan->groups.at(0).port = std::make_shared<DevicePortI2CMachXO3>("fpga", f.clock.waiter());
        libtrel::Camera camera{f.sim};
        return libtrel::firmware_update::upgrade_device(camera, *plan, f.progress);
    };

    ASSERT_EQ(upload_package(), (libtrel::firmware_update::upload_status{0, ""}));
    EXPECT_EQ(f.chip.erases(), 1u);
    EXPECT_EQ(f.chip.usercode_bytes(), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
    // The count after the first upload is the baseline. Checking that it is above 0 shows that the
    // counter works; otherwise an equal count after the second upload would prove nothing.
    const auto after_first = f.chip.modifying_commands();
    ASSERT_GT(after_first, 0u);

    ASSERT_EQ(upload_package(), (libtrel::firmware_update::upload_status{0, ""}));
    EXPECT_EQ(f.chip.modifying_commands(), after_first) << "the second upload changed the chip";
    EXPECT_EQ(f.chip.erases(), 1u);
    EXPECT_EQ(f.chip.pages_programmed(), 575u);
    EXPECT_EQ(f.chip.protocol_errors(), 0u);
}

TEST(DevicePortI2CMachXO3, RefusalsBeforeTheChipIsTouched) {
    jedec_layout short_file;
    // 500 rows are fewer than the 575 pages of the smaller chip, and without user rows nothing
    // else in the file could fill the gap.
    short_file.config_rows = 500;
    short_file.user_rows = 0;
    jedec_layout other_part = layout_1200();
    struct row {
        const char* name;
        std::array<std::uint8_t, 4> idcode;
        jedec_layout layout;
        std::string error;
    };
    // The file for the other part has more rows than the chip has pages, so it is refused for its
    // device name and not for its size. The unknown IDCODE is refused although the file is the
    // default one.
    const std::vector<row> rows = {
        {"unknown IDCODE", {0x12, 0x34, 0x56, 0x78}, {}, "Unknown MachXO device type"},
        {"file for another part", idcode_256, other_part, "The MachXO3 device does not match Jedec File"},
        {"fewer rows than pages", idcode_256, short_file,
         "The Jedec file holds 500 configuration pages, the MachXO2-256 needs 575"},
    };
    for (const auto& r : rows) {
        fpga_fixture f{r.idcode};
        const auto result = f.upload(r.layout);
        ASSERT_FALSE(result) << r.name;
        EXPECT_EQ(result.error(), r.error) << r.name;
        // Reading from the chip is allowed before a refusal, as the IDCODE has to be known, but
        // nothing may change it.
        EXPECT_EQ(f.chip.modifying_commands(), 0u) << r.name;
    }
}

TEST(DevicePortI2CMachXO3, UnknownIdcodeIsAskedTwice) {
    fpga_fixture f{{0, 0, 0, 0}};
    ASSERT_FALSE(f.upload(jedec_layout{}));
    // The list is complete: the identification is tried a second time, and after that the port
    // gives up without sending any other command.
    EXPECT_EQ(f.commands(), (std::vector<std::uint8_t>{0xE0, 0xE0}));
}

TEST(DevicePortI2CMachXO3, MalformedFileOrMissingFileIsRefused) {
    {
        fpga_fixture f;
        std::string text = make_jedec({});
        // Cut one configuration row short.
        const auto row_start = text.find("L000000\r\n") + 9;
        text.erase(row_start + 100, 28);
        const auto result = f.upload_text(text);
        ASSERT_FALSE(result);
        // Only the start of the message is compared, since the line number follows it.
        EXPECT_TRUE(result.error().starts_with("The Jedec file is malformed: line ")) << result.error();
        EXPECT_EQ(f.chip.modifying_commands(), 0u);
    }
    {
        fpga_fixture f;
        const auto result = f.upload(std::vector<UploadItem>{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The upload group holds no Jedec file for the MachXO3 device");
        // Without a file the port does not even ask for the IDCODE, so the log stays empty. The
        // malformed file above is only held to leaving the chip unmodified.
        EXPECT_TRUE(f.sim.log().empty());
    }
}

TEST(DevicePortI2CMachXO3, VerificationMismatchEndsWithProgramDone) {
    fpga_fixture f;
    // The programming itself succeeds; only page 100 reads back wrong, so the failure can come
    // from nothing but the verification.
    f.chip.corrupt_read_back_page(100);
    const auto result = f.upload(jedec_layout{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Verification failed");
    EXPECT_EQ(f.commands().back(), 0x5E);
    // The usercode is still all zeros. As it was not written, a later upload of the same file will
    // not take the chip for up to date.
    EXPECT_EQ(f.chip.usercode_bytes(), (std::array<std::uint8_t, 4>{}));
}

TEST(DevicePortI2CMachXO3, FailStatusNamesTheStep) {
    using step = machxo_model::failing_step;
    struct row {
        step failing;
        std::string error;
    };
    // Each of the three steps comes before the first page is programmed, the refresh included, so
    // the page count below must be 0 in every row.
    for (const auto& r : {row{step::enable, "The MachXO3 device is in fail state after enabling configuration mode"},
                          row{step::erase, "The MachXO3 is in failed state after trying to erase flash and features"},
                          row{step::refresh, "MachXO3 device is in fail state after REFRESH command"}}) {
        fpga_fixture f;
        f.chip.set_failing_step(r.failing);
        const auto result = f.upload(jedec_layout{});
        ASSERT_FALSE(result) << r.error;
        EXPECT_EQ(result.error(), r.error);
        EXPECT_EQ(f.chip.pages_programmed(), 0u) << r.error;
    }
}

TEST(DevicePortI2CMachXO3, BusyChipHitsItsDeadline) {
    {
        fpga_fixture f;
        // A chip that never becomes ready is given up after 5 seconds of fake time. The bound of
        // 5001 ms leaves one millisecond for the last wait to pass the deadline.
        f.chip.set_stuck_busy(true);
        const auto result = f.upload(jedec_layout{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The MachXO3 device is still busy after 5000 ms");
        EXPECT_LE(f.clock.total_waited().count(), 5001);
    }
    {
        fpga_fixture f;
        // Ten minutes is far beyond the 60 seconds allowed for an erase, which has a longer
        // deadline than the 5 seconds above. Since the erase was not seen to finish, no page may
        // be programmed.
        f.chip.set_erase_time(std::chrono::minutes{10});
        const auto result = f.upload(jedec_layout{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The MachXO3 device is still busy after 60000 ms");
        EXPECT_EQ(f.chip.pages_programmed(), 0u);
    }
}

TEST(DevicePortI2CMachXO3, WaitsAsTheChipNeeds) {
    fpga_fixture f;
    f.chip.set_erase_time(std::chrono::milliseconds{250});
    ASSERT_TRUE(f.upload(jedec_layout{}));
    EXPECT_EQ(f.chip.protocol_errors(), 0u);
    // Two refreshes of one second, the second between them, the erase.
    EXPECT_GE(f.clock.total_waited().count(), 3000 + 250);
}

// A stopping service interrupts every camera transfer and then ends the
// ports' waits: an upload under way must then run out at once rather than
// wait out its chip's refreshes and a millisecond per page for a chip that
// no longer hears it (over 3 s here, about 14 s for the largest chip), and
// end as a failure. Each case runs in a child process (these exit with 0
// when it holds): ended waits hold for the whole process until resumed.
[[noreturn]] void upload_after_the_stop() {
    fpga_fixture f{idcode_1200, 2175};
    // The chip is found and its usercode read; from then on nothing reaches it.
    for (const auto kind : {operation::vendor_write, operation::vendor_read}) {
        firmware_camera::fault stop;
        stop.kind = kind;
        stop.skip = 2;
        stop.times = 0;
        f.sim.add_fault(stop);
    }
    // Called before the upload starts, so this covers waits that begin after the end; the other
    // child process covers one already under way.
    libtrel::firmware_update::end_waits();
    libtrel::Camera camera{f.sim};
    // Uses the real sleep function and not the fixture's fake clock, because ending real waits is
    // what is measured.
    DevicePortI2CMachXO3 port{"fpga", libtrel::firmware_update::thread_sleep()};
    const std::string text = make_jedec(layout_1200());
    const auto started = std::chrono::steady_clock::now();
    const auto result = port.upload(camera, {{{text.begin(), text.end()}, 0}}, f.progress);
    const auto took = std::chrono::steady_clock::now() - started;
    // The expected error is the one from verification: failed transfers do not stop the upload
    // earlier, it runs through its steps and fails when the pages are compared. The exit code is
    // the only result that the parent process sees.
    std::exit(took < std::chrono::milliseconds{2000} && !result && result.error() == "Verification failed" ? 0 : 1);
}

[[noreturn]] void end_and_resume_waits() {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto wait = libtrel::firmware_update::thread_sleep();
    const auto started = steady_clock::now();
    std::thread sleeper([&wait] { wait(std::chrono::seconds{30}); });
    // Gives the sleeper time to enter its wait. Should it start later than that, its wait is ended
    // all the same, so the join below does not hang for 30 seconds.
    std::this_thread::sleep_for(milliseconds{50});
    libtrel::firmware_update::end_waits();
    sleeper.join();
    const bool under_way_ended = steady_clock::now() - started < milliseconds{2000};
    const auto later = steady_clock::now();
    // Started after the end, this wait must return at once, since the ended state lasts until it
    // is resumed.
    wait(std::chrono::seconds{30});
    const bool later_ended = steady_clock::now() - later < milliseconds{1000};
    libtrel::firmware_update::resume_waits();
    const auto resumed = steady_clock::now();
    wait(milliseconds{200});
    // After resuming, a wait must take its full time again; a lower bound is enough, as a sleep
    // may run longer on a busy machine.
    const bool waits_again = steady_clock::now() - resumed >= milliseconds{200};
    std::exit(under_way_ended && later_ended && waits_again ? 0 : 1);
}

TEST(DevicePortI2CMachXO3, EndedWaitsLetAnUploadWhoseTransfersFailRunOutAtOnce) {
    // In this style the child process starts the test program afresh and does not continue from a
    // plain fork, which is the sounder choice where threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(upload_after_the_stop(), ::testing::ExitedWithCode(0), "");
}

TEST(DevicePortI2CMachXO3, EndWaitsEndsAWaitUnderWayAndResumeWaitsRestoresThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_and_resume_waits(), ::testing::ExitedWithCode(0), "");
}
} // namespace
