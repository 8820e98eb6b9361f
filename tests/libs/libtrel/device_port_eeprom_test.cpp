// EEPROM port against the simulated camera: the register sequence, pieces and
// their CRC checks, progress, and relocking after failures.
#include <gtest/gtest.h>

#include <vector>

#include "firmware_camera/recording_progress.h"
#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/eeprom_access.h"
#include "libtrel/firmware_update/device_port_eeprom.h"
#include "simulated_camera_words.h"

namespace {

using firmware_camera::fault;
using firmware_camera::fault_action;
using firmware_camera::operation;
using firmware_camera::recording_progress;
using firmware_camera::simulated_camera;
using firmware_camera::transaction;
using libtrel::eeprom_access;
using libtrel::firmware_update::DevicePortEEPROM;
using libtrel::firmware_update::UploadItem;
using libtrel_test::u32_of;

// Gives byte i the value 3 + 5 * i modulo 256. As 5 is odd, the values repeat only after 256
// bytes, so a piece that lands at a shifted position shows up when the contents are compared.
std::vector<std::uint8_t> eeprom_pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(3 + i * 5);
    }
    return bytes;
}

// A readable form of the log: "W window+0x100 4", "W unlock 0x...", "R crc".
std::vector<std::string> describe(const std::vector<transaction>& log) {
    // Turns each transaction into one line, so a test can compare the whole conversation with the
    // camera. A transaction that fits no branch becomes "other" instead of being dropped, so an
    // unexpected access makes an exact comparison fail.
    std::vector<std::string> lines;
    for (const auto& t : log) {
        if (t.kind == operation::read_mem && t.address == eeprom_access::crc_result_address) {
            lines.push_back("R crc");
        } else if (t.kind == operation::write_mem && t.address == eeprom_access::unlock_address) {
            // The same register unlocks and locks: 0 locks, and any other value counts as an
            // unlock here. The value itself is not in the line, which is why the one-word test
            // checks it separately.
            lines.push_back(u32_of(t) == 0 ? "lock" : "unlock");
        } else if (t.kind == operation::write_mem && t.address == eeprom_access::crc_start_address) {
            lines.push_back("crc start " + std::to_string(u32_of(t)));
        } else if (t.kind == operation::write_mem && t.address == eeprom_access::crc_length_address) {
            lines.push_back("crc length " + std::to_string(u32_of(t)));
        } else if (t.kind == operation::write_mem && t.address >= eeprom_access::window_address &&
                   t.address < eeprom_access::unlock_address) {
            // Offsets are given in decimal relative to the window, so an item at 0x100 appears as
            // "data 256".
            lines.push_back("data " + std::to_string(t.address - eeprom_access::window_address) + " " +
                            std::to_string(t.data.size()));
        } else {
            lines.push_back("other");
        }
    }
    return lines;
}

struct eeprom_fixture {
    // Only the write limit varies between tests, since it decides how an item is cut into pieces.
    // It is set before the first upload.
    explicit eeprom_fixture(std::uint16_t max_write = 1012) { sim.set_limits(1012, max_write); }

    // Builds a new camera and port for each call on the fixture's simulated camera, so log, EEPROM
    // contents and progress stay readable after the upload has returned.
    libtrel::firmware_update::port_result upload(const std::vector<UploadItem>& items) {
        libtrel::Camera camera{sim};
        DevicePortEEPROM port{"eeprom"};
        return port.upload(camera, items, progress);
    }

    simulated_camera sim;
    recording_progress progress;
};

using lines = std::vector<std::string>;

TEST(DevicePortEEPROM, OneWordIsUnlockedWrittenCheckedAndLocked) {
    eeprom_fixture f;
    const std::vector<std::uint8_t> data{0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(f.upload({{data, 0x100}}));
    // The order matters: the CRC registers are written only after the data, and the lock comes
    // after the CRC has been read back.
    EXPECT_EQ(describe(f.sim.log()), (lines{"unlock", "data 256 4", "crc start 256", "crc length 4", "R crc", "lock"}));
    const auto eeprom = f.sim.eeprom_contents();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.begin() + 0x100));
    EXPECT_EQ(u32_of(f.sim.log().front()), libtrel::firmware_update::default_eeprom_unlock_value);
}

// An item without bytes is no error. It produces no data write and no CRC check, but the unlock
// and lock around the items still happen and the status text is still reported.
TEST(DevicePortEEPROM, EmptyItemOnlyUnlocksAndLocks) {
    eeprom_fixture f;
    ASSERT_TRUE(f.upload({{{}, 0x40}}));
    EXPECT_EQ(describe(f.sim.log()), (lines{"unlock", "lock"}));
    EXPECT_EQ(f.progress.texts(recording_progress::kind::status), lines{"Upload 0 bytes"});
}

TEST(DevicePortEEPROM, PiecesFollowTheLargestWrite) {
    struct row {
        std::uint16_t max_write;
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // 40 bytes at a limit of 12 give three full pieces and 40 - 36 = 4 left over; 4096 bytes at
    // 1012 give four and 4096 - 4048 = 48. The last row fits exactly and must not be followed by
    // an empty piece.
    for (const auto& r : {row{12, 40, {12, 12, 12, 4}}, row{1012, 4096, {1012, 1012, 1012, 1012, 48}},
                          row{1012, 1012, {1012}}}) {
        eeprom_fixture f{r.max_write};
        const auto data = eeprom_pattern(r.size);
        ASSERT_TRUE(f.upload({{data, 0x20}})) << r.size;
        lines expected{"unlock"};
        std::size_t position = 0;
        // Each piece is checked before the next one is sent. In the first row the second piece
        // starts at 0x20 + 12 = 44, so it reads "data 44 12", "crc start 44", "crc length 12", "R
        // crc".
        for (const auto piece : r.pieces) {
            const auto at = std::to_string(0x20 + position);
            expected.insert(expected.end(), {"data " + at + " " + std::to_string(piece), "crc start " + at,
                                             "crc length " + std::to_string(piece), "R crc"});
            position += piece;
        }
        expected.push_back("lock");
        EXPECT_EQ(describe(f.sim.log()), expected) << r.size;
        const auto eeprom = f.sim.eeprom_contents();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.begin() + 0x20)) << r.size;
    }
}

