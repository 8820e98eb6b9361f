// Camera access for an upload: limits read once, the fixed time-out, I2C
// forwarding, and a dry-running writer, against the simulated camera.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/i2c_forwarding.h"

namespace {

using firmware_camera::fault;
using firmware_camera::fault_action;
using firmware_camera::operation;
using firmware_camera::simulated_camera;

// Counts how often the limits are asked for.
class counting_camera : public simulated_camera {
public:
    std::uint64_t max_read_mem() override {
        // Both overrides add to one counter and then defer to the simulated camera, so set_limits
        // keeps working.
        ++limit_queries;
        return simulated_camera::max_read_mem();
    }
    std::uint64_t max_write_mem() override {
        ++limit_queries;
        return simulated_camera::max_write_mem();
    }
    int limit_queries = 0;
};

class recording_i2c : public firmware_camera::i2c_device {
public:
    std::error_code write(std::span<const std::uint8_t> bytes, bool flag) override {
        // The span does not own its bytes, so they are copied to be compared after the call has
        // ended.
        writes.emplace_back(std::vector<std::uint8_t>{bytes.begin(), bytes.end()}, flag);
        return {};
    }
    std::error_code read(std::span<std::uint8_t> buffer, bool flag) override {
        reads.push_back(flag);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        // The buffer has already been filled with 0xA0, 0xA1 and so on when the error is returned.
        // A caller that ignored the error would hand on these bytes, which
        // FailedReadGivesZeroBytes would notice.
        return failing ? std::make_error_code(std::errc::io_error) : std::error_code{};
    }
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> writes;
    std::vector<bool> reads;
    bool failing = false;
};

TEST(Camera, LimitsAreQueriedOnceWhenBuilt) {
    counting_camera sim;
    sim.set_limits(500, 1012);
    libtrel::Camera camera{sim};
    // One query for the read limit and one for the write limit, both made while the Camera is
    // built. The limits therefore have to be set on the simulator before that.
    EXPECT_EQ(sim.limit_queries, 2);
    // Changing the limits afterwards shows that the getters answer from stored values: they still
    // give 500 and 1012, and the query count stays at 2.
    sim.set_limits(8, 8);
    EXPECT_EQ(camera.gencp().max_read_mem(), 500u);
    EXPECT_EQ(camera.gencp().max_write_mem(), 1012u);
    EXPECT_EQ(sim.limit_queries, 2);
}

TEST(Camera, EveryMemoryAccessIsOneRequestWithTheUploadTimeout) {
    simulated_camera sim;
    libtrel::Camera camera{sim};
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    // The result converts to true on failure, so EXPECT_FALSE asserts success here.
    EXPECT_FALSE(camera.gencp().write_mem(0x4C52544300001000, data));
    std::array<std::uint8_t, 4> back{};
    EXPECT_FALSE(camera.gencp().read_mem(0x4C52544300001000, back));
    EXPECT_EQ(back, data);
    // Registers are read as little-endian: the bytes 1, 2, 3, 4 in rising addresses give
    // 0x04030201.
    EXPECT_EQ(camera.gencp().read_u32(0x4C52544300001000), 0x04030201u);

    const auto log = sim.log();
    // One write, one block read and one register read make exactly three log entries, so no access
    // was split or repeated.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& t : log) {
        EXPECT_EQ(t.timeout_ms, 2000u);
    }
}

TEST(Camera, FailedRegisterReadGivesZero) {
    simulated_camera sim;
    sim.poke_u32(0x4C52544300002000, 0x12345678);
    // The fault hits the first read only; the second one returns the poked value. The caller sees
    // a plain 0 for the failure, which looks the same as a register that holds 0.
    sim.add_fault({operation::read_mem, 0x4C52544300002000, 0, 1, fault_action::return_error});
    libtrel::Camera camera{sim};
    EXPECT_EQ(camera.gencp().read_u32(0x4C52544300002000), 0u);
    EXPECT_EQ(camera.gencp().read_u32(0x4C52544300002000), 0x12345678u);
}

