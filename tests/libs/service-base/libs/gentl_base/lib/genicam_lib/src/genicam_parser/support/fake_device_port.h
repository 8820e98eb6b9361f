// A device port over a byte array that counts its calls, for tests of the
// Port node and the register nodes: it shows whether an access reached the
// device, and it can answer short reads or fail on demand. Thread-safe, so
// that concurrent tests may share one.
#pragma once

#include "genicam_parser/idevice_port.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

namespace genicam_test {

class fake_device_port final : public GenICam::IDevicePort {
public:
    explicit fake_device_port(std::size_t size = 0x2000);

    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t flags) override;
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override;

    /// Sets bytes behind the parser's back, as the camera itself would.
    void poke(std::uint64_t address, std::initializer_list<std::uint8_t> bytes);
    std::vector<std::uint8_t> peek(std::uint64_t address, std::size_t length) const;

    int reads() const { return reads_; }
    int writes() const { return writes_; }
    void reset_counts();
    /// Reads report this many bytes fewer than asked (and deliver only those).
    void set_short_read(std::size_t missing) { short_read_ = missing; }
    /// Every read and write fails with the code (empty: succeed again).
    void set_failure(std::error_code failure);
    std::uint32_t last_flags() const { return last_flags_; }
    /// Address and length of the last read or write.
    std::uint64_t last_address() const { return last_address_; }
    std::size_t last_length() const { return last_length_; }

private:
    mutable std::mutex lock_;
    std::vector<std::byte> memory_;
    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
    std::atomic<std::size_t> short_read_{0};
    std::atomic<std::uint32_t> last_flags_{0};
    std::atomic<std::uint64_t> last_address_{0};
    std::atomic<std::size_t> last_length_{0};
    std::error_code failure_;
};

} // namespace genicam_test
