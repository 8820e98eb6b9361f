// A camera as a firmware upload reaches it through the host's writer, in
// memory: a sparse control register space, a flash behind a data window with
// unlock, erase and CRC-32 registers, the EEPROM window with its unlock and
// CRC registers, settable payload limits, and vendor request 0x18 routed to
// chips on an I2C bus. The flash behaves like NOR flash: writes only clear
// bits, so data written over a block that was not erased comes out wrong, and
// writes while locked are dropped.
//
// Fault knobs (error codes, exceptions, bit flips on the way in or out) and a
// dry-run switch shape what the upload sees; every request is recorded in a
// transaction log that tests check sequences against.
//
// One upload thread at a time; the log and state are guarded so a test may
// read them from another thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "firmware_camera/i2c_device.h"
#include "flash_model/nor_flash.h"
#include "libtrel/firmware_writer.h"

namespace firmware_camera {

using flash_layout = flash_model::flash_layout;

struct eeprom_layout {
    std::uint32_t size = 0x10000;
    std::uint32_t unlock_value = 0x4C554545;
};

enum class operation { read_mem, write_mem, vendor_read, vendor_write };

struct transaction {
    operation kind = operation::read_mem;
    // Memory address, or the vendor request's value (the I2C address).
    std::uint64_t address = 0;
    std::uint8_t request = 0;
    std::uint16_t index = 0;
    std::uint32_t timeout_ms = 0;
    // Bytes written, or bytes returned by a read.
    std::vector<std::uint8_t> data;
    std::error_code result;
    // False for writes that a dry run or a fault kept from the device.
    bool reached_device = true;
    // A fault knob struck this request.
    bool faulted = false;
};

enum class fault_action {
    return_error,     // the request fails with `error`, nothing happens
    throw_exception,  // the writer throws std::runtime_error
    flip_bit,         // the request succeeds but bit 0 of its first byte is inverted
};

struct fault {
    operation kind = operation::write_mem;
    // Only requests at this address (or vendor value); any when empty.
    std::optional<std::uint64_t> address;
    // Matching requests let through before the fault strikes.
    unsigned skip = 0;
    // How many matching requests it strikes; 0 means all later ones.
    unsigned times = 1;
    fault_action action = fault_action::return_error;
    std::error_code error = std::make_error_code(std::errc::io_error);
};

class simulated_camera : public usbfirmware_update::IFirmwareWriter {
public:
    static constexpr std::uint64_t control_space = 0x4C52544300000000;

    simulated_camera();

    // Attaches a flash (erased) at the given registers; replaces an earlier one.
    void attach_flash(const flash_layout& layout);
    void set_eeprom(const eeprom_layout& layout);
    void set_limits(std::uint64_t max_read, std::uint64_t max_write);
    void set_dry_run(bool on);
    void add_fault(const fault& f);
    void attach_i2c(std::uint8_t address, i2c_device& device);

    // Plain register memory (for example a version register).
    void poke(std::uint64_t address, std::span<const std::uint8_t> bytes);
    void poke_u32(std::uint64_t address, std::uint32_t value);
    std::vector<std::uint8_t> peek(std::uint64_t address, std::size_t length) const;

    std::vector<std::uint8_t> flash_contents() const;
    std::vector<std::uint8_t> eeprom_contents() const;
    void fill_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    bool flash_unlocked() const;
    bool eeprom_unlocked() const;
    std::vector<std::uint32_t> erased_blocks() const;
    std::vector<transaction> log() const;
    void clear_log();

    // IFirmwareWriter
    std::error_code vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                        std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
    std::error_code vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                         std::span<const std::uint8_t> data, std::uint32_t timeout_ms) override;
    std::error_code read_mem(std::uint64_t address, std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
    std::error_code write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                              std::uint32_t timeout_ms) override;
    std::uint64_t max_read_mem() override;
    std::uint64_t max_write_mem() override;

private:
    struct armed_fault {
        fault rule;
        unsigned seen = 0;
        unsigned struck = 0;
    };

    std::optional<fault> strike(operation kind, std::uint64_t address);
    void store(std::uint64_t address, std::span<const std::uint8_t> bytes);
    void load(std::uint64_t address, std::span<std::uint8_t> buffer) const;
    bool in_eeprom_window(std::uint64_t address, std::size_t length) const;
    std::uint32_t eeprom_crc() const;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::uint8_t> memory_;
    std::optional<flash_model::nor_flash> flash_;
    eeprom_layout eeprom_layout_;
    std::vector<std::uint8_t> eeprom_;
    bool eeprom_unlocked_ = false;
    std::uint32_t eeprom_crc_start_ = 0;
    std::uint32_t eeprom_crc_length_ = 0;
    std::uint64_t max_read_ = 1012;
    std::uint64_t max_write_ = 1012;
    bool dry_run_ = false;
    std::vector<armed_fault> faults_;
    std::map<std::uint8_t, i2c_device*> i2c_devices_;
    std::vector<transaction> log_;
};

} // namespace firmware_camera