TEST(I2CForwarding, WriteAndReadTravelAsVendorRequest0x18) {
    simulated_camera sim;
    recording_i2c chip;
    sim.attach_i2c(0x80, chip);
    libtrel::Camera camera{sim};

    // The forwarding functions return a callable bound to the camera, which takes the device
    // address, then the bytes or a read length, then a flag.
    libtrel::forwardI2CWrite(camera)(0x80, {0xE0, 0, 0, 0}, true);
    const auto reply = libtrel::forwardI2CRead(camera)(0x80, 4, true);
    libtrel::forwardI2CWrite(camera)(0x80, {0x79, 0, 0}, false);

    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    ASSERT_EQ(chip.writes.size(), 2u);
    EXPECT_EQ(chip.writes[0], std::make_pair(std::vector<std::uint8_t>{0xE0, 0, 0, 0}, true));
    EXPECT_EQ(chip.writes[1], std::make_pair(std::vector<std::uint8_t>{0x79, 0, 0}, false));
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& t : log) {
        EXPECT_EQ(t.request, 0x18);
        EXPECT_EQ(t.address, 0x80u);
        EXPECT_EQ(t.timeout_ms, 2000u);
    }
    // The flag travels as the request's index: true gives 1 and false gives 0, for reads and
    // writes alike.
    EXPECT_EQ(log[0].index, 1);
    EXPECT_EQ(log[1].index, 1);
    EXPECT_EQ(log[2].index, 0);
}

TEST(I2CForwarding, FailedReadGivesZeroBytes) {
    struct row {
        const char* name;
        bool chip_fails;
        bool transfer_fails;
    };
    // The two rows fail at different depths. In the first the request reaches the chip, which
    // fills the buffer and then reports an error; in the second the request itself fails.
    for (const auto& r : {row{"chip reports an error after filling", true, false},
                          row{"transfer fails", false, true}}) {
        simulated_camera sim;
        recording_i2c chip;
        chip.failing = r.chip_fails;
        sim.attach_i2c(0x80, chip);
        if (r.transfer_fails) {
            sim.add_fault({operation::vendor_read, {}, 0, 0, fault_action::return_error});
        }
        libtrel::Camera camera{sim};
        // The reply keeps the requested length of 4 even on failure, so callers can index it. They
        // cannot tell it from four real zero bytes.
        EXPECT_EQ(libtrel::forwardI2CRead(camera)(0x80, 4, true), std::vector<std::uint8_t>(4, 0)) << r.name;
    }
}

TEST(Camera, DryRunLetsReadsThroughAndKeepsWritesAway) {
    simulated_camera sim;
    recording_i2c chip;
    sim.attach_i2c(0x80, chip);
    sim.poke_u32(0x4C52544300003000, 7);
    sim.set_dry_run(true);
    libtrel::Camera camera{sim};

    // A withheld write still reports success. Only the read below, which finds 7 and not 99, shows
    // that nothing was stored.
    EXPECT_FALSE(camera.gencp().write_u32(0x4C52544300003000, 99));
    libtrel::forwardI2CWrite(camera)(0x80, {0x79, 0, 0}, false);
    EXPECT_EQ(camera.gencp().read_u32(0x4C52544300003000), 7u);
    // The read does reach the chip in a dry run: 0xA0 is the first byte recording_i2c produces.
    EXPECT_EQ(libtrel::forwardI2CRead(camera)(0x80, 1, true), std::vector<std::uint8_t>{0xA0});
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(chip.reads.size(), 1u);
}

TEST(TransferLimit, LimitsKeepTheirFullWidth) {
    // A camera that takes 128 KiB per request says so; a limit cut to 16 bits
    // would turn 0x10000 into 0 ("cannot tell") or 0x20000 into 65535.
    simulated_camera sim;
    sim.set_limits(0x20000, 0x10000);
    libtrel::Camera camera{sim};
    EXPECT_EQ(camera.gencp().max_read_mem(), 0x20000u);
    EXPECT_EQ(camera.gencp().max_write_mem(), 0x10000u);
}

TEST(TransferLimit, WritePiecesAreWholeWordsWithinOneCrcCheck) {
    struct row {
        std::uint64_t limit;
        std::uint64_t piece;
    };
    // The limit is rounded down to a multiple of 4 and capped at 0x10000: 6 gives 4, 0xFFFF gives
    // 0xFFFC, and 3 gives 0 because no whole word fits. The last row needs more than 32 bits; cut
    // to 32 it would be 0xFF0 and give a far smaller piece.
    for (const auto& r : {row{0, 0}, row{3, 0}, row{6, 4}, row{1012, 1012}, row{0xFFFF, 0xFFFC},
                          row{0x10000, 0x10000}, row{0x10003, 0x10000}, row{0x20000, 0x10000},
                          row{0x100000FF0ull, 0x10000}}) {
        EXPECT_EQ(libtrel::firmware_update::write_piece_length(r.limit), r.piece) << r.limit;
    }
}

} // namespace