TEST(DevicePortEEPROM, UnpaddedItemIsPaddedWithZeros) {
    eeprom_fixture f;
    // Five bytes fill one word and a quarter of the next, so the comparison covers all 8 bytes of
    // both words.
    ASSERT_TRUE(f.upload({{{1, 2, 3, 4, 5}, 0}}));
    const auto eeprom = f.sim.eeprom_contents();
    EXPECT_EQ(std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(DevicePortEEPROM, ThreeItemsAdvanceTheGroupByThirds) {
    eeprom_fixture f;
    // At a limit of 1012 each 8-byte item is a single piece, so it reports once for its bytes and
    // once for its advance. The last item's bytes reach only 66 + 33 = 99; its advance brings the
    // 100.
    ASSERT_TRUE(f.upload({{eeprom_pattern(8), 0}, {eeprom_pattern(8), 0x10}, {eeprom_pattern(8), 0x20}}));
    // Byte-level percentages of each item, then the item's advance.
    EXPECT_EQ(f.progress.percents(), (std::vector<std::int32_t>{33, 33, 66, 66, 99, 100}));
}

TEST(DevicePortEEPROM, FailuresLockAgainAndStopWriting) {
    struct row {
        const char* name;
        fault injected;
        std::string error;
    };
    // A fault names the operation, the address, how many matches to skip, how often to strike (0
    // means without end) and the action. The refused unlock strikes once only, because the final
    // lock is a write to the same address and has to get through.
    const std::vector<row> rows = {
        {"second piece lands changed",
         {operation::write_mem, eeprom_access::window_address + 12, 0, 1, fault_action::flip_bit}, "CRC error"},
        {"CRC unreadable", {operation::read_mem, eeprom_access::crc_result_address, 0, 0, fault_action::return_error},
         "CRC error"},
        {"unlock refused", {operation::write_mem, eeprom_access::unlock_address, 0, 1, fault_action::return_error},
         "CRC error"},
        {"data write throws",
         {operation::write_mem, eeprom_access::window_address + 12, 0, 1, fault_action::throw_exception},
         "simulated write failure"},
    };
    for (const auto& r : rows) {
        // A limit of 12 cuts the first item at 0, 12, 24 and 36, which is why faults at the window
        // address + 12 hit its second piece.
        eeprom_fixture f{12};
        f.sim.add_fault(r.injected);
        const auto result = f.upload({{eeprom_pattern(40), 0}, {eeprom_pattern(8), 0x100}});
        ASSERT_FALSE(result) << r.name;
        EXPECT_EQ(result.error(), r.error) << r.name;
        EXPECT_FALSE(f.sim.eeprom_unlocked()) << r.name;
        const auto log = describe(f.sim.log());
        EXPECT_EQ(log.back(), "lock") << r.name;
        // Nothing of the second item is attempted.
        for (const auto& line : log) {
            // The second item would be one piece, as 8 is below the limit of 12, and 0x100 is 256,
            // so this is the exact line it would leave.
            EXPECT_NE(line, "data 256 8") << r.name;
        }
    }
}

TEST(DevicePortEEPROM, RefusedPlansTouchNothing) {
    struct row {
        const char* name;
        std::uint16_t max_write;
        std::vector<UploadItem> items;
    };
    // In the last row the first item is valid, yet nothing may be sent: the whole plan is checked
    // before the unlock. The second item would end at 0xFFFFFFFC + 8 = 0x100000004, beyond 32
    // bits.
    const std::vector<row> rows = {
        {"writer cannot tell its limit", 0, {{eeprom_pattern(8), 0}}},
        {"limit below one word", 2, {{eeprom_pattern(8), 0}}},
        {"item past the 32-bit range", 1012, {{eeprom_pattern(4), 0}, {eeprom_pattern(8), 0xFFFFFFFC}}},
    };
    for (const auto& r : rows) {
        eeprom_fixture f{r.max_write};
        EXPECT_FALSE(f.upload(r.items)) << r.name;
        EXPECT_TRUE(f.sim.log().empty()) << r.name;
    }
}

TEST(EepromAccess, SingleWriteAndCrcRefuseOversizedRequests) {
    simulated_camera sim;
    // The write limit of 16 is what makes the 20-byte write below too long. Unlike a port's
    // upload, a single write is not cut into pieces but refused.
    sim.set_limits(1012, 16);
    libtrel::Camera camera{sim};
    const auto too_long = camera.eeprom().write_single(0, eeprom_pattern(20));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "length has to be <= gencp_.max_write_mem()");
    // 65537 is one byte more than 64 KiB. Both refusals come before any transfer, as the empty log
    // shows.
    const auto crc = camera.eeprom().crc(0, 65537);
    ASSERT_FALSE(crc);
    EXPECT_EQ(crc.error(), "length for crc check has to be smaller than 64K");
    EXPECT_TRUE(sim.log().empty());
}

} // namespace
