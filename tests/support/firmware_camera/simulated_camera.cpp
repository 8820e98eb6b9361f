// In-memory camera behind the firmware writer interface.
#include "firmware_camera/simulated_camera.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

#include "libtrel/eeprom_access.h"

namespace firmware_camera {

namespace {

using libtrel::eeprom_access;

// Serves memory and vendor requests from in-memory state and logs each one with its outcome. A
// request first passes the armed faults, then the payload limit or device lookup, and only then
// reaches store, load or an I2C device. Memory accesses are offered to the flash first, then to
// the EEPROM registers and window, and fall through to sparse byte memory. Public methods take the
// one mutex, while the private helpers expect it to be held already.
constexpr std::uint8_t i2c_forward_request = 0x18;

// Little-endian; the caller must pass at least 4 bytes, which store ensures by checking the size
// first.
std::uint32_t as_u32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12. A buffer shorter than 4 bytes
// gets just the low bytes.
void put_u32(std::span<std::uint8_t> buffer, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::copy_n(bytes, std::min<std::size_t>(4, buffer.size()), buffer.begin());
}

std::uint32_t crc_of_range(const std::vector<std::uint8_t>& target, std::uint32_t start, std::uint32_t length) {
    // The sum is taken in 64 bits because in 32 bits a start of 0xFFFFFFFF with length 2 would
    // wrap to 1 and pass the check. A range outside the target yields 0 rather than an error.
    if (std::uint64_t{start} + length > target.size()) {
        return 0;
    }
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), target.data() + start, length));
}

} // namespace

// Relies on eeprom_layout_ being declared before eeprom_, so its size is set when the vector is
// built.
simulated_camera::simulated_camera() : eeprom_(eeprom_layout_.size, 0xFF) {}

void simulated_camera::attach_flash(const flash_layout& layout) {
    std::lock_guard lock{mutex_};
    flash_.reset();
    flash_.emplace(layout);
}

// Contents go back to 0xFF and the lock closes, but the CRC start and length registers keep their
// last values.
void simulated_camera::set_eeprom(const eeprom_layout& layout) {
    std::lock_guard lock{mutex_};
    eeprom_layout_ = layout;
    eeprom_.assign(layout.size, 0xFF);
    eeprom_unlocked_ = false;
}

void simulated_camera::set_limits(std::uint64_t max_read, std::uint64_t max_write) {
    std::lock_guard lock{mutex_};
    max_read_ = max_read;
    max_write_ = max_write;
}

void simulated_camera::set_dry_run(bool on) {
    std::lock_guard lock{mutex_};
    dry_run_ = on;
}

// Both counters start at zero, so a fault counts only requests made after it was added. Order
// matters too, as strike tries faults in the order they were added.
void simulated_camera::add_fault(const fault& f) {
    std::lock_guard lock{mutex_};
    faults_.push_back({f, 0, 0});
}

// Only a pointer is kept, so the device must outlive its use by the camera. Attaching at an
// occupied address replaces the earlier device.
void simulated_camera::attach_i2c(std::uint8_t address, i2c_device& device) {
    std::lock_guard lock{mutex_};
    i2c_devices_[address] = &device;
}

// Writes the sparse memory directly, skipping flash, EEPROM and log. An address that the flash or
// EEPROM answers still reads from there, even through peek.
void simulated_camera::poke(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock{mutex_};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        memory_[address + i] = bytes[i];
    }
}

// Takes no lock itself: poke locks the mutex, and std::mutex must not be locked twice by one
// thread.
void simulated_camera::poke_u32(std::uint64_t address, std::uint32_t value) {
    std::uint8_t bytes[4];
    put_u32(bytes, value);
    poke(address, bytes);
}

// Goes through load, so it sees what an upload would read, but without faults, limits or a log
// entry.
std::vector<std::uint8_t> simulated_camera::peek(std::uint64_t address, std::size_t length) const {
    std::lock_guard lock{mutex_};
    std::vector<std::uint8_t> bytes(length);
    load(address, bytes);
    return bytes;
}

std::vector<std::uint8_t> simulated_camera::flash_contents() const {
    std::lock_guard lock{mutex_};
    return flash_ ? flash_->contents() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> simulated_camera::eeprom_contents() const {
    std::lock_guard lock{mutex_};
    return eeprom_;
}

void simulated_camera::fill_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock{mutex_};
    if (flash_) {
        flash_->fill(offset, bytes);
    }
}

bool simulated_camera::flash_unlocked() const {
    std::lock_guard lock{mutex_};
    return flash_ && flash_->unlocked();
}

bool simulated_camera::eeprom_unlocked() const {
    std::lock_guard lock{mutex_};
    return eeprom_unlocked_;
}

std::vector<std::uint32_t> simulated_camera::erased_blocks() const {
    std::lock_guard lock{mutex_};
    return flash_ ? flash_->erased_blocks() : std::vector<std::uint32_t>{};
}

