// GenCP on the control interface of the emulated camera, driven with plain
// libusb: bootstrap registers, the manifest and the GenICam files, the
// user-defined name, status codes, and injected acknowledge faults.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "gds_helper/sha1.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"
#include "usb_camera/wire.h"

namespace usb_camera::testing {
namespace {

using namespace std::chrono_literals;

// Talks to the emulated camera over real libusb transfers and compares the answers on the wire
// with the camera object's own state. Each test opens a camera with the options it needs, claims
// the control interface and then sends commands through a small GenCP client. Tests of ordinary
// access use the client's typed reads and writes; those that check refusals, timing or broken
// packets send raw requests and receive each packet themselves. Faults are queued on the camera
// before the command they are meant for.
class gencp_test : public usb_camera_test {
protected:
    void open_control(camera_options options = {})
    {
        open_camera(std::move(options));
        // Bulk transfers on the control endpoints need the claimed interface. A failed ASSERT ends
        // only this helper, not the test that called it.
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }
};

// An archive that cannot be unpacked gives an empty string, which then fails the caller's
// comparison with the XML.
std::string unzip_single_file(const std::vector<uint8_t>& archive_bytes)
{
    auto file = unzip_description(archive_bytes);
    return file ? file->xml : std::string{};
}

struct manifest_file_entry {
    uint32_t type;
    uint64_t address;
    uint64_t size;
};

// Follows the bootstrap register to the table, which starts with a 64-bit entry count, and reads
// the entries one by one from offset 8. Problems are recorded as non-fatal failures and the
// entries read so far are returned, so callers check the size themselves.
std::vector<manifest_file_entry> read_manifest(plain::gencp_client& gencp)
{
    std::vector<manifest_file_entry> files;
    const auto table = gencp.read_u64(u3v::abrm::manifest_table_address);
    const auto count = table ? gencp.read_u64(*table) : std::nullopt;
    // The bound keeps a garbage count from turning into an endless series of reads.
    if (!count || *count > 64) {
        ADD_FAILURE() << "no readable manifest table";
        return files;
    }
    for (uint64_t i = 0; i < *count; ++i) {
        const auto entry = gencp.read_block(*table + 8 + i * u3v::manifest_entry_size, u3v::manifest_entry_size);
        if (!entry) {
            ADD_FAILURE() << "manifest entry " << i << " is not readable";
            return files;
        }
        // The file type is in bits 10 to 15 of the word at offset 4: 0x01010400 gives type 1.
        // Address and size follow as 64-bit values at 8 and 16.
        files.push_back({(wire::get<uint32_t>(*entry, 4) >> 10) & 0x3F, wire::get<uint64_t>(*entry, 8),
                         wire::get<uint64_t>(*entry, 16)});
    }
    return files;
}

TEST_F(gencp_test, ReadsIdentityFromTheBootstrapRegisters)
{
    open_control({.vendor_name = "Acme Imaging", .model_name = "Model 7"});
    plain::gencp_client gencp(handle_);
    EXPECT_EQ(gencp.read_string(u3v::abrm::manufacturer_name), "Acme Imaging");
    EXPECT_EQ(gencp.read_string(u3v::abrm::model_name), "Model 7");
    EXPECT_EQ(gencp.read_string(u3v::abrm::serial_number), serial_);

    const auto capability = gencp.read_u64(u3v::abrm::device_capability);
    ASSERT_TRUE(capability);
    // Each capability bit announces something a host may use only when it is set; the SBRM address
    // read next depends on the first one.
    EXPECT_NE(*capability & u3v::device_capability::sbrm_supported, 0u);
    EXPECT_NE(*capability & u3v::device_capability::user_name_available, 0u);

    const auto sbrm = gencp.read_u64(u3v::abrm::sbrm_address);
    ASSERT_TRUE(sbrm);
    // SBRM registers are addressed relative to the base the camera reports, not at fixed
    // addresses.
    EXPECT_EQ(gencp.read_u32(*sbrm + u3v::sbrm::maximum_command_transfer_length), 1024u);
    EXPECT_EQ(gencp.read_u32(*sbrm + u3v::sbrm::maximum_acknowledge_transfer_length), 1024u);
    const auto u3vcp = gencp.read_u64(*sbrm + u3v::sbrm::u3vcp_capability);
    ASSERT_TRUE(u3vcp);
    EXPECT_EQ(*u3vcp & 3u, 3u);  // SIRM and EIRM available
}

TEST_F(gencp_test, ManifestListsThePlainAndTheZippedDescription)
{
    open_control();
    plain::gencp_client gencp(handle_);
    const auto table = gencp.read_u64(u3v::abrm::manifest_table_address);
    ASSERT_TRUE(table);
    ASSERT_EQ(gencp.read_u64(*table), 2u);
    // Both entries are fetched in one read, right behind the 8-byte count.
    const auto entries = gencp.read_block(*table + 8, 2 * u3v::manifest_entry_size);
    ASSERT_TRUE(entries);

    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::span<const uint8_t> entry(entries->data() + i * 64, 64);
        const uint32_t format = wire::get<uint32_t>(entry, 4);
        const uint64_t address = wire::get<uint64_t>(entry, 8);
        const uint64_t size = wire::get<uint64_t>(entry, 16);
        // The top byte is the schema's major version and the next byte its minor version, so
        // 0x0101 in the upper half means 1.1.
        EXPECT_EQ(format >> 24, 1u);  // schema 1.1
        EXPECT_EQ((format >> 16) & 0xFF, 1u);
        const auto file = gencp.read_block(address, size);
        ASSERT_TRUE(file);
        gds_helper::sha1 hash;
        hash.update(file->data(), file->size());
        const auto digest = hash.finalize();
        // The 20-byte SHA-1 starts at offset 24 of the entry and covers the file as stored, so for
        // the zipped one it is taken over the archive and not over the XML.
        EXPECT_TRUE(std::equal(digest.begin(), digest.end(), entry.begin() + 24));
        const uint32_t type = (format >> 10) & 0x3F;
        // Both entries must lead to the same text, whichever one a host prefers.
        const std::string text = type == u3v::manifest_file_zip ? unzip_single_file(*file)
                                                                 : std::string(file->begin(), file->end());
        EXPECT_EQ(text, cam_->genicam_xml()) << "file type " << type;
    }
}

TEST_F(gencp_test, ReadsOfAnyLengthAtAnyAddress)
{
    open_control(with_odd_sized_descriptions());
    plain::gencp_client gencp(handle_);
    const std::string& xml = cam_->genicam_xml();
    struct read_case {
        uint64_t offset;
        uint16_t length;
    };
    // Mixes odd offsets with odd and even lengths, all short enough for a single acknowledge. The
    // last case ends exactly on the final byte of the XML.
    const read_case cases[] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {7, 698}, {13, 895}, {xml.size() - 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} bytes at +{}", c.length, c.offset));
        const auto ack = gencp.read(u3v::layout::xml_base + c.offset, c.length);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->status, u3v::status::success);
        EXPECT_EQ(ack->length, c.length);
        EXPECT_EQ(std::string(ack->payload.begin(), ack->payload.end()), xml.substr(c.offset, c.length));
    }
    // Starts at the second character, so the answer must equal the name without its first letter,
    // cut to five characters.
    const auto inside_a_string = gencp.read(u3v::abrm::model_name + 1, 5);
    ASSERT_TRUE(inside_a_string);
    EXPECT_EQ(std::string(inside_a_string->payload.begin(), inside_a_string->payload.end()),
              cam_->options().model_name.substr(1, 5));
    // Past the end of a register block is still refused, to the byte.
    const auto beyond = gencp.read(u3v::abrm::size - 1, 2);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, u3v::status::invalid_address);
}

