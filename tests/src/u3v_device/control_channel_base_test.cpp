// The control channel's protocol against an in-memory GenCP device: request
// ids, chunking, statuses, acknowledge matching, PENDING_ACK, budgets and the
// access flags.
#include "u3v_device/control_channel_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

#include "gds_helper/camera_transfer_gate.h"
#include "gds_helper/fair_shared_mutex.h"
#include "gds_helper/log/rate_limit.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gencp_fake/fake_gencp_channel.h"
#include "ipc_rpc/current_caller.h"
#include "u3v_device/channel_turns.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/request_budget.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using namespace gencp_fake;
using u3vdrv::mem_access_flags;
using u3vdrv::u3vdrv_errc;
using bytes = std::vector<std::uint8_t>;
using u3vdrv::impl::load_le;
using u3vdrv::impl::store_le;

// Written out, not taken from the production header: these tests check its values.
constexpr std::uint16_t readmem_ack = 0x0801;
constexpr std::uint16_t writemem_ack = 0x0803;
constexpr mem_access_flags none = mem_access_flags::none;

std::error_code driver(u3vdrv_errc code)
{
    return make_error_code(code);
}

request parsed(const bytes& sent)
{
    return fake_gencp_channel::parse_request(sent);
}

bytes pattern(std::size_t size, std::uint8_t seed = 1)
{
    bytes data(size);
    std::iota(data.begin(), data.end(), seed);
    return data;
}

class ControlChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }

    ControlChannelTest() { std::iota(channel.memory.begin(), channel.memory.end(), std::uint8_t{0}); }

    // Answers every request with packets built from its id and the normal answer.
    void answer_with(std::function<std::vector<bytes>(const request&, bytes)> make)
    {
        channel.hook = std::move(make);
    }

    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    fake_gencp_channel channel{64 * 1024};
    log_capture log_;
};

TEST_F(ControlChannelTest, ReadOfSixBytesAsksForEightAndReturnsSix)
{
    bytes out(6);
    const auto read = channel.read_mem(0x100, out, none, 0);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, 6u);
    EXPECT_EQ(out, (bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].size(), 24u);
    EXPECT_EQ(parsed(channel.sent[0]).read_length, 8);
    EXPECT_EQ(parsed(channel.sent[0]).address, 0x100u);
}

TEST_F(ControlChannelTest, WriteOfTenBytesCarriesLengthTwentyAndTwoZeroBytes)
{
    const bytes data = pattern(10, 0xA0);
    const auto written = channel.write_mem(0x200, data, none, 0);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 10u);
    ASSERT_EQ(channel.sent.size(), 1u);
    const bytes& request_bytes = channel.sent[0];
    ASSERT_EQ(request_bytes.size(), 32u);
    EXPECT_EQ(load_le<std::uint16_t>(request_bytes, 8), 20);
    EXPECT_EQ(load_le<std::uint16_t>(request_bytes, 4), 0x4000);
    EXPECT_EQ(bytes(request_bytes.begin() + 20, request_bytes.end() - 2), data);
    EXPECT_EQ(bytes(request_bytes.end() - 2, request_bytes.end()), (bytes{0, 0}));
    EXPECT_EQ(bytes(channel.memory.begin() + 0x200, channel.memory.begin() + 0x20A), data);
}

TEST_F(ControlChannelTest, RequestIdsStartAtZeroAreSharedAndWrap)
{
    bytes word(4);
    ASSERT_TRUE(channel.read_mem(0, word, none, 0));
    ASSERT_TRUE(channel.write_mem(0, word, none, 0));
    ASSERT_TRUE(channel.write_mem(0, word, mem_access_flags::no_ack, 0));
    EXPECT_EQ(parsed(channel.sent[0]).request_id, 0);
    EXPECT_EQ(parsed(channel.sent[1]).request_id, 1);
    EXPECT_EQ(parsed(channel.sent[2]).request_id, 2);

    channel.keep_requests = false;
    for (int i = 3; i < 65536; ++i)
        ASSERT_TRUE(channel.read_mem(0, word, none, 0));
    channel.keep_requests = true;
    ASSERT_TRUE(channel.read_mem(0, word, none, 0));
    ASSERT_TRUE(channel.read_mem(0, word, none, 0));
    EXPECT_EQ(parsed(channel.sent[3]).request_id, 0);
    EXPECT_EQ(parsed(channel.sent[4]).request_id, 1);
}

TEST_F(ControlChannelTest, ChunksAtTheDeviceLimits)
{
    // 64 bytes of read payload and 64 of write payload.
    ASSERT_FALSE(channel.set_transfer_limits(20 + 64, 12 + 64, 1000));
    struct row {
        const char* name;
        std::size_t length;
        std::vector<std::uint16_t> read_lengths;
        std::vector<std::size_t> write_lengths;
    };
    const row rows[] = {
        {"one payload", 64, {64}, {64}},
        {"one payload plus one byte", 65, {64, 4}, {64, 4}},
        {"three payloads plus one byte", 193, {64, 64, 64, 4}, {64, 64, 64, 4}},
        {"less than a word", 3, {4}, {4}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        channel.sent.clear();
        const bytes data = pattern(r.length, 0x40);
        const auto written = channel.write_mem(0x1000, data, none, 0);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, r.length);
        std::vector<std::size_t> write_lengths;
        std::uint64_t expected_address = 0x1000;
        for (const bytes& sent : channel.sent) {
            const request req = parsed(sent);
            EXPECT_EQ(req.address, expected_address);
            expected_address += req.data.size();
            write_lengths.push_back(req.data.size());
        }
        EXPECT_EQ(write_lengths, r.write_lengths);

        channel.sent.clear();
        bytes out(r.length);
        const auto read = channel.read_mem(0x1000, out, none, 0);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, r.length);
        EXPECT_EQ(out, data);
        std::vector<std::uint16_t> read_lengths;
        for (const bytes& sent : channel.sent)
            read_lengths.push_back(parsed(sent).read_length);
        EXPECT_EQ(read_lengths, r.read_lengths);
    }
}