std::vector<transaction> simulated_camera::log() const {
    std::lock_guard lock{mutex_};
    return log_;
}

void simulated_camera::clear_log() {
    std::lock_guard lock{mutex_};
    log_.clear();
}

// Picks the first armed fault that applies and returns a copy of its rule. With skip 2 and times
// 1, the first two matching requests pass, the third is struck and later ones pass again. A rule
// that is still skipping or is used up lets later rules have their turn, but once one strikes, the
// rules after it neither see nor count the request.
std::optional<fault> simulated_camera::strike(operation kind, std::uint64_t address) {
    for (auto& armed : faults_) {
        if (armed.rule.kind != kind || (armed.rule.address && *armed.rule.address != address)) {
            continue;
        }
        if (armed.rule.times != 0 && armed.struck >= armed.rule.times) {
            continue;
        }
        if (armed.seen++ < armed.rule.skip) {
            continue;
        }
        ++armed.struck;
        return armed.rule;
    }
    return std::nullopt;
}

// The lower bound is tested first so the subtraction can't wrap. The whole access must fit: with a
// size of 0x10000, 4 bytes at offset 0xFFFE end at 0x10002 and are not treated as EEPROM.
bool simulated_camera::in_eeprom_window(std::uint64_t address, std::size_t length) const {
    return address >= eeprom_access::window_address && address - eeprom_access::window_address + length <= eeprom_.size();
}

std::uint32_t simulated_camera::eeprom_crc() const {
    return crc_of_range(eeprom_, eeprom_crc_start_, eeprom_crc_length_);
}

void simulated_camera::store(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    const bool word = bytes.size() == 4;
    // The flash gets the first say; a true result means it has handled the address and nothing
    // else may see the write.
    if (flash_ && flash_->store(address, bytes)) {
        return;
    }
    // The EEPROM registers react only to writes of exactly 4 bytes; other sizes at those addresses
    // fall through to the checks below.
    if (word) {
        const auto value = as_u32(bytes);
        if (address == eeprom_access::unlock_address) {
            // Any value other than the unlock value locks the EEPROM again.
            eeprom_unlocked_ = value == eeprom_layout_.unlock_value;
            return;
        }
        if (address == eeprom_access::crc_start_address) {
            eeprom_crc_start_ = value;
            return;
        }
        if (address == eeprom_access::crc_length_address) {
            eeprom_crc_length_ = value;
            return;
        }
    }
    if (in_eeprom_window(address, bytes.size())) {
        // A write while locked is dropped silently. It still returns here, so the bytes don't end
        // up in the sparse memory, and the caller sees success.
        if (eeprom_unlocked_) {
            std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + static_cast<std::ptrdiff_t>(
                                                                         address - eeprom_access::window_address));
        }
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        memory_[address + i] = bytes[i];
    }
}

void simulated_camera::load(std::uint64_t address, std::span<std::uint8_t> buffer) const {
    if (flash_ && flash_->load(address, buffer)) {
        return;
    }
    if (buffer.size() == 4 && address == eeprom_access::crc_result_address) {
        // The CRC is computed at the time of the read, from the current contents and the last
        // start and length written.
        put_u32(buffer, eeprom_crc());
        return;
    }
    if (in_eeprom_window(address, buffer.size())) {
        std::copy_n(eeprom_.begin() + static_cast<std::ptrdiff_t>(address - eeprom_access::window_address),
                    buffer.size(), buffer.begin());
        return;
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const auto found = memory_.find(address + i);
        // Addresses never written read as 0.
        buffer[i] = found == memory_.end() ? 0 : found->second;
    }
}

std::error_code simulated_camera::read_mem(std::uint64_t address, std::span<std::uint8_t> buffer,
                                           std::uint32_t timeout_ms) {
    std::unique_lock lock{mutex_};
    transaction entry{operation::read_mem, address, 0, 0, timeout_ms, {}, {}, true};
    const auto hit = strike(operation::read_mem, address);
    entry.faulted = hit.has_value();
    // Bit flips are left for later, since they need the request to go through. Errors and
    // exceptions end it here, and the entry is logged before the throw so tests still see the
    // request.
    if (hit && hit->action != fault_action::flip_bit) {
        entry.reached_device = false;
        entry.result = hit->error;
        log_.push_back(entry);
        if (hit->action == fault_action::throw_exception) {
            throw std::runtime_error("simulated read failure");
        }
        return hit->error;
    }
    if (buffer.size() > max_read_) {
        entry.result = std::make_error_code(std::errc::message_size);
        log_.push_back(entry);
        return entry.result;
    }
    load(address, buffer);
    // The flip happens before the data is logged, so the log shows what the caller received, not
    // what the device holds.
    if (hit && !buffer.empty()) {
        buffer[0] ^= 1;
    }
    entry.data.assign(buffer.begin(), buffer.end());
    log_.push_back(std::move(entry));
    return {};
}