TEST_F(gencp_test, DescriptionsReadInChunksAndTheExactRemainder)
{
    open_control(with_odd_sized_descriptions());
    plain::gencp_client gencp(handle_);
    const auto files = read_manifest(gencp);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.type);
        // Guards the test's own premise: with a size that is a multiple of 4, the read of the
        // remainder would prove nothing about odd lengths.
        ASSERT_NE(file.size % 4, 0u) << "the last read must be of an odd length";
        // 1012 is the 1024-byte acknowledge limit less the 12-byte header, the longest read the
        // camera serves. A file of 2501 bytes would take reads of 1012, 1012 and 477.
        const auto bytes = gencp.read_block(file.address, file.size, 1012);
        ASSERT_TRUE(bytes);
        const std::string text = file.type == u3v::manifest_file_zip ? unzip_single_file(*bytes)
                                                                      : std::string(bytes->begin(), bytes->end());
        EXPECT_EQ(text, cam_->genicam_xml());
    }
}

TEST_F(gencp_test, WritesOfAnyLengthAtAnyAddress)
{
    open_control({.user_defined_name = "abcdefgh"});
    plain::gencp_client gencp(handle_);
    const std::vector<uint8_t> xyz = {'X', 'Y', 'Z'};
    // Overwrites the last three of eight characters; the five before them must survive.
    const auto ack = gencp.write(u3v::abrm::user_defined_name + 5, xyz);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, u3v::status::success);
    ASSERT_EQ(ack->payload.size(), 4u);
    // The acknowledge reports the number of bytes written in the second half of its 4-byte
    // payload.
    EXPECT_EQ(wire::get<uint16_t>(ack->payload, 2), 3u);
    EXPECT_EQ(cam_->user_defined_name(), "abcdeXYZ");

    // One byte of a feature register: the camera checks and applies the whole new value.
    ASSERT_EQ(cam_->options().width, 640u);  // 0x280
    const std::vector<uint8_t> high_byte = {0x01};
    // The register is little-endian: 0x280 is stored as 80 02 00 00, and replacing the second byte
    // with 01 gives 0x180, or 384.
    const auto width = gencp.write(u3v::feature::width + 1, high_byte);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->status, u3v::status::success);
    EXPECT_EQ(gencp.read_u32(u3v::feature::width), 0x180u);
    // The payload size must follow the new width at once.
    EXPECT_EQ(gencp.read_u32(u3v::feature::payload_size), 0x180u * cam_->options().height);
    const std::vector<uint8_t> odd_width = {0x81};  // 0x181 is no multiple of 4
    const auto refused = gencp.write(u3v::feature::width, odd_width);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, u3v::status::invalid_parameter);
    // The refused write must leave the earlier width in place, without a trace of the new low
    // byte.
    EXPECT_EQ(gencp.read_u32(u3v::feature::width), 0x180u);
}

