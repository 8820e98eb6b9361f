// sysCONFIG programming sequence of a MachXO configuration flash.
#include "libtrel/firmware_update/machxo_programmer.h"

#include <algorithm>

#include <fmt/format.h>

namespace libtrel::firmware_update {

namespace {

// Drives the chip through short I2C commands and queries, and reports failure as text. Callers
// first get a programmer from detect, which fills in the device whose page count and refresh time
// the later steps depend on. program_and_verify then checks the file, compares usercodes, erases,
// writes the pages in sequence, reads them back and stores the usercode. Steps that can leave the
// chip busy are followed by polling or a fixed wait before the next command, and the first failing
// step ends the run.
constexpr std::size_t page_bytes = 16;
// A read-pages reply: 32 leading bytes, then 20 bytes per page of which the
// first 16 are the page.
constexpr std::size_t read_header_bytes = 32;
constexpr std::size_t read_page_stride = 20;
// Upper bound on the pages taken from one reply, even when the bus could carry more.
constexpr std::uint32_t pages_per_read_limit = 32;

constexpr std::string_view enable_failure = "The MachXO3 device is in fail state after enabling configuration mode";
constexpr std::string_view erase_failure = "The MachXO3 is in failed state after trying to erase flash and features";
constexpr std::string_view refresh_failure = "MachXO3 device is in fail state after REFRESH command";

} // namespace

std::expected<machxo_programmer, std::string> machxo_programmer::detect(i2c_bus& bus, wait_function wait) {
    machxo_programmer programmer{bus, {}, std::move(wait)};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply = programmer.query({0xE0, 0x00, 0x00, 0x00}, 4);
        // A reply that was too short is padded with zeros and matches no table row, so it leads to
        // the second attempt like an unknown code does.
        programmer.device_ = lookup_device_by_idcode({reply[0], reply[1], reply[2], reply[3]});
        if (programmer.device_.device_type != machxo_unknown_device) {
            return programmer;
        }
    }
    return std::unexpected(std::string{"Unknown MachXO device type"});
}

std::vector<std::uint8_t> machxo_programmer::query(std::vector<std::uint8_t> request, std::uint16_t reply_length) {
    bus_->write(bus_->address, request, true);
    auto reply = bus_->read(bus_->address, reply_length, true);
    reply.resize(reply_length, 0); // a forwarding function that returns less must not be read past
    return reply;
}

void machxo_programmer::command(std::vector<std::uint8_t> bytes) { bus_->write(bus_->address, bytes, false); }

std::uint32_t machxo_programmer::read_usercode() {
    const auto reply = query({0xC0, 0x00, 0x00, 0x00}, 4);
    // The first byte received is the most significant: 12 34 56 78 in hexadecimal becomes
    // 0x12345678.
    return (std::uint32_t{reply[0]} << 24) | (std::uint32_t{reply[1]} << 16) | (std::uint32_t{reply[2]} << 8) |
           std::uint32_t{reply[3]};
}

// The top bit of the single reply byte means busy.
bool machxo_programmer::is_busy() { return (query({0xF0, 0x00, 0x00, 0x00}, 1)[0] & 0x80) != 0; }

port_result machxo_programmer::wait_ready() {
    if (!is_busy()) {
        wait_(std::chrono::milliseconds{1});
        return {};
    }
    return poll_until_idle(busy_deadline);
}

port_result machxo_programmer::poll_until_idle(std::chrono::milliseconds deadline) {
    for (std::chrono::milliseconds waited{0}; is_busy(); waited += poll_interval) {
        // The chip is asked once more after the last pause, so a 5000 ms deadline allows 5001
        // checks. Just the pauses are counted; time spent on the bus comes on top.
        if (waited >= deadline) {
            return std::unexpected(
                fmt::format("The MachXO3 device is still busy after {} ms", std::chrono::milliseconds{deadline}.count()));
        }
        wait_(poll_interval);
    }
    return {};
}

port_result machxo_programmer::check_status(std::string_view failure_text) {
    const auto status = query({0x3C, 0x00, 0x00, 0x00}, 4);
    // This bit of the second reply byte is the chip's fail flag. The caller supplies the message,
    // because the same flag serves several steps.
    if ((status[1] & 0x20) != 0) {
        return std::unexpected(std::string{failure_text});
    }
    return {};
}

port_result machxo_programmer::enable_configuration() {
    command({0x74, 0x08, 0x00});
    if (auto ready = wait_ready(); !ready) {
        return ready;
    }
    return check_status(enable_failure);
}

port_result machxo_programmer::program_done() {
    command({0x5E, 0x00, 0x00, 0x00});
    return wait_ready();
}

port_result machxo_programmer::refresh() {
    command({0x79, 0x00, 0x00});
    // A refresh is waited out by time rather than polled, for example 4000 ms on a part with 9216
    // pages, and the status is read afterwards.
    wait_(std::chrono::milliseconds{std::int64_t{device_.refresh_seconds} * 1000});
    return check_status(refresh_failure);
}