std::error_code simulated_camera::write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                            std::uint32_t timeout_ms) {
    std::unique_lock lock{mutex_};
    transaction entry{operation::write_mem, address, 0, 0, timeout_ms, {data.begin(), data.end()}, {}, true};
    const auto hit = strike(operation::write_mem, address);
    entry.faulted = hit.has_value();
    if (hit && hit->action != fault_action::flip_bit) {
        entry.reached_device = false;
        entry.result = hit->error;
        log_.push_back(std::move(entry));
        if (hit->action == fault_action::throw_exception) {
            throw std::runtime_error("simulated write failure");
        }
        return hit->error;
    }
    if (data.size() > max_write_) {
        entry.reached_device = false;
        entry.result = std::make_error_code(std::errc::message_size);
        log_.push_back(std::move(entry));
        return std::make_error_code(std::errc::message_size);
    }
    // Comes after the faults and the size limit, so a dry run still reports those failures. Reads
    // have no such check and keep returning real state.
    if (dry_run_) {
        entry.reached_device = false;
        log_.push_back(std::move(entry));
        return {};
    }
    // The flip is made on a copy: the log keeps the bytes the caller sent while the device stores
    // the altered ones.
    std::vector<std::uint8_t> landed{data.begin(), data.end()};
    if (hit && !landed.empty()) {
        landed[0] ^= 1;
    }
    store(address, landed);
    log_.push_back(std::move(entry));
    return {};
}

std::error_code simulated_camera::vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                      std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) {
    std::unique_lock lock{mutex_};
    transaction entry{operation::vendor_read, value, request, index, timeout_ms, {}, {}, true};
    const auto hit = strike(operation::vendor_read, value);
    entry.faulted = hit.has_value();
    if (hit && hit->action != fault_action::flip_bit) {
        entry.reached_device = false;
        entry.result = hit->error;
        log_.push_back(entry);
        if (hit->action == fault_action::throw_exception) {
            throw std::runtime_error("simulated vendor read failure");
        }
        return hit->error;
    }
    const auto device = i2c_devices_.find(static_cast<std::uint8_t>(value));
    // The lookup uses only the low byte, so without the range check a value of 0x140 would reach
    // the device at 0x40. An unknown request or address is reported as a broken pipe.
    if (request != i2c_forward_request || value > 0xFF || device == i2c_devices_.end()) {
        entry.result = std::make_error_code(std::errc::broken_pipe);
        log_.push_back(entry);
        return entry.result;
    }
    // The device runs with the mutex held, so it must not call back into the camera, which would
    // lock it again.
    entry.result = device->second->read(buffer, index != 0);
    if (hit && !buffer.empty()) {
        buffer[0] ^= 1;
    }
    entry.data.assign(buffer.begin(), buffer.end());
    log_.push_back(entry);
    return entry.result;
}

std::error_code simulated_camera::vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                       std::span<const std::uint8_t> data, std::uint32_t timeout_ms) {
    std::unique_lock lock{mutex_};
    transaction entry{operation::vendor_write, value, request, index, timeout_ms, {data.begin(), data.end()}, {}, true};
    const auto hit = strike(operation::vendor_write, value);
    entry.faulted = hit.has_value();
    if (hit && hit->action != fault_action::flip_bit) {
        entry.reached_device = false;
        entry.result = hit->error;
        log_.push_back(std::move(entry));
        if (hit->action == fault_action::throw_exception) {
            throw std::runtime_error("simulated vendor write failure");
        }
        return hit->error;
    }
    // Checked before the device lookup, so in a dry run even a write to an address with no device
    // succeeds.
    if (dry_run_) {
        entry.reached_device = false;
        log_.push_back(std::move(entry));
        return {};
    }
    const auto device = i2c_devices_.find(static_cast<std::uint8_t>(value));
    if (request != i2c_forward_request || value > 0xFF || device == i2c_devices_.end()) {
        entry.result = std::make_error_code(std::errc::broken_pipe);
        log_.push_back(std::move(entry));
        return std::make_error_code(std::errc::broken_pipe);
    }
    std::vector<std::uint8_t> landed{data.begin(), data.end()};
    if (hit && !landed.empty()) {
        landed[0] ^= 1;
    }
    entry.result = device->second->write(landed, index != 0);
    // Copied out because entry is moved into the log before the return.
    const auto result = entry.result;
    log_.push_back(std::move(entry));
    return result;
}

std::uint64_t simulated_camera::max_read_mem() {
    std::lock_guard lock{mutex_};
    return max_read_;
}

std::uint64_t simulated_camera::max_write_mem() {
    std::lock_guard lock{mutex_};
    return max_write_;
}

} // namespace firmware_camera