TEST_F(gencp_test, StrictCameraRefusesWhatIsNotWholeWords)
{
    open_control(with_odd_sized_descriptions({.strict_alignment = true}));
    plain::gencp_client gencp(handle_);
    const uint64_t xml = u3v::layout::xml_base;
    const std::vector<uint8_t> three(3, 'x');
    const std::vector<uint8_t> four(4, 'x');
    struct strict_case {
        const char* name;
        std::vector<uint8_t> request;
        uint16_t status;
    };
    // Each request has its own id, so an answer that belongs to another case shows up in the check
    // below. Among the reads, 6 bytes at the base break only the length rule and 8 bytes at +2
    // only the address rule. The two accepted cases come last and show that the camera refuses
    // alignment and not access as such.
    const strict_case cases[] = {
        {"1 byte", plain::make_readmem(1, xml + 1, 1), u3v::status::bad_alignment},
        {"2 bytes", plain::make_readmem(2, xml + 2, 2), u3v::status::bad_alignment},
        {"3 bytes", plain::make_readmem(3, xml + 3, 3), u3v::status::bad_alignment},
        {"5 bytes", plain::make_readmem(4, xml + 5, 5), u3v::status::bad_alignment},
        {"698 bytes", plain::make_readmem(5, xml + 7, 698), u3v::status::bad_alignment},
        {"895 bytes", plain::make_readmem(6, xml + 13, 895), u3v::status::bad_alignment},
        {"odd length at a word", plain::make_readmem(7, xml, 6), u3v::status::bad_alignment},
        {"whole words at an odd address", plain::make_readmem(8, xml + 2, 8), u3v::status::bad_alignment},
        {"write of 3 bytes", plain::make_writemem(9, u3v::abrm::user_defined_name, three), u3v::status::bad_alignment},
        {"write at an odd address", plain::make_writemem(10, u3v::abrm::user_defined_name + 1, four),
         u3v::status::bad_alignment},
        {"whole words", plain::make_readmem(11, xml + 4, 696), u3v::status::success},
        {"write of a word", plain::make_writemem(12, u3v::abrm::user_defined_name, four), u3v::status::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gencp.send(c.request), 0);
        plain::ack ack;
        ASSERT_EQ(gencp.receive(ack, 500), 0);
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.request_id, wire::get<uint16_t>(c.request, 10));
    }
    // Shows that the write at the odd address had no effect: four letters from the second byte on,
    // followed by the accepted word, would have left five.
    EXPECT_EQ(cam_->user_defined_name(), "xxxx");
    // A host that reads the exact remainder of a file cannot load it from this camera.
    const auto files = read_manifest(gencp);
    ASSERT_FALSE(files.empty());
    // The manifest itself reads well, since its entries are whole words. The file's size is not a
    // multiple of 4, so its last read is refused and the block read as a whole gives nothing.
    EXPECT_FALSE(gencp.read_block(files.front().address, files.front().size, 1012));
}

