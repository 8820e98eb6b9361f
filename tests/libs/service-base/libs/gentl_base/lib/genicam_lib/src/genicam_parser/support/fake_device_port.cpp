// The counting fake device port.
#include "fake_device_port.h"

#include "genicam_parser/genicam_error_category.h"

#include <algorithm>

namespace genicam_test {

// Backs the port with a zeroed byte array of fixed size. A read or write first counts itself and
// records its arguments, then answers with the set failure or invalid_address, and only after that
// touches the memory, so refused calls count too. poke and peek reach the same bytes under the
// same lock without counting.
fake_device_port::fake_device_port(std::size_t size)
    : memory_(size)
{
}

GenICam::expected<std::size_t> fake_device_port::read(std::uint64_t address, std::span<std::byte> destination,
                                                      std::uint32_t flags)
{
    ++reads_;
    last_flags_ = flags;
    last_address_ = address;
    last_length_ = destination.size();
    const std::lock_guard guard(lock_);
    if (failure_) {
        return std::unexpected(failure_);
    }
    // Subtracts instead of adding, so that a huge address cannot overflow; the first test keeps
    // the subtraction from wrapping. With 0x2000 bytes, 4 bytes at 0x1FFD are refused, as only 3
    // are left.
    if (address > memory_.size() || destination.size() > memory_.size() - address) {
        return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_address));
    }
    // The minimum stops the difference at zero: with 8 missing, a read of 4 delivers 0.
    const std::size_t delivered = destination.size() - std::min(short_read_.load(), destination.size());
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(address), delivered, destination.begin());
    return delivered;
}

std::error_code fake_device_port::write(std::uint64_t address, std::span<const std::byte> source,
                                        std::uint32_t flags)
{
    ++writes_;
    last_flags_ = flags;
    last_address_ = address;
    last_length_ = source.size();
    const std::lock_guard guard(lock_);
    if (failure_) {
        return failure_;
    }
    if (address > memory_.size() || source.size() > memory_.size() - address) {
        return GenICam::make_error_code(GenICam::errors::invalid_address);
    }
    std::copy(source.begin(), source.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    return {};
}

void fake_device_port::poke(std::uint64_t address, std::initializer_list<std::uint8_t> bytes)
{
    const std::lock_guard guard(lock_);
    std::size_t offset = address;
    for (std::uint8_t byte : bytes) {
        // at() throws beyond the end, so a wrong address in a test does not pass unnoticed.
        memory_.at(offset++) = static_cast<std::byte>(byte);
    }
}

std::vector<std::uint8_t> fake_device_port::peek(std::uint64_t address, std::size_t length) const
{
    const std::lock_guard guard(lock_);
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < length; ++index) {
        bytes.push_back(std::to_integer<std::uint8_t>(memory_.at(address + index)));
    }
    return bytes;
}

void fake_device_port::reset_counts()
{
    // Clears the two counters only; memory, failure and the last recorded call stay.
    reads_ = 0;
    writes_ = 0;
}

void fake_device_port::set_failure(std::error_code failure)
{
    const std::lock_guard guard(lock_);
    failure_ = failure;
}

} // namespace genicam_test
