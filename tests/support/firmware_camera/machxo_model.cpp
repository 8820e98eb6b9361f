// sysCONFIG command handling of the simulated FPGA.
#include "firmware_camera/machxo_model.h"

#include <algorithm>

namespace firmware_camera {

namespace {
// Answers the command bytes a programmer writes and leaves any reply for the read that follows.
// Each write is first counted, then checked against the busy time, then dispatched on its first
// byte. Programming needs a fixed order: enable, erase, reset the address, then program pages,
// because each page must be marked erased and the address moves on by itself. Rejected commands
// still return success and show only in the protocol error count.
constexpr std::size_t page_bytes = 16;
constexpr std::chrono::milliseconds page_time{1};
} // namespace

// All pages start as not erased, so an erase must come before the first page is programmed.
machxo_model::machxo_model(fake_clock& clock, std::array<std::uint8_t, 4> idcode, std::uint32_t config_pages)
    : clock_(clock), idcode_(idcode), flash_(std::size_t{config_pages} * page_bytes, 0), erased_(config_pages, false) {}

void machxo_model::set_usercode_read_value(std::uint32_t value) {
    usercode_ = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool machxo_model::busy() const { return clock_.now() < busy_until_; }

// With the clock at 50 ms, a 200 ms erase keeps the chip busy until 250 ms, and at 250 busy() is
// already false. When stuck, the end is the largest time value, which advancing the clock will not
// reach in practice.
void machxo_model::busy_for(std::chrono::milliseconds t) {
    busy_until_ = stuck_busy_ ? std::chrono::milliseconds::max() : clock_.now() + t;
}

// The failure sticks: no command here clears it, so later status queries keep reporting it.
void machxo_model::fail_status_if(failing_step step) {
    if (failing_ == step) {
        status_failed_ = true;
    }
}

std::error_code machxo_model::write(std::span<const std::uint8_t> bytes, bool) {
    if (bytes.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const auto op = bytes[0];
    const bool query = op == 0xE0 || op == 0xC0 || op == 0xF0 || op == 0x3C || op == 0x73;
    // Counted before the busy and validity checks, so refused commands are included.
    if (!query) {
        ++modifying_commands_;
    }
    // Only the busy check is answered while the chip works.
    if (busy() && op != 0xF0) {
        ++protocol_errors_;
        reply_.clear();
        return {};
    }
    switch (op) {
    case 0xE0:
        reply_.assign(idcode_.begin(), idcode_.end());
        break;
    case 0xC0:
        reply_.assign(usercode_.begin(), usercode_.end());
        break;
    case 0xF0:
        reply_ = {static_cast<std::uint8_t>(busy() ? 0x80 : 0x00)};
        break;
    case 0x3C:
        reply_ = {0, static_cast<std::uint8_t>(status_failed_ ? 0x20 : 0x00), 0, 0};
        break;
    case 0x74:
        enabled_ = true;
        fail_status_if(failing_step::enable);
        busy_for(page_time);
        break;
    case 0x0E:
        if (!enabled_) {
            ++protocol_errors_;
            break;
        }
        ++erases_;
        std::fill(flash_.begin(), flash_.end(), std::uint8_t{0});
        std::fill(erased_.begin(), erased_.end(), true);
        usercode_ = {};
        fail_status_if(failing_step::erase);
        busy_for(erase_time_);
        break;
    case 0x46:
        address_ = 0;
        break;
    case 0x70:
        // The range test must stay ahead of the erased_ lookup, which would otherwise index past
        // the end.
        if (!enabled_ || bytes.size() != 4 + page_bytes || address_ >= erased_.size() || !erased_[address_]) {
            ++protocol_errors_;
            break;
        }
        std::copy(bytes.begin() + 4, bytes.end(), flash_.begin() + static_cast<std::ptrdiff_t>(address_ * page_bytes));
        erased_[address_] = false;
        ++address_;
        ++pages_programmed_;
        busy_for(page_time);
        break;
    case 0x73: {
        ++page_reads_;
        const std::uint32_t count = bytes.size() >= 4 ? bytes[3] : 0;
        reply_.assign(32, 0);
        for (std::uint32_t k = 0; k < count; ++k) {
            const auto page = address_ + k;
            std::array<std::uint8_t, 20> framed{};
            if (page < erased_.size()) {
                std::copy_n(flash_.begin() + static_cast<std::ptrdiff_t>(page * page_bytes), page_bytes,
                            framed.begin());
                if (corrupt_page_ && *corrupt_page_ == page) {
                    framed[5] ^= 0x10;
                }
            }
            reply_.insert(reply_.end(), framed.begin(), framed.end());
        }
        // The address stops on the last page read: a count of 3 moves it by 2, a count of 1 leaves
        // it. For 0 the unsigned subtraction would wrap and step the address back.
        if (count > 0) {
            address_ += count - 1;
        }
        break;
    }
    case 0x5E:
        busy_for(page_time);
        break;
    case 0x79:
        enabled_ = false;
        fail_status_if(failing_step::refresh);
        break;
    case 0xC2:
        if (!enabled_ || bytes.size() != 8) {
            ++protocol_errors_;
            break;
        }
        std::copy(bytes.begin() + 4, bytes.end(), usercode_.begin());
        break;
    default:
        ++protocol_errors_;
        break;
    }
    return {};
}

// The rest of a buffer longer than the reply stays zero, and a reply can be read only once.
std::error_code machxo_model::read(std::span<std::uint8_t> buffer, bool) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    std::copy_n(reply_.begin(), std::min(buffer.size(), reply_.size()), buffer.begin());
    reply_.clear();
    return {};
}

} // namespace firmware_camera