TEST_F(gencp_test, UserDefinedNameIsWrittenAndReadBack)
{
    open_control();
    plain::gencp_client gencp(handle_);
    // All 64 bytes are written, zeros included, so nothing of an earlier, longer name can remain
    // behind the new one.
    std::array<uint8_t, 64> name{};
    std::memcpy(name.data(), "Left camera", 11);
    const auto ack = gencp.write(u3v::abrm::user_defined_name, name);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, u3v::status::success);
    EXPECT_EQ(ack->command_id, u3v::writemem_ack);
    ASSERT_EQ(ack->payload.size(), 4u);
    EXPECT_EQ(wire::get<uint16_t>(ack->payload, 2), 64u);  // bytes written

    EXPECT_EQ(gencp.read_string(u3v::abrm::user_defined_name), "Left camera");
    EXPECT_EQ(cam_->user_defined_name(), "Left camera");
    unsigned char text[128] = {};
    // The USB string descriptor must follow the register; the call returns the text's length, and
    // "Left camera" has 11 characters.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, string_index::user_defined_name, text, sizeof text), 11);
}

TEST_F(gencp_test, RefusedRequestsAnswerWithTheirStatus)
{
    open_control();
    plain::gencp_client gencp(handle_);
    const uint64_t sirm = sirm_address();
    struct status_case {
        const char* name;
        std::vector<uint8_t> request;
        uint16_t status;
        uint16_t ack_id;
    };
    // Zeros for the write to a read-only register: the refusal must come from the register and not
    // from the value.
    std::vector<uint8_t> four(4, 0);
    std::vector<uint8_t> huge_width(4);
    wire::put<uint32_t>(huge_width, 0, 100000);
    std::vector<uint8_t> one(4);
    wire::put<uint32_t>(one, 0, 1);
    auto truncated = plain::make_readmem(30, 0, 4);
    // Changes only the length field at offset 8 and leaves the body as it was, so the header check
    // alone can refuse the request.
    wire::put<uint16_t>(truncated, 8, 16);  // says 16 bytes follow, 12 do
    auto unknown = plain::make_readmem(31, 0, 4);
    // Overwrites the command id at offset 6. The acknowledge must still carry that id plus one,
    // 0x0901, although the command is unknown.
    wire::put<uint16_t>(unknown, 6, 0x0900);
    // The read of 1024 bytes is refused because the acknowledge would have 1036 with its header,
    // above the limit of 1024. Starting the stream is refused because the SIRM has not been
    // programmed yet.
    const status_case cases[] = {
        {"unmapped address", plain::make_readmem(22, 0x7000'0000, 4), u3v::status::invalid_address, u3v::readmem_ack},
        {"longer than an acknowledge", plain::make_readmem(23, 0, 1024), u3v::status::invalid_parameter, u3v::readmem_ack},
        {"read-only register", plain::make_writemem(24, u3v::abrm::manufacturer_name, four), u3v::status::write_protect, u3v::writemem_ack},
        {"value out of range", plain::make_writemem(25, u3v::feature::width, huge_width), u3v::status::invalid_parameter, u3v::writemem_ack},
        {"streaming without set-up", plain::make_writemem(26, sirm + u3v::sirm::si_control, one), u3v::status::wrong_config, u3v::writemem_ack},
        {"length field disagrees", truncated, u3v::status::invalid_header, u3v::readmem_ack},
        {"unknown command", unknown, u3v::status::not_implemented, 0x0901},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gencp.send(c.request), 0);
        plain::ack ack;
        ASSERT_EQ(gencp.receive(ack, 500), 0);
        EXPECT_EQ(ack.prefix, u3v::control_prefix);
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.command_id, c.ack_id);
        // The request id is echoed even in a refusal, so a host can match it to its command.
        EXPECT_EQ(ack.request_id, wire::get<uint16_t>(c.request, 10));
    }
}

