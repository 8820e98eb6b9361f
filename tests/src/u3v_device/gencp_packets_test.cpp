// GenCP wire layout: golden request bytes, acknowledge parsing, status table.
#include "u3v_device/gencp_packets.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "u3v_device/gencp_status.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using namespace u3vdrv::impl;
using bytes = std::vector<std::uint8_t>;

// The packet is a 12-byte header and a 12-byte payload, hence the 0C 00 in its length field.
// Fields are little-endian: request id 0x1234 appears as 34 12, the address as 08 04 03 02 01 00
// 00 00, and the read length 8 as the last two bytes, 08 00.
TEST(GencpPacketsTest, ReadmemRequestGoldenBytes)
{
    std::array<std::uint8_t, 24> out{};
    build_readmem_request(out, 0x1234, 0x0000'0001'0203'0408, 8);
    const bytes expected{0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x00, 0x08, 0x0C, 0x00, 0x34, 0x12,
                         0x08, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
    EXPECT_EQ(bytes(out.begin(), out.end()), expected);
}

TEST(GencpPacketsTest, WritememRequestGoldenBytes)
{
    const bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // 12 bytes of header, 8 of address and 10 of data make 30, which rounds up to 32.
    ASSERT_EQ(writemem_request_size(data.size()), 32u);
    struct row {
        const char* name;
        bool request_ack;
        std::uint8_t flags_high;
    };
    for (const row& r : {row{"with ack", true, 0x40}, row{"no ack", false, 0x00}}) {
        SCOPED_TRACE(r.name);
        // The filler shows whether the builder writes each byte itself: a padding byte it left
        // alone would stay 0xEE instead of the expected 0.
        bytes out(32, 0xEE);
        build_writemem_request(out, 7, r.request_ack, 0x100, data);
        // The length field of 20 counts the padding: 8 address bytes, 10 data bytes and 2 zeros.
        // Between the two rows only the flag byte differs, 0x40 when an acknowledge is requested
        // and 0 when not.
        const bytes expected{0x55, 0x33, 0x56, 0x43, 0x00, r.flags_high, 0x02, 0x08, 20, 0x00, 0x07, 0x00,
                             0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
        EXPECT_EQ(out, expected);
    }
}

// The fixed part is 20 bytes and the data grows in steps of 4, so 5 bytes of data take 8 and give
// 28. Sizes 0 and 4 check that exact multiples get no extra word.
TEST(GencpPacketsTest, WritememSizesRoundUpToWords)
{
    EXPECT_EQ(writemem_request_size(0), 20u);
    EXPECT_EQ(writemem_request_size(1), 24u);
    EXPECT_EQ(writemem_request_size(4), 24u);
    EXPECT_EQ(writemem_request_size(5), 28u);
}

// Logging is set up once for the suite, while log_ is a new capture for each test, because
// googletest builds a new fixture object per test.
class GencpParseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    log_capture log_;
};

TEST_F(GencpParseTest, ReadsHeaderAndPayloadFromTheReceivedBytes)
{
    // The length field says 100: the payload is what arrived, not what the header claims.
    const bytes packet{0x55, 0x33, 0x56, 0x43, 0x06, 0x80, 0x03, 0x08, 100, 0x00, 0x22, 0x11, 0xAA, 0xBB};
    // Status, command and request id are read little-endian: 06 80 gives 0x8006, 03 08 gives
    // 0x0803 and 22 11 gives 0x1122.
    const ack_packet_view ack = parse_ack_packet(packet);
    EXPECT_EQ(ack.status, 0x8006u);
    EXPECT_EQ(ack.command_id, 0x0803);
    EXPECT_EQ(ack.request_id, 0x1122);
    EXPECT_EQ(bytes(ack.payload.begin(), ack.payload.end()), (bytes{0xAA, 0xBB}));
}

// The first two packets fall short of the 12-byte header. The others are exactly 12 bytes, so they
// pass the size check and fail on the prefix or the command id. The rows that hold an id field
// start it with 5, which shows that the reported request id 0 is not taken from the packet.
TEST_F(GencpParseTest, UnreadablePacketsBecomeInvalidHeaderForRequestZero)
{
    struct row {
        const char* name;
        bytes packet;
        const char* warning;
    };
    const row rows[] = {
        {"too short", {0x55, 0x33, 0x56, 0x43, 0, 0, 0x01, 0x08, 0, 0, 5}, "warning|Invalid packet size 11"},
        {"empty", {}, "warning|Invalid packet size 0"},
        {"event prefix", {0x55, 0x33, 0x56, 0x45, 0, 0, 0x01, 0x08, 0, 0, 5, 0}, "warning|Invalid prefix 0x45563355"},
        {"a command, not an acknowledge", {0x55, 0x33, 0x56, 0x43, 0, 0, 0x00, 0x08, 0, 0, 5, 0},
         "warning|Invalid cmd-id 0x800"},
        {"event command", {0x55, 0x33, 0x56, 0x43, 0, 0, 0x00, 0x0C, 0, 0, 5, 0}, "warning|Invalid cmd-id 0xc00"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The capture is shared by the rows; clearing it ties the warning found below to this
        // row's packet.
        log_.clear();
        const ack_packet_view ack = parse_ack_packet(r.packet);
        EXPECT_EQ(ack.status, GenCP::status_invalid_header);
        EXPECT_EQ(ack.request_id, 0);
        EXPECT_TRUE(ack.payload.empty());
        EXPECT_NE(log_.text().find(r.warning), std::string::npos) << log_.text();
    }
}

// Statuses without a code of their own, listed or unknown such as 0x8FFF, fall back to -1. The
// category is compared as well, since the same number in another category would be a different
// error.
TEST(GencpStatusTest, EveryStatusMapsToItsDriverCode)
{
    using u3vdrv::u3vdrv_errc;
    struct row {
        std::uint32_t status;
        int code;
    };
    const row rows[] = {
        {0x8001, -2},  {0x8002, -3},  {0x8003, -41}, {0x8004, -42}, {0x8005, -43}, {0x8006, -4},
        {0x8007, -45}, {0x800B, -46}, {0x800E, -47}, {0x800F, -48}, {0x8008, -1},  {0x8009, -1},
        {0x800A, -1},  {0x800C, -1},  {0x800D, -1},  {0x8FFF, -1},  {0x0001, -1},  {0xFFFF, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        const std::error_code code = gencp_status_to_error(r.status);
        EXPECT_EQ(code.category(), u3vdrv::u3vdrv_category());
        EXPECT_EQ(code.value(), r.code);
    }
    // Status 0 is success and must convert to an empty error code.
    EXPECT_FALSE(gencp_status_to_error(0));
}

} // namespace
