// Flash port against the simulated camera: erase sets, pieces and their CRC
// checks, error texts, progress, and faults checked in the transaction log.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include <zlib.h>

#include "firmware_camera/recording_progress.h"
#include "firmware_camera/simulated_camera.h"
#include "libtrel/camera.h"
#include "libtrel/firmware_update/device_port_flash.h"
#include "simulated_camera_words.h"

namespace {

using firmware_camera::fault;
using firmware_camera::fault_action;
using firmware_camera::flash_layout;
using firmware_camera::operation;
using firmware_camera::recording_progress;
using firmware_camera::simulated_camera;
using firmware_camera::transaction;
using libtrel::firmware_update::DevicePortFlash;
using libtrel::firmware_update::flash_port_configuration;
using libtrel::firmware_update::UploadItem;
using libtrel_test::u32_of;

// The values are matched to the port's configuration by position alone, so their order must follow
// the fields of flash_port_configuration. The fixture calls this at every upload, so a change made
// to its layout after construction still reaches the port.
flash_port_configuration registers_of(const flash_layout& layout) {
    return {layout.base_address,
            layout.unlock_address,
            layout.erase_address,
            layout.crc32_start_address,
            layout.crc32_length_address,
            layout.crc32_result_address,
            layout.size,
            layout.block_size,
            layout.unlock_code};
}

// Byte i is seed + 7 * i modulo 256. The sequence repeats only after 256 bytes, so neighbouring
// 1012-byte pieces differ and data written to the wrong place is noticed.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Calling crc32_z with a null buffer yields zlib's initial value. The result type can be wider
// than 32 bits, hence the cast before it is compared or printed.
std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

struct flash_fixture {
    // The flash is attached with the layout as it is at this moment. A test that needs another
    // geometry in the simulated camera passes it in; changing the member later only affects what
    // the port is told.
    explicit flash_fixture(std::uint64_t max_write = 1012, flash_layout layout_in = {}) : layout(layout_in) {
        sim.attach_flash(layout);
        sim.set_limits(1012, max_write);
    }

    libtrel::firmware_update::port_result upload(const std::vector<UploadItem>& items) {
        libtrel::Camera camera{sim};
        // The wait function only notes the requested time, so a test can check how long the port
        // wanted to wait without spending that time.
        DevicePortFlash port{"flash", registers_of(layout), [this](std::chrono::milliseconds d) { waits.push_back(d); }};
        return port.upload(camera, items, progress);
    }

    // Tells flash contents from register accesses by address, with the end of the range excluded.
    // It goes by the logged request and not by its outcome, so a write that a fault struck counts
    // too.
    bool is_data_write(const transaction& t) const {
        return t.kind == operation::write_mem && t.address >= layout.base_address &&
               t.address < layout.base_address + layout.size;
    }
    // Lists the writes as (offset, length) relative to the flash base, so they can be compared
    // directly with item offsets.
    std::vector<std::pair<std::uint64_t, std::size_t>> data_writes() const {
        std::vector<std::pair<std::uint64_t, std::size_t>> writes;
        for (const auto& t : sim.log()) {
            if (is_data_write(t)) {
                writes.emplace_back(t.address - layout.base_address, t.data.size());
            }
        }
        return writes;
    }
    // (start, length) of every CRC check, in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> crc_checks() const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> checks;
        // Start and length are separate registers. The start is remembered until a length is
        // written, which completes the pair, so this relies on the port writing the start first.
        std::uint32_t start = 0;
        for (const auto& t : sim.log()) {
            if (t.kind == operation::write_mem && t.address == layout.crc32_start_address) {
                start = u32_of(t);
            } else if (t.kind == operation::write_mem && t.address == layout.crc32_length_address) {
                checks.emplace_back(start, u32_of(t));
            }
        }
        return checks;
    }

    flash_layout layout;
    simulated_camera sim;
    recording_progress progress;
    std::vector<std::chrono::milliseconds> waits;
};

