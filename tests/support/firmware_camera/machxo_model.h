// A MachXO2/MachXO3 FPGA on the simulated camera's I2C bus, answering the
// sysCONFIG commands a programmer sends: IDCODE, usercode, busy and status,
// enable configuration, erase, flash address reset, page programming, page
// read-back, program done, refresh and usercode programming.
//
// Read-back framing: a read of n + 1 pages answers 32 bytes, then 20 bytes per
// page (16 page bytes, 4 filler), and moves the flash address on by n pages.
// The usercode is held as the 4 bytes last sent with the program-usercode
// command and answered in that same order.
//
// Busy time is measured on a fake clock that the programmer's waits advance.
// Commands sent while the chip is busy, or programming outside configuration
// mode or onto pages that were not erased, are counted as protocol errors and
// change nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_camera/fake_clock.h"
#include "firmware_camera/i2c_device.h"

namespace firmware_camera {

class machxo_model : public i2c_device {
public:
    enum class failing_step { none, enable, erase, refresh };

    machxo_model(fake_clock& clock, std::array<std::uint8_t, 4> idcode, std::uint32_t config_pages);

    // Usercode as the chip answers it, first byte most significant.
    void set_usercode_read_value(std::uint32_t value);
    // The next step that keeps the chip busy never ends.
    void set_stuck_busy(bool on) { stuck_busy_ = on; }
    void set_failing_step(failing_step step) { failing_ = step; }
    // Changes one bit of a page as it is read back.
    void corrupt_read_back_page(std::uint32_t page) { corrupt_page_ = page; }
    void set_erase_time(std::chrono::milliseconds t) { erase_time_ = t; }

    std::error_code write(std::span<const std::uint8_t> bytes, bool flag) override;
    std::error_code read(std::span<std::uint8_t> buffer, bool flag) override;

    const std::vector<std::uint8_t>& config_flash() const { return flash_; }
    std::array<std::uint8_t, 4> usercode_bytes() const { return usercode_; }
    std::uint32_t pages_programmed() const { return pages_programmed_; }
    std::uint32_t page_reads() const { return page_reads_; }
    std::uint32_t erases() const { return erases_; }
    std::uint32_t protocol_errors() const { return protocol_errors_; }
    // Commands that change the chip (everything but the queries).
    std::uint32_t modifying_commands() const { return modifying_commands_; }
    bool configuration_enabled() const { return enabled_; }

private:
    bool busy() const;
    void busy_for(std::chrono::milliseconds t);
    void fail_status_if(failing_step step);

    fake_clock& clock_;
    std::array<std::uint8_t, 4> idcode_;
    std::array<std::uint8_t, 4> usercode_{};
    std::vector<std::uint8_t> flash_;
    std::vector<bool> erased_;
    std::vector<std::uint8_t> reply_;
    std::uint32_t address_ = 0;
    std::chrono::milliseconds busy_until_{0};
    std::chrono::milliseconds erase_time_{200};
    bool enabled_ = false;
    bool status_failed_ = false;
    bool stuck_busy_ = false;
    failing_step failing_ = failing_step::none;
    std::optional<std::uint32_t> corrupt_page_;
    std::uint32_t pages_programmed_ = 0;
    std::uint32_t page_reads_ = 0;
    std::uint32_t erases_ = 0;
    std::uint32_t protocol_errors_ = 0;
    std::uint32_t modifying_commands_ = 0;
};

} // namespace firmware_camera
