// The control-socket packets byte for byte: both announces and the object hand-over.
#include "ipc_rpc/impl/announce_packets.h"

#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::to_hex;

// Builds the announce and hand-over packets and compares each with hex written out by hand, so a
// change in field order, padding or byte order fails here. Text fields are also read back, to pin
// down where a text ends and how unprintable bytes are shown. Both names below are 56 bytes long,
// and the padding in the service announce case depends on that.
constexpr const char* to_client = "/orv-gentl-u3v_send_0f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
constexpr const char* from_client = "/orv-gentl-u3v_recv_0f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";

std::string zeros(std::size_t count)
{
    return std::string(count * 2, '0');
}

std::string text_hex(std::string_view text)
{
    return to_hex(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(announce_packets, service_announce_golden_bytes)
{
    const service_announce_bytes packet = make_service_announce(to_client, from_client);
    // The second group is the packet size, low byte first: 10010000 is 0x110 = 272, a 16-byte
    // header plus two 128-byte name fields.
    const std::string expected = "01010000" "10010000" "0000000000000000" + text_hex(to_client) + zeros(128 - 56) +
                                 text_hex(from_client) + zeros(128 - 56);
    EXPECT_EQ(to_hex(packet), to_hex(from_hex(expected)));
}

TEST(announce_packets, client_announce_golden_bytes)
{
    const client_announce_bytes packet = make_client_announce("camera tool [pid=42]");
    // One text field makes the size 0x90 = 144, and the 20-byte id leaves 108 bytes of zeros.
    const std::string expected =
        "02010000" "90000000" "0000000000000000" + text_hex("camera tool [pid=42]") + zeros(128 - 20);
    EXPECT_EQ(to_hex(packet), to_hex(from_hex(expected)));
}

TEST(announce_packets, long_texts)
{
    // A client id is cut to the field and read back whole, without a zero.
    const std::string long_id(200, 'x');
    const client_announce_bytes packet = make_client_announce(long_id);
    EXPECT_EQ(announce_field_text(std::span(packet).subspan(16)), std::string(128, 'x'));
    // An object name that does not fit would name another object.
    EXPECT_THROW(make_service_announce(std::string(129, 'n'), from_client), std::system_error);
    // Exactly 128 bytes still fits, because a full field needs no closing zero.
    EXPECT_NO_THROW(make_service_announce(std::string(128, 'n'), from_client));
}

TEST(announce_packets, field_text_ends_at_the_first_zero_or_the_field)
{
    struct row {
        const char* name;
        std::string field;
        std::string expected;
    };
    // Strings with a zero inside are built with an explicit length, since a plain literal would
    // end at that zero.
    const row rows[] = {
        {"empty", std::string(128, '\0'), ""},
        {"terminated", std::string("abc\0def", 7) + std::string(121, '\0'), "abc"},
        {"no zero", std::string(128, 'q'), std::string(128, 'q')},
        {"longer span", std::string(200, 'r'), std::string(128, 'r')},
        {"short span", "abc", "abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(announce_field_text(std::as_bytes(std::span(r.field.data(), r.field.size()))), r.expected);
    }
}

TEST(announce_packets, a_peer_text_is_shown_with_its_control_bytes_escaped)
{
    struct row {
        const char* name;
        std::string text;
        std::string shown;
    };
    // The backslash is escaped too (0x5c), so a peer that sends the four characters \x0a cannot
    // have them mistaken for an escaped newline. Bytes above 0x7f, as in the UTF-8 row, stay as
    // they are.
    const row rows[] = {
        {"plain", "camera tool [pid=42]", "camera tool [pid=42]"},
        {"forged log line", "x\nClient 'root' connected", "x\\x0aClient \\x27root\\x27 connected"},
        {"carriage return and escape", "a\r\x1b[2Jb", "a\\x0d\\x1b[2Jb"},
        {"delete and a backslash", "\x7f\\x0a", "\\x7f\\x5cx0a"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"other bytes pass", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(printable_peer_text(r.text), r.shown);
    }
}

TEST(announce_packets, an_object_handover_carries_its_token)
{
    // Eight different bytes make the order visible: the token goes out lowest byte first.
    const object_handover_bytes packet = make_object_handover(0x0102030405060708);
    EXPECT_EQ(ipc_rpc_test::to_hex(packet), "09010000" "18000000" "0000000000000000" "0807060504030201");
}

} // namespace