TEST(DevicePortFlash, ErasesTouchedBlocksThenWritesVerifiedData) {
    flash_fixture f;
    const auto data = pattern(0x10000);
    // The item covers 0x18000 up to 0x28000. It begins in the middle of block 0x10000 and ends
    // inside 0x20000, so both blocks are erased whole, including the parts the item does not fill.
    ASSERT_TRUE(f.upload({{data, 0x18000}}));
    EXPECT_EQ(f.sim.erased_blocks(), (std::vector<std::uint32_t>{0x10000, 0x20000}));
    const auto flash = f.sim.flash_contents();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x18000));
    EXPECT_FALSE(f.sim.flash_unlocked());
}

TEST(DevicePortFlash, EveryEraseIsUnlockedAndLockedAgain) {
    flash_fixture f;
    // The first two items share block 0x10000, which must be erased once only. A second erase
    // would show up as an additional unlock, erase and lock.
    ASSERT_TRUE(f.upload({{pattern(4), 0x10000}, {pattern(4), 0x18000}, {pattern(8), 0x30000}}));
    std::vector<std::uint64_t> register_writes;
    for (const auto& t : f.sim.log()) {
        if (t.address == f.layout.unlock_address || t.address == f.layout.erase_address) {
            // Erase offsets get 0xE0000000 added so they can be told from unlock values in one
            // list: erasing block 0x30000 is recorded as 0xE0030000.
            register_writes.push_back(t.address == f.layout.erase_address ? 0xE0000000ull + u32_of(t) : u32_of(t));
        }
        // Stopping at the first data write leaves exactly the erase phase plus the unlock that
        // opens the write phase, which is the last entry expected below.
        if (f.is_data_write(t)) {
            break;
        }
    }
    const std::uint64_t unlock = f.layout.unlock_code;
    EXPECT_EQ(register_writes, (std::vector<std::uint64_t>{unlock, 0xE0010000, 0, unlock, 0xE0030000, 0, unlock}));
}

TEST(DevicePortFlash, PiecesFollowTheLargestWriteAndEachIsChecked) {
    flash_fixture f{1012};
    const auto data = pattern(2048);
    // 2048 bytes are 1012 + 1012 + 24. Each piece has a CRC check with the same start and length,
    // so the two lists have to match entry by entry.
    ASSERT_TRUE(f.upload({{data, 0x400}}));
    using pieces = std::vector<std::pair<std::uint64_t, std::size_t>>;
    EXPECT_EQ(f.data_writes(), (pieces{{0x400, 1012}, {0x400 + 1012, 1012}, {0x400 + 2024, 24}}));
    using checks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(f.crc_checks(), (checks{{0x400, 1012}, {0x400 + 1012, 1012}, {0x400 + 2024, 24}}));
}

TEST(DevicePortFlash, LargeLimitsGiveAlignedPiecesOfAtMostOneCrcCheck) {
    // A camera that takes 64 KiB or more per write: every piece starts and
    // ends on a word (cameras with strict alignment refuse anything else) and
    // fits one CRC check, whatever the limit.
    struct row {
        std::uint64_t max_write;
        std::size_t piece;
    };
    // 0xFFFF is rounded down to a multiple of 4, 0xFFFC. The two limits above 0x10000 are capped
    // at 0x10000, the most that one CRC check covers.
    for (const auto& r : {row{0xFFFF, 0xFFFC}, row{0x10000, 0x10000}, row{0x20000, 0x10000}, row{0x1000002, 0x10000}}) {
        SCOPED_TRACE(r.max_write);
        flash_fixture f{r.max_write};
        const auto data = pattern(0x2C000);
        ASSERT_TRUE(f.upload({{data, 0x10000}}));
        const auto writes = f.data_writes();
        // The piece count is rounded up: 0x2C000 bytes are 180224, so pieces of 65532 leave 49160
        // after two, which makes three writes. The ASSERT stops here before a wrong count confuses
        // the checks that follow.
        ASSERT_EQ(writes.size(), (data.size() + r.piece - 1) / r.piece);
        // Each write must start where the previous one ended, so the loop catches gaps, overlaps
        // and a wrong order, and the check after it confirms that the last piece ends with the
        // item.
        std::uint64_t next = 0x10000;
        for (const auto& [offset, length] : writes) {
            EXPECT_EQ(offset, next);
            EXPECT_EQ(offset % 4, 0u);
            EXPECT_EQ(length % 4, 0u);
            EXPECT_LE(length, r.piece);
            next = offset + length;
        }
        EXPECT_EQ(next, 0x10000 + data.size());
        EXPECT_EQ(f.crc_checks().size(), writes.size());
        const auto flash = f.sim.flash_contents();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x10000));
    }
}