port_result machxo_programmer::validate(const jedec_file& jedec) const {
    if (jedec.defect) {
        return std::unexpected(fmt::format("The Jedec file is malformed: {}", *jedec.defect));
    }
    const std::size_t expected = std::size_t{device_.config_pages} * page_bytes;
    // The parser drops rows beyond the page count, so a mismatch here means too few rows. A part
    // with 2175 pages needs exactly 34800 bytes.
    if (jedec.config_data.size() != expected) {
        return std::unexpected(fmt::format("The Jedec file holds {} configuration pages, the {} needs {}",
                                           jedec.config_data.size() / page_bytes, device_.part_name,
                                           device_.config_pages));
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string>
machxo_programmer::read_back(const util::progress::percent_callback& progress) {
    const std::uint32_t pages = device_.config_pages;
    // For a max_read below 32 this subtraction wraps to a huge number; the first half of the next
    // condition rejects that case before the value is used.
    const auto fitting = (std::size_t{bus_->max_read} - read_header_bytes) / read_page_stride;
    if (bus_->max_read < read_header_bytes + 2 * read_page_stride || fitting < 2) {
        return std::unexpected(fmt::format("An I2C read of {} bytes cannot carry configuration pages", bus_->max_read));
    }
    // Each request asks for one page more than is used, hence the minus one here and the plus one
    // below. With max_read 1024, 49 pages fit, 32 are used and the reply has 20 * 33 + 32 = 692
    // bytes.
    const auto per_read = std::min<std::uint32_t>(pages_per_read_limit, static_cast<std::uint32_t>(fitting - 1));
    const auto reply_length = static_cast<std::uint16_t>(read_page_stride * (per_read + 1) + read_header_bytes);

    std::vector<std::uint8_t> data;
    data.reserve(std::size_t{pages} * page_bytes);
    // The page reads carry no page number, so the chip's address has to be put back to the first
    // page before them.
    command({0x46, 0x00, 0x00, 0x00});
    for (std::uint32_t first = 0; first < pages; first += per_read) {
        const auto reply = query({0x73, 0x00, 0x00, static_cast<std::uint8_t>(per_read + 1)}, reply_length);
        progress(static_cast<std::int32_t>(std::uint64_t{first} * 100 / pages));
        // The last reply may hold more pages than remain: of 575 pages read 32 at a time, the 18th
        // reply supplies 31. Taking more would make the comparison with the file fail.
        for (std::uint32_t k = 0; k < per_read && first + k < pages; ++k) {
            const auto at = reply.begin() + static_cast<std::ptrdiff_t>(read_header_bytes + read_page_stride * k);
            data.insert(data.end(), at, at + page_bytes);
        }
    }
    progress(100);
    return data;
}

std::expected<bool, std::string> machxo_programmer::program_and_verify(
    const jedec_file& jedec, const util::progress::text_progress_callback& progress, bool force) {
    if (jedec.device_type != device_.device_type) {
        return std::unexpected(std::string{"The MachXO3 device does not match Jedec File"});
    }
    // Erasing destroys the chip's configuration: everything the file must
    // hold is checked first.
    if (auto valid = validate(jedec); !valid) {
        return std::unexpected(valid.error());
    }
    // A matching usercode counts as already programmed; the pages themselves are not compared.
    // With force set the chip is rewritten anyway.
    if (read_usercode() == jedec.usercode && !force) {
        return false;
    }
    progress("Writing auxiliary FPGA configuration", 0);

    // From here on step holds the latest result, and each following block runs just if it is still
    // good, so the first error reaches the return below unchanged.
    auto step = enable_configuration();
    if (step) {
        command({0x0E, 0x04, 0x00, 0x00});
        step = poll_until_idle(erase_deadline);
    }
    if (step) {
        step = check_status(erase_failure);
    }
    if (step) {
        step = program_done();
    }
    if (step) {
        step = refresh();
    }
    // The refresh takes the chip out of configuration mode, so it must be enabled again before
    // pages can be written.
    if (step) {
        wait_(std::chrono::milliseconds{1000});
        step = enable_configuration();
    }
    if (!step) {
        return std::unexpected(step.error());
    }

    const std::uint32_t pages = device_.config_pages;
    {
        const auto page_progress = util::progress::map_progress(progress, 0, 70);
        // Page writes carry no page number either: the address starts at the first page and
        // advances with each write, so the pages must be sent in order and without gaps.
        command({0x46, 0x00, 0x00, 0x00});
        for (std::uint32_t i = 0; i < pages; ++i) {
            std::vector<std::uint8_t> page{0x70, 0x00, 0x00, 0x01};
            const auto at = jedec.config_data.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * page_bytes);
            // The command is 4 bytes of header followed by the 16 page bytes.
            page.insert(page.end(), at, at + page_bytes);
            command(std::move(page));
            page_progress(static_cast<std::int32_t>(std::uint64_t{i} * 100 / pages));
            // The chip must have finished this page before the next is sent.
            if (auto ready = wait_ready(); !ready) {
                return std::unexpected(ready.error());
            }
        }
        page_progress(100);
    }

    progress("Verifying auxiliary FPGA configuration", 70);
    const auto read = read_back(util::progress::map_progress(progress, 70, 100));
    if (!read) {
        return std::unexpected(read.error());
    }
    if (*read != jedec.config_data) {
        // Leaves without writing the usercode, so this run does not mark the chip as carrying the
        // file.
        command({0x5E, 0x00, 0x00, 0x00});
        return std::unexpected(std::string{"Verification failed"});
    }

    step = program_done();
    if (step) {
        step = refresh();
    }
    if (step) {
        // The usercode write below needs configuration mode, which the refresh has just ended.
        step = enable_configuration();
    }
    if (!step) {
        return std::unexpected(step.error());
    }
    // In the order read_usercode takes it back (most significant byte first,
    // as the chip sends its IDCODE): written in any other order, the next
    // upload of the same file would not recognise it and erase the chip again.
    const auto code = jedec.usercode;
    command({0xC2, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
             static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
    if (auto done = program_done(); !done) {
        return std::unexpected(done.error());
    }
    return true;
}

} // namespace libtrel::firmware_update