TEST_F(ControlChannelTest, TransferLimitsAreCheckedAndPayloadsKeptToWords)
{
    struct row {
        const char* name;
        std::uint32_t command_length;
        std::uint32_t ack_length;
        bool accepted;
        std::uint64_t write_payload;
        std::uint64_t read_payload;
    };
    const row rows[] = {
        {"smallest usable", 24, 16, true, 4, 4},
        {"largest usable", 0xFFFF, 0xFFFF, true, 0xFFE8, 0xFFF0},
        {"odd lengths keep whole words", 1023, 1023, true, 1000, 1008},
        {"command without room for a word", 23, 1024, false, 0, 0},
        {"command of a header only", 20, 1024, false, 0, 0},
        {"command of zero", 0, 1024, false, 0, 0},
        {"acknowledge without room for a word", 1024, 15, false, 0, 0},
        {"acknowledge of a header only", 1024, 12, false, 0, 0},
        // A camera that takes more than one transfer carries is driven with
        // the largest transfers.
        {"command beyond 16 bits", 0x10000, 1024, true, 0xFFE8, 1012},
        {"acknowledge beyond 16 bits", 1024, 0xFFFF'FFFF, true, 1004, 0xFFF0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_gencp_channel fresh(16);
        const std::error_code result = fresh.set_transfer_limits(r.command_length, r.ack_length, 100);
        if (r.accepted) {
            EXPECT_FALSE(result) << result.message();
            EXPECT_EQ(fresh.max_write_payload(), r.write_payload);
            EXPECT_EQ(fresh.max_read_payload(), r.read_payload);
        } else {
            EXPECT_EQ(result, driver(u3vdrv_errc::wrong_config));
            EXPECT_EQ(fresh.max_write_payload(), 1024u);
            EXPECT_EQ(fresh.max_read_payload(), 1024u);
        }
    }
}

TEST_F(ControlChannelTest, LengthZeroSendsNothing)
{
    EXPECT_EQ(channel.read_mem(0x10, std::span<std::uint8_t>(), none, 0), 0u);
    EXPECT_EQ(channel.write_mem(0x10, std::span<const std::uint8_t>(), none, 0), 0u);
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(ControlChannelTest, AddressChecksComeBeforeAnyRequest)
{
    bytes buffer(8);
    EXPECT_EQ(channel.read_mem(0x102, buffer, none, 0).error(), driver(u3vdrv_errc::bad_alignment));
    EXPECT_EQ(channel.write_mem(0x101, buffer, none, 0).error(), driver(u3vdrv_errc::bad_alignment));
    EXPECT_EQ(channel.read_mem(0xFFFF'FFFF'FFFF'FFFC, buffer, none, 0).error(), driver(u3vdrv_errc::invalid_parameter));
    EXPECT_EQ(channel.write_mem(0xFFFF'FFFF'FFFF'FFFC, buffer, none, 0).error(), driver(u3vdrv_errc::invalid_parameter));
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_NE(log_.text().find("error||fake| Invalid alignment of address for read_mem with address=258, length=8."),
              std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find("error|Invalid write_mem with address=18446744073709551612, length=8."),
              std::string::npos);
}

// A client that repeats a refused access in a loop makes each of these lines
// once a second at most: every call is either logged or counted in the next
// logged line of its kind.
TEST_F(ControlChannelTest, RefusedAccessesInALoopLogBoundedLinesWithTheCount)
{
    struct row {
        const char* line; // the part every line of the kind carries
        std::function<bool(fake_gencp_channel&, std::uint64_t step)> call; // true: refused
    };
    bytes buffer(8);
    constexpr std::uint64_t past_the_end = 0xFFFF'FFFF'FFFF'FFFC;
    // The misaligned addresses change from call to call, as a client's would.
    const row rows[] = {
        {"Invalid alignment of address for read_mem with address=",
         [&](fake_gencp_channel& c, std::uint64_t step) { return !c.read_mem(0x102 + 4 * step, buffer, none, 0); }},
        {"Invalid alignment of address for write_mem with address=",
         [&](fake_gencp_channel& c, std::uint64_t step) { return !c.write_mem(0x101 + 4 * step, buffer, none, 0); }},
        {"Invalid read_mem with address=",
         [&](fake_gencp_channel& c, std::uint64_t) { return !c.read_mem(past_the_end, buffer, none, 0); }},
        {"Invalid write_mem with address=",
         [&](fake_gencp_channel& c, std::uint64_t) { return !c.write_mem(past_the_end, buffer, none, 0); }},
    };
    constexpr std::uint64_t calls = 5000;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t step = 0; step < calls; ++step)
        for (const row& r : rows)
            ASSERT_TRUE(r.call(channel, step)) << r.line;
    // The last call comes after the limit's second, so its line brings the
    // count of all passed over before it.
    std::this_thread::sleep_for(gds_helper::log::rate_limit::interval + std::chrono::milliseconds(20));
    for (const row& r : rows)
        ASSERT_TRUE(r.call(channel, calls)) << r.line;
    const auto seconds_taken =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(channel.sent.empty());

    const std::regex passed_over(R"( \((\d+) more not logged before\)$)");
    for (const row& r : rows) {
        std::uint64_t lines = 0;
        std::uint64_t counted = 0;
        std::string last;
        std::istringstream text(log_.text());
        for (std::string line; std::getline(text, line);) {
            if (line.find(r.line) == std::string::npos)
                continue;
            ++lines;
            last = line;
            if (std::smatch match; std::regex_search(line, match, passed_over))
                counted += std::stoull(match[1]);
        }
        EXPECT_GE(lines, 2u) << r.line;
        EXPECT_LE(lines, static_cast<std::uint64_t>(seconds_taken) + 2) << r.line;
        EXPECT_EQ(lines + counted, calls + 1) << r.line;
        EXPECT_TRUE(std::regex_search(last, passed_over)) << last;
    }
}

TEST_F(ControlChannelTest, StatusesFailTheAccessWithTheirDriverCode)
{
    struct row {
        std::uint16_t status;
        u3vdrv_errc code;
    };
    const row rows[] = {{0x8005, u3vdrv_errc::bad_alignment}, {0x8FFF, u3vdrv_errc::generic_error},
                        {0x8003, u3vdrv_errc::invalid_address}, {0x8007, u3vdrv_errc::busy}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        answer_with([&](const request& req, bytes) {
            return std::vector<bytes>{make_ack(r.status, static_cast<std::uint16_t>(req.command_id + 1), req.request_id)};
        });
        bytes buffer(8);
        EXPECT_EQ(channel.read_mem(0, buffer, none, 0).error(), driver(r.code));
        EXPECT_EQ(channel.write_mem(0, buffer, none, 0).error(), driver(r.code));
    }
}

TEST_F(ControlChannelTest, ForeignRequestIdsAreSkipped)
{
    answer_with([](const request& req, bytes normal) {
        bytes foreign = normal;
        store_le<std::uint16_t>(foreign, 10, static_cast<std::uint16_t>(req.request_id + 7));
        std::fill(foreign.begin() + 12, foreign.end(), 0xEE);
        return std::vector<bytes>{foreign, foreign, normal};
    });
    bytes out(8);
    ASSERT_TRUE(channel.read_mem(0x20, out, none, 0));
    EXPECT_EQ(out, (bytes{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
    EXPECT_EQ(channel.receive_count, 3u);
}

TEST_F(ControlChannelTest, MalformedAcknowledgesAreDroppedUnlessRequestZeroWaits)
{
    const auto garbage = [](const request&, bytes normal) {
        bytes bad_prefix = normal;
        bad_prefix[3] = 0x45;
        return std::vector<bytes>{bytes{1, 2, 3}, bad_prefix, normal};
    };
    answer_with(garbage);
    bytes out(4);
    // Request id 0: the unreadable packet is taken for its answer.
    EXPECT_EQ(channel.read_mem(0, out, none, 0).error(), driver(u3vdrv_errc::invalid_header));
    // Request id 1: both unreadable packets are dropped and the real answer is taken.
    EXPECT_TRUE(channel.read_mem(0, out, none, 0));
}

TEST_F(ControlChannelTest, UnexpectedAnswersAreInvalidHeader)
{
    struct row {
        const char* name;
        bool write;
        std::function<bytes(const request&)> answer;
        const char* warning;
    };
    const auto ack_with = [](std::uint16_t command, bytes payload) {
        return [command, payload](const request& req) { return make_ack(0, command, req.request_id, payload); };
    };
    const row rows[] = {
        {"WRITEMEM_ACK for a read", false, ack_with(writemem_ack, {0, 0, 4, 0}),
         "Received cmd=0x803 for request-id=0 while waiting for a GenCP::CommandID::READMEM_ACK."},
        {"READMEM_ACK for a write", true, ack_with(readmem_ack, {}),
         "Received cmd=0x801 for request-id=0 while waiting for a GenCP::CommandID::WRITEMEM_ACK."},
        {"empty READMEM_ACK", false, ack_with(readmem_ack, {}), "Empty READMEM_ACK payload for request-id=0."},
        {"WRITEMEM_ACK of two bytes", true, ack_with(writemem_ack, {0, 0}),
         "Invalid ack size of WRITEMEM_ACK packet. Request-id=0, size=2."},
        {"WRITEMEM_ACK of eight bytes", true, ack_with(writemem_ack, {0, 0, 8, 0, 0, 0, 0, 0}),
         "Invalid ack size of WRITEMEM_ACK packet. Request-id=0, size=8."},
        {"more written than sent", true, ack_with(writemem_ack, {0, 0, 12, 0}),
         "WRITEMEM_ACK reports 12 bytes written of 8 sent. Request-id=0."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_gencp_channel fresh(64);
        fresh.hook = [&](const request& req, bytes) { return std::vector<bytes>{r.answer(req)}; };
        log_.clear();
        bytes buffer(8);
        const auto result = r.write ? fresh.write_mem(0, buffer, none, 0) : fresh.read_mem(0, buffer, none, 0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), driver(u3vdrv_errc::invalid_header));
        EXPECT_NE(log_.text().find(std::string("warning||fake| ") + r.warning), std::string::npos) << log_.text();
    }
}

TEST_F(ControlChannelTest, WrittenCountsDecideWhereTheWriteGoesOn)
{
    struct row {
        const char* name;
        std::size_t length;
        std::optional<std::uint16_t> first_written; // nothing: empty WRITEMEM_ACK
        std::vector<std::pair<std::uint64_t, std::size_t>> requests;
        std::size_t result;
    };
    const row rows[] = {
        {"two of eight: the rest follows", 8, 2, {{0x100, 8}, {0x102, 8}}, 8},
        {"zero means the whole chunk", 8, 0, {{0x100, 8}}, 8},
        {"empty acknowledge means the whole chunk", 8, std::nullopt, {{0x100, 8}}, 8},
        {"padding counted as written", 6, 8, {{0x100, 8}}, 6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_gencp_channel fresh(0x200);
        bool first = true;
        fresh.hook = [&](const request& req, bytes normal) {
            if (!std::exchange(first, false))
                return std::vector<bytes>{normal};
            bytes payload;
            if (r.first_written)
                payload = {0, 0, static_cast<std::uint8_t>(*r.first_written), 0};
            return std::vector<bytes>{make_ack(0, writemem_ack, req.request_id, payload)};
        };
        const auto written = fresh.write_mem(0x100, pattern(r.length), none, 0);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, r.result);
        std::vector<std::pair<std::uint64_t, std::size_t>> requests;
        for (const bytes& sent : fresh.sent)
            requests.emplace_back(parsed(sent).address, parsed(sent).data.size());
        EXPECT_EQ(requests, r.requests);
    }
}

TEST_F(ControlChannelTest, NoAckWriteNeverReads)
{
    const bytes data = pattern(10);
    const auto written = channel.write_mem(0x40, data, mem_access_flags::no_ack, 0);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 10u);
    EXPECT_EQ(channel.receive_count, 0u);
    EXPECT_EQ(load_le<std::uint16_t>(channel.sent.at(0), 4), 0);
    EXPECT_EQ(bytes(channel.memory.begin() + 0x40, channel.memory.begin() + 0x4A), data);

    // Reads ignore the flag.
    bytes out(4);
    ASSERT_TRUE(channel.read_mem(0x40, out, mem_access_flags::no_ack, 0));
    EXPECT_EQ(channel.receive_count, 1u);
}

TEST_F(ControlChannelTest, PendingAcknowledgesExtendTheBudget)
{
    ASSERT_FALSE(channel.set_transfer_limits(1024, 1024, 1000));
    answer_with([](const request& req, bytes normal) {
        return std::vector<bytes>{make_pending_ack(req.request_id, 500), make_pending_ack(req.request_id, 500), normal};
    });
    bytes out(4);
    ASSERT_TRUE(channel.read_mem(0x10, out, none, 0));
    EXPECT_EQ(out, (bytes{0x10, 0x11, 0x12, 0x13}));
    // Each wait is what is left of a budget that grew by 500 ms per pending
    // acknowledge; the fake's clock stands still.
    EXPECT_EQ(channel.receive_timeouts, (std::vector<unsigned>{1000, 1500, 2000}));
}

TEST_F(ControlChannelTest, ShortPendingAcknowledgeIsIgnored)
{
    answer_with([](const request& req, bytes normal) {
        return std::vector<bytes>{make_ack(0, 0x0805, req.request_id, bytes{0, 0}), normal};
    });
    bytes out(4);
    ASSERT_TRUE(channel.write_mem(0x10, out, none, 0));
    EXPECT_EQ(channel.receive_timeouts, (std::vector<unsigned>{1000, 1000}));
    EXPECT_NE(log_.text().find("warning||fake| Invalid size of PENDING_ACK packet. Request-id=0."), std::string::npos);
}

TEST_F(ControlChannelTest, PendingAcknowledgesCannotHoldTheChannelForever)
{
    ASSERT_FALSE(channel.set_transfer_limits(1024, 1024, 200));
    // A device that answers with nothing but pending acknowledges of the longest kind.
    answer_with([](const request& req, bytes) {
        return std::vector<bytes>(100, make_pending_ack(req.request_id, 65535));
    });
    bytes out(4);
    EXPECT_EQ(channel.read_mem(0, out, none, 0).error(), driver(u3vdrv_errc::timed_out));
    const unsigned longest = *std::max_element(channel.receive_timeouts.begin(), channel.receive_timeouts.end());
    EXPECT_EQ(longest, 200u + u3vdrv::impl::request_budget::max_pending_extension_ms);
    EXPECT_EQ(log_.text().find("exceed 60000 ms in total"), log_.text().rfind("exceed 60000 ms in total"))
        << "warned once per request";
}

TEST_F(ControlChannelTest, BudgetsFollowTheFlags)
{
    ASSERT_FALSE(channel.set_transfer_limits(1024, 1024, 200));
    channel.set_default_timeout_ms(5000);
    struct row {
        const char* name;
        bool write;
        mem_access_flags flags;
        std::int64_t timeout_ms;
        unsigned budget;
    };
    const row rows[] = {
        {"read: caller's timeout ignored", false, none, 50, 200},
        {"read: response time caps the default", false, none, 0, 200},
        {"read: caller's timeout used", false, mem_access_flags::use_timeout, 50, 50},
        {"read: no response-time cap", false, mem_access_flags::no_response_time_limit, 0, 5000},
        {"read: caller's timeout without cap", false,
         mem_access_flags::use_timeout | mem_access_flags::no_response_time_limit, 800, 800},
        {"write: response-time cap stays", true, mem_access_flags::no_response_time_limit, 0, 200},
        {"write: caller's timeout used", true, mem_access_flags::use_timeout, 30, 30},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        channel.send_timeouts.clear();
        channel.receive_timeouts.clear();
        bytes buffer(4);
        const auto result = r.write ? channel.write_mem(0, buffer, r.flags, r.timeout_ms)
                                    : channel.read_mem(0, buffer, r.flags, r.timeout_ms);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(channel.send_timeouts.at(0), r.budget);
        EXPECT_EQ(channel.receive_timeouts.at(0), r.budget);
    }
}

TEST_F(ControlChannelTest, TimeSpentWaitingCountsAgainstTheBudget)
{
    struct row {
        const char* name;
        int foreign_packets;
        bool answered;
        std::vector<unsigned> waits;
    };
    // A 1000 ms budget; each packet takes 400 ms to arrive.
    const row rows[] = {
        {"answer within the budget", 2, true, {1000, 600, 200}},
        {"budget gone before the answer", 3, false, {1000, 600, 200}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_gencp_channel fresh(64);
        ASSERT_FALSE(fresh.set_transfer_limits(1024, 1024, 1000));
        fresh.receive_duration = std::chrono::milliseconds(400);
        fresh.hook = [&](const request& req, bytes normal) {
            bytes foreign = normal;
            store_le<std::uint16_t>(foreign, 10, static_cast<std::uint16_t>(req.request_id + 1));
            std::vector<bytes> packets(static_cast<std::size_t>(r.foreign_packets), foreign);
            packets.push_back(normal);
            return packets;
        };
        bytes out(4);
        const auto read = fresh.read_mem(0, out, none, 0);
        EXPECT_EQ(read.has_value(), r.answered);
        if (!r.answered) {
            EXPECT_EQ(read.error(), driver(u3vdrv_errc::timed_out));
            // The register and the time the host waited for it, at warning.
            EXPECT_NE(log_.text().find("warning||fake| Camera timeout: READMEM of register 0x0 (4 bytes) failed after "
                                       "1200 ms (no acknowledge)."),
                      std::string::npos)
                << log_.text();
        }
        EXPECT_EQ(fresh.receive_timeouts, r.waits);
    }
}

TEST_F(ControlChannelTest, EffectiveTimeoutStaysWithinRange)
{
    channel.set_default_timeout_ms(-3);
    EXPECT_EQ(channel.effective_timeout(none, 100), 0);
    EXPECT_EQ(channel.effective_timeout(mem_access_flags::use_timeout, -100), 0);
    EXPECT_EQ(channel.effective_timeout(mem_access_flags::use_timeout, INT64_MAX),
              u3vdrv::impl::control_channel_base::max_timeout_ms);
    EXPECT_EQ(channel.effective_timeout(mem_access_flags::use_timeout, 1234), 1234);
}

TEST_F(ControlChannelTest, BudgetBelowOneMillisecondTimesOutWithoutSending)
{
    bytes buffer(4);
    EXPECT_EQ(channel.read_mem(0, buffer, mem_access_flags::use_timeout, 0).error(), driver(u3vdrv_errc::timed_out));
    EXPECT_EQ(channel.write_mem(0, buffer, mem_access_flags::use_timeout, -1).error(), driver(u3vdrv_errc::timed_out));
    EXPECT_EQ(channel.write_mem(0, buffer, mem_access_flags::use_timeout | mem_access_flags::no_ack, 0).error(),
              driver(u3vdrv_errc::timed_out));
    EXPECT_TRUE(channel.sent.empty());
    // A huge timeout is no overflow: it works like any long one.
    EXPECT_TRUE(channel.read_mem(0, buffer, mem_access_flags::use_timeout | mem_access_flags::no_response_time_limit,
                                 INT64_MAX));
}

// A client that sets its own short timeout against a slow camera times out
// at the rate it asks: the warning is logged at most once a second (reads
// and writes each), the rest counted into the next line, not one line per
// access (one client wrote 5,292 lines in 12 s).
TEST_F(ControlChannelTest, CameraTimeoutsOfAnAccessLoopAreRateLimited)
{
    answer_with([](const request&, bytes) { return std::vector<bytes>{}; });
    bytes buffer(4);
    constexpr int accesses = 200;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < accesses; ++i) {
        EXPECT_EQ(channel.read_mem(0, buffer, none, 0).error(), driver(u3vdrv_errc::timed_out));
        EXPECT_EQ(channel.write_mem(0x10, buffer, none, 0).error(), driver(u3vdrv_errc::timed_out));
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const std::string text = log_.text();
    const auto lines_of = [&](std::string_view what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    };
    for (const std::string_view what : {"Camera timeout: READMEM", "Camera timeout: WRITEMEM"}) {
        SCOPED_TRACE(what);
        EXPECT_GE(lines_of(what), 1u);
        EXPECT_LE(lines_of(what), static_cast<std::size_t>(seconds) + 2);
    }
}

TEST_F(ControlChannelTest, TransportFailures)
{
    bytes buffer(4);
    // A silent device: the USB layer's timeout ends the request as a driver time-out.
    answer_with([](const request&, bytes) { return std::vector<bytes>{}; });
    EXPECT_EQ(channel.read_mem(0, buffer, none, 0).error(), driver(u3vdrv_errc::timed_out));
    EXPECT_EQ(channel.write_mem(0x10, buffer, none, 0).error(), driver(u3vdrv_errc::timed_out));
    EXPECT_NE(log_.text().find("warning||fake| Camera timeout: READMEM of register 0x0 (4 bytes) failed after "),
              std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find("warning||fake| Camera timeout: WRITEMEM of register 0x10 (4 bytes) failed after "),
              std::string::npos)
        << log_.text();

    // Other receive failures and send failures come back as they are.
    answer_with([](const request&, bytes normal) { return std::vector<bytes>{bytes(2000, 0), normal}; });
    EXPECT_EQ(channel.read_mem(0, buffer, none, 0).error(), std::make_error_code(std::errc::value_too_large));
    channel.send_error = std::make_error_code(std::errc::broken_pipe);
    EXPECT_EQ(channel.read_mem(0, buffer, none, 0).error(), std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(channel.write_mem(0, buffer, mem_access_flags::no_ack, 0).error(),
              std::make_error_code(std::errc::broken_pipe));
}

TEST_F(ControlChannelTest, FailedChunkEndsTheAccess)
{
    ASSERT_FALSE(channel.set_transfer_limits(20 + 64, 12 + 64, 1000));
    int calls = 0;
    answer_with([&](const request& req, bytes normal) {
        if (++calls == 2)
            return std::vector<bytes>{make_ack(0x8004, 0x0803, req.request_id)};
        return std::vector<bytes>{normal};
    });
    EXPECT_EQ(channel.write_mem(0, pattern(200), none, 0).error(), driver(u3vdrv_errc::write_protect));
    EXPECT_EQ(channel.sent.size(), 2u);
}

TEST_F(ControlChannelTest, ChannelLockWaitEndsWithTimedOut)
{
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    channel.on_send = [&] {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    bytes buffer(4);
    auto holder = std::async(std::launch::async, [&] {
        bytes local(4);
        return channel.read_mem(0, local, none, 0);
    });
    entered.get_future().wait();
    EXPECT_EQ(channel.read_mem(0, buffer, mem_access_flags::use_timeout, 20).error(), driver(u3vdrv_errc::timed_out));
    release.set_value();
    EXPECT_TRUE(holder.get());
    EXPECT_TRUE(channel.read_mem(0, buffer, mem_access_flags::use_timeout, 20));
}

// Another client's register read waits for one transfer of a large read,
// not for the whole of it: it is sent between the large read's chunks, and
// both get their own bytes.
TEST_F(ControlChannelTest, ASmallReadGoesBetweenTheTransfersOfALargeOne)
{
    const std::size_t large = 8 * channel.max_read_payload();
    std::future<u3vdrv::impl::control_channel_base::expected<std::size_t>> small;
    bytes four(4);
    bool started = false;
    channel.on_send = [&] {
        if (std::exchange(started, true))
            return;
        // Inside the large read's first transfer: the small read queues.
        small = std::async(std::launch::async, [&] { return channel.read_mem(0x10, four, none, 0); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (channel.waiting_for_turn() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bytes out(large);
    const auto read = channel.read_mem(0x1000, out, none, 0);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(small.valid());
    const auto small_read = small.get();
    ASSERT_TRUE(small_read) << small_read.error().message();
    EXPECT_EQ(out, bytes(channel.memory.begin() + 0x1000, channel.memory.begin() + 0x1000 + large));
    EXPECT_EQ(four, (bytes{0x10, 0x11, 0x12, 0x13}));
    ASSERT_GE(channel.sent.size(), 3u);
    EXPECT_EQ(parsed(channel.sent[0]).address, 0x1000u);
    EXPECT_EQ(parsed(channel.sent[1]).address, 0x10u) << "the small read waited for the whole large one";
    EXPECT_GT(parsed(channel.sent[2]).address, 0x1000u); // the large read goes on
}

// Waits (bounded) until `count` callers wait for the channel's turn.
void wait_for_waiting(const gencp_fake::fake_gencp_channel& channel, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (channel.waiting_for_turn() != count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Two large reads under way take turns; a register read asked for during a
// transfer of one of them is sent right after that transfer, ahead of the
// other large read's next transfer that was asked for before it: it waits
// for the transfer under way, not for one transfer of each access under way.
TEST_F(ControlChannelTest, ARegisterReadGoesAheadOfTheNextTransfersOfLargeReadsUnderWay)
{
    const std::size_t large = 8 * channel.max_read_payload();
    constexpr std::uint64_t first_at = 0x1000;
    constexpr std::uint64_t second_at = 0x8000;
    std::future<u3vdrv::impl::control_channel_base::expected<std::size_t>> second;
    std::future<u3vdrv::impl::control_channel_base::expected<std::size_t>> small;
    bytes second_out(large);
    bytes four(4);
    std::size_t small_asked_during = 0;
    channel.on_send = [&] {
        const std::size_t index = channel.sent.size(); // this request's, once sent
        if (index == 0) {
            // Inside the first large read's first transfer: the second one queues.
            second = std::async(std::launch::async, [&] { return channel.read_mem(second_at, second_out, none, 0); });
            wait_for_waiting(channel, 1);
            return;
        }
        if (small_asked_during != 0)
            return;
        const auto sent_of = [&](std::uint64_t at) {
            return std::ranges::count_if(channel.sent, [&](const bytes& each) {
                const auto address = parsed(each).address;
                return address >= at && address < at + large;
            });
        };
        const auto first_sent = sent_of(first_at);
        const auto second_sent = sent_of(second_at);
        if (first_sent == 0 || second_sent == 0 || first_sent > 6 || second_sent > 6)
            return;
        // Inside a transfer that continues one large read while the other
        // has transfers to go: the other's next transfer queues, then the
        // register read behind it.
        wait_for_waiting(channel, 1);
        small_asked_during = index;
        small = std::async(std::launch::async, [&] { return channel.read_mem(0x10, four, none, 0); });
        wait_for_waiting(channel, 2);
    };
    bytes first_out(large);
    const auto first = channel.read_mem(first_at, first_out, none, 0);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(second.get());
    ASSERT_TRUE(small.valid());
    ASSERT_TRUE(small.get());
    EXPECT_EQ(first_out, bytes(channel.memory.begin() + first_at, channel.memory.begin() + first_at + large));
    EXPECT_EQ(second_out, bytes(channel.memory.begin() + second_at, channel.memory.begin() + second_at + large));
    EXPECT_EQ(four, (bytes{0x10, 0x11, 0x12, 0x13}));
    ASSERT_GT(channel.sent.size(), small_asked_during + 1);
    EXPECT_EQ(parsed(channel.sent[small_asked_during + 1]).address, 0x10u)
        << "the register read waited for a transfer of the other large read asked for before it";
}

// Turns are fair between users: a large read of user 1000 is under way and
// the same user starts another; a register read asked for after it goes
// ahead of it when another user's (it waits for the transfer under way
// only), and after it when the same user's.
TEST_F(ControlChannelTest, ARegisterReadOfAnotherUserGoesAheadOfAUsersNextAccess)
{
    constexpr uid_t reading_user = 1000;
    struct row {
        uid_t register_reader;
        std::uint64_t sent_second; // the address of the request after the transfer under way
    };
    constexpr std::uint64_t first_at = 0x1000;
    constexpr std::uint64_t second_at = 0x8000;
    for (const row& each : {row{2000, 0x10}, row{reading_user, second_at}}) {
        SCOPED_TRACE(each.register_reader);
        channel.sent.clear();
        const std::size_t large = 8 * channel.max_read_payload();
        const auto read_as = [&](uid_t user, std::uint64_t at, bytes& out) {
            return std::async(std::launch::async, [&, user, at] {
                const ipc_rpc::impl::current_caller_scope call("client", user);
                return channel.read_mem(at, out, none, 0);
            });
        };
        bytes first_out(large);
        bytes second_out(large);
        bytes four(4);
        std::future<u3vdrv::impl::control_channel_base::expected<std::size_t>> second;
        std::future<u3vdrv::impl::control_channel_base::expected<std::size_t>> small;
        channel.on_send = [&] {
            if (!channel.sent.empty())
                return;
            // Inside the first read's first transfer: the same user's next
            // read queues, then the register read.
            second = read_as(reading_user, second_at, second_out);
            wait_for_waiting(channel, 1);
            small = read_as(each.register_reader, 0x10, four);
            wait_for_waiting(channel, 2);
        };
        auto first = read_as(reading_user, first_at, first_out);
        ASSERT_TRUE(first.get());
        ASSERT_TRUE(second.valid() && small.valid());
        ASSERT_TRUE(second.get());
        ASSERT_TRUE(small.get());
        channel.on_send = {};
        EXPECT_EQ(first_out, bytes(channel.memory.begin() + first_at, channel.memory.begin() + first_at + large));
        EXPECT_EQ(second_out, bytes(channel.memory.begin() + second_at, channel.memory.begin() + second_at + large));
        EXPECT_EQ(four, (bytes{0x10, 0x11, 0x12, 0x13}));
        ASSERT_GE(channel.sent.size(), 2u);
        EXPECT_EQ(parsed(channel.sent[0]).address, first_at);
        EXPECT_EQ(parsed(channel.sent[1]).address, each.sent_second);
    }
}

// With a device that takes 64 KiB per transfer, a read alone goes in the
// device's largest transfers; a read transfer whose turn comes while another
// access waits carries at most shared_read_payload, so what waits behind it
// waits for a short transfer. Hooks order it: the second and third reads ask
// during the first read's first transfer, and both others wait before the
// second read's transfer ends.
TEST_F(ControlChannelTest, ReadTransfersAreShortWhileAnotherAccessWaitsAndLargestAlone)
{
    using u3vdrv::impl::control_channel_base;
    fake_gencp_channel device(512 * 1024);
    std::iota(device.memory.begin(), device.memory.end(), std::uint8_t{0});
    ASSERT_FALSE(device.set_transfer_limits(1024, 0xFFFF, 1000));
    const std::size_t largest = device.max_read_payload();
    constexpr std::size_t shared = control_channel_base::shared_read_payload;
    ASSERT_GT(largest, 8 * shared);
    constexpr std::size_t length = 100'000;
    const auto expect_read = [&](const bytes& out, std::uint64_t at) {
        EXPECT_EQ(out, bytes(device.memory.begin() + static_cast<std::ptrdiff_t>(at),
                             device.memory.begin() + static_cast<std::ptrdiff_t>(at + length)));
    };

    bytes alone(length);
    ASSERT_TRUE(device.read_mem(0, alone, none, 0));
    expect_read(alone, 0);
    std::vector<std::uint16_t> lengths;
    for (const bytes& sent : device.sent)
        lengths.push_back(parsed(sent).read_length);
    EXPECT_EQ(lengths, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(largest),
                                                   static_cast<std::uint16_t>(length - largest)}));

    device.sent.clear();
    constexpr std::uint64_t second_at = 0x20000;
    constexpr std::uint64_t third_at = 0x40000;
    bytes second_out(length);
    bytes third_out(length);
    std::future<control_channel_base::expected<std::size_t>> second;
    std::future<control_channel_base::expected<std::size_t>> third;
    device.on_send = [&] {
        if (device.sent.size() == 0) {
            second = std::async(std::launch::async, [&] { return device.read_mem(second_at, second_out, none, 0); });
            wait_for_waiting(device, 1);
            third = std::async(std::launch::async, [&] { return device.read_mem(third_at, third_out, none, 0); });
            wait_for_waiting(device, 2);
        } else if (device.sent.size() == 1) {
            wait_for_waiting(device, 2); // the first read's next transfer and the third read
        }
    };
    bytes first_out(length);
    ASSERT_TRUE(device.read_mem(0, first_out, none, 0));
    ASSERT_TRUE(second.valid() && third.valid());
    ASSERT_TRUE(second.get());
    ASSERT_TRUE(third.get());
    expect_read(first_out, 0);
    expect_read(second_out, second_at);
    expect_read(third_out, third_at);
    ASSERT_GE(device.sent.size(), 3u);
    EXPECT_EQ(parsed(device.sent[0]).read_length, largest) << "nobody waited when the first read started";
    EXPECT_EQ(parsed(device.sent[1]).read_length, shared);
    EXPECT_EQ(parsed(device.sent[2]).read_length, shared);
}

// A sequence that takes the device's gate alone while a client's transfer is
// under way and two more clients wait for their turn gets the gate when the
// transfer under way ends: the waiting clients do not hold the gate while
// they wait for their turn, and when their turn comes they give it up to the
// sequence (whose own transfer needs it) and go after it.
TEST_F(ControlChannelTest, ASequenceWaitsForTheTransferUnderWayNotForClientsWaitingForTheirTurn)
{
    gds_helper::fair_shared_mutex gate;
    const auto client_read = [&](std::uint64_t address) {
        return std::async(std::launch::async, [&, address] {
            const gds_helper::camera_transfer_gate access(gate);
            bytes out(4);
            const auto read = channel.read_mem(address, out, none, 0);
            return read && out == bytes(channel.memory.begin() + static_cast<std::ptrdiff_t>(address),
                                        channel.memory.begin() + static_cast<std::ptrdiff_t>(address) + 4);
        });
    };
    std::future<bool> second;
    std::future<bool> third;
    std::future<bool> sequence;
    channel.on_send = [&] {
        if (!channel.sent.empty())
            return;
        // Inside the first client's transfer: two more clients queue for
        // their turn, then the sequence asks for the gate.
        second = client_read(0x200);
        wait_for_waiting(channel, 1);
        third = client_read(0x300);
        wait_for_waiting(channel, 2);
        sequence = std::async(std::launch::async, [&] {
            const std::lock_guard alone(gate);
            bytes out(4);
            return channel.read_mem(0x400, out, none, 0).has_value();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gate.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto first = client_read(0x100);
    EXPECT_TRUE(first.get());
    ASSERT_TRUE(sequence.valid());
    EXPECT_TRUE(sequence.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(third.get());
    ASSERT_EQ(channel.sent.size(), 4u);
    EXPECT_EQ(parsed(channel.sent[0]).address, 0x100u);
    EXPECT_EQ(parsed(channel.sent[1]).address, 0x400u) << "the sequence waited for clients waiting for their turn";
    EXPECT_TRUE(gate.try_lock()) << "a client kept the gate";
    gate.unlock();
}

// Turns go in the order they were asked for; one given up at its deadline
// leaves the queue, and the next in line gets the channel.
TEST(ChannelTurns, FirstComeFirstServedAndAGivenUpTurnLeavesTheQueue)
{
    u3vdrv::impl::channel_turns turns;
    turns.lock();
    EXPECT_FALSE(turns.try_lock());
    EXPECT_FALSE(turns.try_lock_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
    EXPECT_EQ(turns.waiting(), 0u);
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            turns.lock();
            {
                std::lock_guard guard(order_mutex);
                order.push_back(i);
            }
            turns.unlock();
        });
        // The next waiter queues only after this one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (turns.waiting() != static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    turns.unlock();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(turns.try_lock());
    turns.unlock();
}

// Turns that start an access go ahead of turns that continue one, never
// twice in a row while one of those waits; a turn that returns (given up
// for the device's gate) goes ahead of the continuing ones; within a kind
// in the order asked for.
TEST(ChannelTurns, StartingTurnsGoFirstReturningOnesNextAndTheKindsAlternate)
{
    using kind = u3vdrv::impl::channel_turns::kind;
    u3vdrv::impl::channel_turns turns;
    constexpr auto forever = std::chrono::steady_clock::time_point::max();
    ASSERT_TRUE(turns.try_lock_until(forever, kind::continuing));
    std::vector<std::string> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    const std::vector<std::pair<std::string, kind>> asked{
        {"continuing 1", kind::continuing},
        {"continuing 2", kind::continuing},
        {"returning 1", kind::returning},
        {"starting 1", kind::starting},
        {"starting 2", kind::starting}};
    for (std::size_t i = 0; i < asked.size(); ++i) {
        waiters.emplace_back([&, i] {
            ASSERT_TRUE(turns.try_lock_until(forever, asked[i].second));
            {
                std::lock_guard guard(order_mutex);
                order.push_back(asked[i].first);
            }
            turns.unlock();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (turns.waiting() != i + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    turns.unlock();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<std::string>{"starting 1", "returning 1", "starting 2", "continuing 1",
                                                "continuing 2"}));
}

// A turn asked for while another holds the channel: by whom, and when.
struct asked_turn {
    std::string name;
    u3vdrv::impl::channel_turns::kind asked;
    u3vdrv::impl::channel_turns::user who;
    std::string asks_during = {}; // the turn during which it asks; the first one's when empty
};

// Takes the first turn, queues the turns asked during it one after another
// (each once the one before waits), and lets go; every turn, when it comes,
// queues those asked during it before it ends. Returns the order in which
// the asked turns got theirs: threads are released in a controlled order,
// so it is the same each run.
std::vector<std::string> order_of_turns(const asked_turn& first, const std::vector<asked_turn>& asked)
{
    constexpr auto forever = std::chrono::steady_clock::time_point::max();
    u3vdrv::impl::channel_turns turns;
    std::vector<std::string> order;
    std::mutex order_mutex;
    std::deque<std::thread> threads;
    std::mutex threads_mutex;
    const auto queue_those_asked_during = [&](const std::string& holder, auto& self) -> void {
        for (const asked_turn& each : asked) {
            if (each.asks_during != holder)
                continue;
            const std::size_t before = turns.waiting();
            {
                std::lock_guard keep(threads_mutex);
                threads.emplace_back([&, each] {
                    if (!turns.try_lock_until(forever, each.asked, each.who))
                        return;
                    {
                        std::lock_guard record(order_mutex);
                        order.push_back(each.name);
                    }
                    self(each.name, self);
                    turns.unlock();
                });
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (turns.waiting() != before + 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    EXPECT_TRUE(turns.try_lock_until(forever, first.asked, first.who));
    queue_those_asked_during("", queue_those_asked_during);
    turns.unlock();
    for (std::size_t joined = 0;; ++joined) {
        std::thread next;
        {
            std::lock_guard guard(threads_mutex);
            if (joined == threads.size())
                break;
            next = std::move(threads[joined]);
        }
        next.join();
    }
    return order;
}

// Turns are fair between users, not between calls. Users 1 and 2 read in a
// loop (each has an access under way and restarts one); user 7, 8 and 9
// are new to the channel: each one's starting turn goes ahead of the
// others' starting turns and of a continuing turn after a starting one, but
// never right after another turn given out of order while others wait.
TEST(ChannelTurns, ANewUsersStartingTurnGoesFirstButNeverTwiceOutOfOrder)
{
    using kind = u3vdrv::impl::channel_turns::kind;
    struct row {
        std::string what;
        asked_turn first;
        std::vector<asked_turn> asked;
        std::vector<std::string> order;
    };
    const std::vector<row> rows{
        {"ahead of users under way, their restarts and continuing turns",
         {"1 reads", kind::starting, 1},
         {{"1 continues", kind::continuing, 1},
          {"2 continues", kind::continuing, 2},
          {"1 restarts", kind::starting, 1},
          {"2 restarts", kind::starting, 2},
          {"7 reads", kind::starting, 7}},
         {"7 reads", "1 restarts", "1 continues", "2 restarts", "2 continues"}},
        {"not held back by a starting turn that just went ahead of a continuing one",
         {"2 reads", kind::continuing, 2},
         {{"1 continues", kind::continuing, 1},
          {"1 restarts", kind::starting, 1},
          {"7 reads", kind::starting, 7, "1 restarts"}},
         {"1 restarts", "7 reads", "1 continues"}},
        {"two new users: one out of order, a turn in order, then the other",
         {"1 reads", kind::continuing, 1},
         {{"1 continues", kind::continuing, 1},
          {"1 restarts", kind::starting, 1},
          {"7 reads", kind::starting, 7},
          {"8 reads", kind::starting, 8}},
         {"7 reads", "1 restarts", "8 reads", "1 continues"}},
        {"a user whose turn was just given is not new",
         {"7 reads", kind::starting, 7},
         {{"1 continues", kind::continuing, 1},
          {"1 restarts", kind::starting, 1},
          {"7 reads again", kind::starting, 7}},
         {"1 restarts", "7 reads again", "1 continues"}},
        {"a user with an access under way is not new, one whose access ended is new again",
         {"2 reads", kind::continuing, 2},
         {{"1 continues", kind::continuing, 1},
          {"1 restarts", kind::starting, 1},
          {"7 continues", kind::continuing, 7},
          {"7 reads", kind::starting, 7},
          {"8 reads", kind::starting, 8},
          {"8 reads again", kind::starting, 8}},
         {"8 reads", "1 restarts", "8 reads again", "1 continues", "7 reads", "7 continues"}},
        {"a returning turn keeps its place ahead of the continuing ones",
         {"1 reads", kind::continuing, 1},
         {{"1 continues", kind::continuing, 1},
          {"2 returns", kind::returning, 2},
          {"2 restarts", kind::starting, 2},
          {"7 reads", kind::starting, 7}},
         {"7 reads", "2 restarts", "2 returns", "1 continues"}},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(order_of_turns(each.first, each.asked), each.order);
    }
}

// The bound on waiting under a flood of new users: a turn out of order
// never follows another while others wait, and the other turns keep their
// order among themselves, so every turn waits at most twice as many turns,
// plus one, as it does when nobody is new (every turn the same user's).
TEST(ChannelTurns, UnderAFloodOfNewUsersEveryTurnWaitsAtMostTwiceAsLongPlusOne)
{
    using kind = u3vdrv::impl::channel_turns::kind;
    using user = u3vdrv::impl::channel_turns::user;
    std::vector<asked_turn> asked{{"1 continues", kind::continuing, 1},
                                  {"2 continues", kind::continuing, 2},
                                  {"3 continues", kind::continuing, 3},
                                  {"1 restarts", kind::starting, 1},
                                  {"2 restarts", kind::starting, 2}};
    for (user each = 10; each < 20; ++each)
        asked.push_back({"new " + std::to_string(each), kind::starting, each});
    // A new user asks during each of the first turns too.
    asked.push_back({"late 30", kind::starting, 30, "1 continues"});
    asked.push_back({"late 31", kind::starting, 31, "new 10"});
    asked.push_back({"late 32", kind::returning, 32, "2 restarts"});
    const asked_turn first{"3 reads", kind::continuing, 3};
    const auto fair = order_of_turns(first, asked);
    std::vector<asked_turn> one_user = asked;
    for (asked_turn& each : one_user)
        each.who = u3vdrv::impl::channel_turns::service_user;
    const auto in_order = order_of_turns({first.name, first.asked, u3vdrv::impl::channel_turns::service_user},
                                         one_user);
    ASSERT_EQ(fair.size(), asked.size());
    ASSERT_EQ(in_order.size(), asked.size());
    EXPECT_NE(fair, in_order);
    for (std::size_t position = 0; position < fair.size(); ++position) {
        const auto before = std::ranges::find(in_order, fair[position]) - in_order.begin();
        EXPECT_LE(position, 2 * static_cast<std::size_t>(before) + 1) << fair[position];
    }
}

} // namespace