TEST(DevicePortFlash, EmptyItemErasesItsBlockAndWritesNothing) {
    flash_layout layout;
    // The smaller block size is set before the fixture is built, so the simulated flash and the
    // port agree on it.
    layout.block_size = 0x1000;
    flash_fixture f{1012, layout};
    // The offset is rounded down to its block, 0x2345 to 0x2000. An item without data still gets
    // that block erased, and the upload succeeds.
    ASSERT_TRUE(f.upload({{{}, 0x2345}}));
    EXPECT_EQ(f.sim.erased_blocks(), std::vector<std::uint32_t>{0x2000});
    EXPECT_TRUE(f.data_writes().empty());
    const auto statuses = f.progress.texts(recording_progress::kind::status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Erase Flash", "Start upload of 0 bytes"}));
}

TEST(DevicePortFlash, ProgressOfTwoBlocksAndOneItem) {
    flash_fixture f;
    // Four bytes across the border of blocks 0 and 0x10000.
    ASSERT_TRUE(f.upload({{pattern(4), 0xFFFE}}));
    EXPECT_EQ(f.sim.erased_blocks(), (std::vector<std::uint32_t>{0, 0x10000}));
    // Erasing takes the first third, so two blocks report 16 and 33. The single piece then reaches
    // 100, and finishing the item reports 100 again. The item's offset is not a multiple of 4,
    // which is accepted; it is the length that must be whole words.
    EXPECT_EQ(f.progress.percents(), (std::vector<std::int32_t>{16, 33, 100, 100}));
}

TEST(DevicePortFlash, CrcMismatchNamesThePieceAndLocksTheFlash) {
    flash_fixture f{1012};
    const auto data = pattern(2048);
    // The second piece lands with one bit changed.
    f.sim.add_fault({operation::write_mem, f.layout.base_address + 1012, 0, 1, fault_action::flip_bit});
    const auto result = f.upload({{data, 0}});
    ASSERT_FALSE(result);

    // Rebuilds the second piece, bytes 1012 to 2023, as the flash holds it. The simulated fault
    // flips the lowest bit of the first byte, so the same change here gives the CRC the device
    // must report.
    auto landed = std::vector<std::uint8_t>(data.begin() + 1012, data.begin() + 2024);
    const auto host = crc_of(landed);
    landed[0] ^= 1;
    const auto device = crc_of(landed);
    // The address in the text is the item's offset in the flash, while the offset is the piece's
    // position inside the item. Both CRCs are printed in decimal, the host's first.
    EXPECT_EQ(result.error(),
              "CRC error address=0x0, block: offset=1012 len=1012 crc=" + std::to_string(host) +
                  ",crc-flash=" + std::to_string(device));
    // Of the three pieces only two were sent: the mismatch ends the upload before the last 24
    // bytes.
    EXPECT_EQ(f.data_writes().size(), 2u);
    EXPECT_FALSE(f.sim.flash_unlocked());
}

TEST(DevicePortFlash, ThrowingEraseWaitsAndGoesOn) {
    flash_fixture f;
    f.sim.add_fault({operation::write_mem, f.layout.erase_address, 0, 1, fault_action::throw_exception});
    // The flash was erased already, so the data still verifies.
    ASSERT_TRUE(f.upload({{pattern(8), 0x100}}));
    // An exception from the erase command does not end the upload. The port waits one second,
    // once, and continues with locking and writing; whether the erase worked is left to the CRC
    // checks.
    EXPECT_EQ(f.waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{1000}});
    EXPECT_FALSE(f.sim.flash_unlocked());
}

