// Reprograms the configuration flash of a MachXO2/MachXO3 FPGA over I2C with
// the chip maker's sysCONFIG commands: identify, skip when the chip already
// carries the file's usercode, erase, program page by page, read back and
// compare, refresh, and write the usercode last (what a later upload compares).
//
// Built on the stack of one upload; borrows the bus. Every wait goes through
// the given wait function, and every busy poll has a deadline, so a chip that
// never finishes ends the upload with an error instead of holding the camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "libtrel/firmware_update/i2c_bus.h"
#include "libtrel/firmware_update/jedec_file.h"
#include "libtrel/firmware_update/machxo_device_info.h"
#include "libtrel/firmware_update/port_result.h"
#include "libtrel/firmware_update/wait_function.h"
#include "libtrel/util/progress/map_progress.h"

namespace libtrel::firmware_update {

class machxo_programmer {
public:
    // Longest a chip may stay busy after an erase, and after any other step.
    static constexpr std::chrono::milliseconds erase_deadline{60000};
    static constexpr std::chrono::milliseconds busy_deadline{5000};
    static constexpr std::chrono::milliseconds poll_interval{1};

    // Reads the IDCODE (twice when the first answer is unknown); fails with
    // "Unknown MachXO device type".
    static std::expected<machxo_programmer, std::string> detect(i2c_bus& bus, wait_function wait);

    // Programs and verifies the chip unless `force` is false and the chip
    // already carries the file's usercode; true when it programmed.
    std::expected<bool, std::string> program_and_verify(const jedec_file& jedec,
                                                        const util::progress::text_progress_callback& progress,
                                                        bool force);

    const machxo_device_info& device() const noexcept { return device_; }

private:
    machxo_programmer(i2c_bus& bus, machxo_device_info device, wait_function wait)
        : bus_(&bus), device_(std::move(device)), wait_(std::move(wait)) {}

    std::vector<std::uint8_t> query(std::vector<std::uint8_t> command, std::uint16_t reply_length);
    void command(std::vector<std::uint8_t> bytes);
    std::uint32_t read_usercode();
    bool is_busy();
    // After enable, a page and program done: one check, then a 1 ms pause when
    // the chip is already idle, else polls until it is.
    port_result wait_ready();
    // Polls until the chip is idle or the deadline has been waited out.
    port_result poll_until_idle(std::chrono::milliseconds deadline);
    port_result check_status(std::string_view failure_text);
    port_result enable_configuration();
    port_result refresh();
    port_result program_done();
    port_result validate(const jedec_file& jedec) const;
    std::expected<std::vector<std::uint8_t>, std::string> read_back(const util::progress::percent_callback& progress);

    i2c_bus* bus_;
    machxo_device_info device_;
    wait_function wait_;
};

} // namespace libtrel::firmware_update