TEST_F(gencp_test, LockedParametersAreRefused)
{
    open_control();
    plain::gencp_client gencp(handle_);
    // While the lock is set, the width is refused with access_denied although 320 is a valid
    // value, as the write after unlocking shows.
    ASSERT_TRUE(gencp.write_u32(u3v::feature::tl_params_locked, 1));
    std::vector<uint8_t> width(4);
    wire::put<uint32_t>(width, 0, 320);
    const auto ack = gencp.write(u3v::feature::width, width);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, u3v::status::access_denied);
    ASSERT_TRUE(gencp.write_u32(u3v::feature::tl_params_locked, 0));
    ASSERT_TRUE(gencp.write_u32(u3v::feature::width, 320));
    // The payload size shows that the accepted width took effect and was not merely acknowledged.
    EXPECT_EQ(gencp.read_u32(u3v::feature::payload_size), 320u * cam_->options().height);
}

TEST_F(gencp_test, PendingAckIsFollowedByTheLateAcknowledge)
{
    open_control({.maximum_device_response_time_ms = 100});
    // The 300 ms delay is longer than the announced response time of 100 ms, which is the
    // situation a pending acknowledge is meant for.
    cam_->queue_ack_faults({.delay = 300ms, .pending_ack = 1000ms});
    plain::gencp_client gencp(handle_);
    // Taken before sending, so the measured time cannot come out shorter than the camera's own
    // delay.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(gencp.send(plain::make_readmem(7, u3v::abrm::model_name, 64)), 0);

    // Waits are generous: on a busy machine the camera's thread can be late,
    // never early, so the delay is checked as a lower bound.
    plain::ack first;
    ASSERT_EQ(gencp.receive(first, 2000), 0);
    EXPECT_EQ(first.command_id, u3v::pending_ack);
    EXPECT_EQ(first.request_id, 7);
    ASSERT_EQ(first.payload.size(), 4u);
    // The announced time is in milliseconds, in the second half of the 4-byte payload.
    EXPECT_EQ(wire::get<uint16_t>(first.payload, 2), 1000u);

    // The acknowledge itself comes after the injected delay, past the device's
    // normal response time.
    plain::ack late;
    ASSERT_EQ(gencp.receive(late, 3000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    EXPECT_EQ(late.command_id, u3v::readmem_ack);
    EXPECT_EQ(late.request_id, 7);
    // The register is 64 bytes long and padded with zeros; building the string from a pointer
    // stops at the first of them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(late.payload.data())), cam_->options().model_name);
}

TEST_F(gencp_test, InjectedAcknowledgeFaults)
{
    open_control();
    plain::gencp_client gencp(handle_, 300);
    struct fault_case {
        const char* name;
        ack_fault fault;
        // A complete answer has 16 bytes, the 12-byte header and the 4 bytes read. A forced status
        // has only 12, because the command is not executed and returns no data.
        std::vector<size_t> sizes;          // bytes of each packet that arrives
        std::vector<uint16_t> request_ids;  // request id of each packet (12-byte ones and up)
    };
    const uint16_t id = 40;
    // The same bit flip the responder uses: 40 becomes 32808.
    const uint16_t foreign = id ^ 0x8000;
    const fault_case cases[] = {
        {"foreign id first", {.foreign_request_id_first = true}, {16, 16}, {foreign, id}},
        {"wrong id", {.wrong_request_id = true}, {16}, {foreign}},
        {"dropped", {.drop = true}, {}, {}},
        {"short header", {.malformed = ack_fault::malformation::short_header}, {8}, {}},
        {"bad prefix", {.malformed = ack_fault::malformation::bad_prefix}, {16}, {id}},
        {"bad command id", {.malformed = ack_fault::malformation::bad_command_id}, {16}, {id}},
        {"forced status", {.status = u3v::status::busy}, {12}, {id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cam_->queue_ack_faults(c.fault);
        ASSERT_EQ(gencp.send(plain::make_readmem(id, u3v::abrm::gencp_version, 4)), 0);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            plain::ack ack;
            ASSERT_EQ(gencp.receive(ack, 300), 0);
            EXPECT_EQ(ack.size, c.sizes[i]);
            // The short header case lists a packet but no id, since its 8 bytes end before the
            // request id field.
            if (i < c.request_ids.size()) {
                EXPECT_EQ(ack.request_id, c.request_ids[i]);
            }
        }
        plain::ack none;
        // Nothing may follow the listed packets. For the dropped case this is the whole check, and
        // it also keeps a stray packet from being taken for the next case's answer.
        EXPECT_EQ(gencp.receive(none, 100), LIBUSB_ERROR_TIMEOUT);
    }
}

TEST_F(gencp_test, UnresponsiveCameraAnswersNothingUntilItRecovers)
{
    open_control();
    plain::gencp_client gencp(handle_, 150);
    cam_->set_unresponsive(true);
    // The client waits 150 ms for an answer and then gives up, so the read returns no value.
    EXPECT_FALSE(gencp.read_u32(u3v::abrm::gencp_version));
    cam_->set_unresponsive(false);
    // The unanswered command was discarded, so no late acknowledge gets in the way, and the host
    // need not reopen the camera.
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(gencp_test, OversizedCommandStallsTheControlEndpointUntilCleared)
{
    open_control();
    plain::gencp_client gencp(handle_);
    std::vector<uint8_t> data(1024, 0);  // 20 + 1024 bytes: more than Maximum_Command_Transfer_Length
    EXPECT_EQ(gencp.send(plain::make_writemem(50, u3v::abrm::user_defined_name, data)), LIBUSB_ERROR_PIPE);
    // This request is small and well formed; it fails only because the endpoint stays halted after
    // the oversized one until the host clears it.
    EXPECT_EQ(gencp.send(plain::make_readmem(51, 0, 4)), LIBUSB_ERROR_PIPE);
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_out_endpoint), 0);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(gencp_test, ClearingTheInHaltDropsAPendingAcknowledge)
{
    open_control();
    plain::gencp_client gencp(handle_);
    // Sends without receiving, so that an acknowledge is waiting when the endpoint is halted.
    ASSERT_EQ(gencp.send(plain::make_readmem(60, 0, 4)), 0);
    // The host resynchronises the way a control channel does when it opens.
    ASSERT_EQ(libusb_control_transfer(handle_, 0x02, LIBUSB_REQUEST_SET_FEATURE, 0, u3v::control_in_endpoint,
                                      nullptr, 0, 500), 0);
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_in_endpoint), 0);
    plain::ack none;
    // The old acknowledge must be gone; otherwise the next command would receive the answer to
    // request 60.
    EXPECT_EQ(gencp.receive(none, 100), LIBUSB_ERROR_TIMEOUT);
    // Shows that the channel works again and delivers the answer to the new command.
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

} // namespace
} // namespace usb_camera::testing