// Each row is an item layout and a fault. Whatever fails, the transaction log
// must show no data reaching the flash after the check that failed, and the
// flash locked at the end.
// Where an upload must have noticed its failure: the request a fault struck,
// or, when a CRC check follows it, that check.
std::size_t failure_point(const flash_fixture& f, const std::vector<transaction>& log) {
    // The log size stands for "not found". EXPECT is used below because ASSERT needs a function
    // that returns void; if no fault struck, the returned size makes the caller's loop run zero
    // times.
    std::size_t struck = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].faulted) {
            struck = i;
            break;
        }
    }
    EXPECT_LT(struck, log.size()) << "the fault never struck";
    // The search starts at the struck request itself, so a faulted read of the CRC result is its
    // own failure point. If no such read follows, as when a write threw, the struck request is
    // returned.
    for (std::size_t i = struck; i < log.size(); ++i) {
        if (log[i].kind == operation::read_mem && log[i].address == f.layout.crc32_result_address) {
            return i;
        }
    }
    return struck;
}

TEST(DevicePortFlash, FaultsNeverLeaveTheFlashOpenOrWriteOnPastAFailure) {
    struct layout_case {
        const char* name;
        std::vector<UploadItem> items;
        unsigned erase_blocks;
    };
    struct fault_case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The fault is
        // made per combination, since its addresses come from the fixture's layout and its skip
        // count from the number of erased blocks.
        fault (*make)(const flash_layout&, unsigned erase_blocks);
        // Only the beginning is compared, because the CRC error continues with the piece's offset,
        // length and CRC values, which differ between layouts.
        std::string error_prefix;
        // Set where the fault prevents an erase. On a flash that is already erased the data would
        // verify anyway, so the flash is first filled with zeros to make the missing erase
        // visible.
        bool programmed_before_erase = false;
    };
    // Each first item starts at 0x100, because the faults strike that address and the expected
    // texts name it. The block count must equal the distinct blocks touched, as the unlock fault
    // is placed by it.
    const std::vector<layout_case> layouts = {
        {"one piece", {{pattern(64), 0x100}}, 1},
        {"three pieces", {{pattern(2048), 0x100}}, 1},
        {"two items in two blocks", {{pattern(1500), 0x100}, {pattern(40), 0x20000}}, 2},
    };
    // With two blocks the unlock fault skips 2 * 2 = 4 register writes and strikes the fifth. It
    // strikes once only, so the closing lock, a write to the same register, still gets through.
    // The unreadable CRC result has a count of 0 and fails every time.
    const std::vector<fault_case> faults = {
        {"bit flip in the first data write",
         [](const flash_layout& l, unsigned) { return fault{operation::write_mem, l.base_address + 0x100, 0, 1, fault_action::flip_bit}; },
         "CRC error address=0x100"},
        {"CRC result unreadable",
         [](const flash_layout& l, unsigned) { return fault{operation::read_mem, l.crc32_result_address, 0, 0, fault_action::return_error}; },
         "CRC error address=0x100"},
        {"data write throws",
         [](const flash_layout& l, unsigned) { return fault{operation::write_mem, l.base_address + 0x100, 0, 1, fault_action::throw_exception}; },
         "simulated write failure"},
        {"data write fails",
         [](const flash_layout& l, unsigned) { return fault{operation::write_mem, l.base_address + 0x100, 0, 1, fault_action::return_error}; },
         "CRC error address=0x100"},
        {"unlock before writing fails",
         // Erase unlocks and locks each block; the next write to the register is the write's unlock.
         [](const flash_layout& l, unsigned blocks) { return fault{operation::write_mem, l.unlock_address, 2 * blocks, 1, fault_action::return_error}; },
         "CRC error address=0x100"},
        {"erase throws over old contents",
         [](const flash_layout& l, unsigned) { return fault{operation::write_mem, l.erase_address, 0, 1, fault_action::throw_exception}; },
         "CRC error address=0x100", true},
        {"CRC start throws",
         [](const flash_layout& l, unsigned) { return fault{operation::write_mem, l.crc32_start_address, 0, 1, fault_action::throw_exception}; },
         "simulated write failure"},
    };
    for (const auto& lc : layouts) {
        for (const auto& fc : faults) {
            SCOPED_TRACE(std::string{lc.name} + " / " + fc.name);
            flash_fixture f;
            if (fc.programmed_before_erase) {
                // 0x30000 bytes cover blocks 0, 0x10000 and 0x20000, and with them all items of
                // the layouts above.
                f.sim.fill_flash(0, std::vector<std::uint8_t>(0x30000, 0));
            }
            f.sim.add_fault(fc.make(f.layout, lc.erase_blocks));
            const auto result = f.upload(lc.items);
            ASSERT_FALSE(result);
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the text begins with the prefix.
            EXPECT_EQ(result.error().rfind(fc.error_prefix, 0), 0u) << result.error();

            const auto log = f.sim.log();
            const auto failure = failure_point(f, log);
            // Begins one past the failure, because the struck request may itself be a data write.
            for (std::size_t i = failure + 1; i < log.size(); ++i) {
                EXPECT_FALSE(f.is_data_write(log[i])) << "data written after the failure at " << failure;
            }
            ASSERT_FALSE(log.empty());
            // The last transaction of all must be the write of 0 that locks the flash, even when
            // the upload ended through an exception.
            EXPECT_EQ(log.back().address, f.layout.unlock_address);
            EXPECT_EQ(u32_of(log.back()), 0u);
            EXPECT_FALSE(f.sim.flash_unlocked());
        }
    }
}

TEST(DevicePortFlash, RefusedPlansTouchNothing) {
    struct row {
        const char* name;
        std::uint64_t max_write;
        std::uint32_t block_size;
        std::vector<UploadItem> items;
        std::string error;
    };
    // In the third row the first item is valid and only the second has 6 bytes, yet nothing may be
    // erased for the first either. In the fourth, 0xFFFFFFFC + 8 passes the end of the 32-bit
    // range.
    const std::vector<row> rows = {
        {"writer cannot tell its limit", 0, 0x10000, {{pattern(8), 0}},
         "the camera accepts writes of 0 bytes, at least 4 are needed"},
        {"limit below one word", 3, 0x10000, {{pattern(8), 0}},
         "the camera accepts writes of 3 bytes, at least 4 are needed"},
        {"length not whole words", 1012, 0x10000, {{pattern(8), 0}, {pattern(6), 0x100}},
         "length must be divisible by 4"},
        {"item past the 32-bit range", 1012, 0x10000, {{pattern(8), 0xFFFFFFFC}},
         "upload item at offset 0xfffffffc with 8 bytes exceeds the 32-bit offset range"},
        {"block size 0", 1012, 0, {{pattern(8), 0}}, "flash block size must not be 0"},
    };
    for (const auto& r : rows) {
        flash_layout layout;
        flash_fixture f{r.max_write, layout};
        // Changed only after the fixture has attached the flash with its default block size. The
        // upload reads the layout afresh, so the port is the one that sees the 0.
        f.layout.block_size = r.block_size;
        const auto result = f.upload(r.items);
        ASSERT_FALSE(result) << r.name;
        EXPECT_EQ(result.error(), r.error) << r.name;
        EXPECT_TRUE(f.sim.log().empty()) << r.name;
    }
}

} // namespace
