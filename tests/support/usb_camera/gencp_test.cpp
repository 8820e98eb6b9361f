// GenCP on the control interface of the emulated camera, driven with plain
// libusb: bootstrap registers, the manifest and the GenICam files, the
// user-defined name, status codes, and injected acknowledge faults.
#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstring>
#include <string>

#include "gds_helper/sha1.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"
#include "usb_camera/wire.h"

namespace usb_camera::testing {
namespace {

using namespace std::chrono_literals;

class gencp_test : public usb_camera_test {
protected:
    void open_control(camera_options options = {})
    {
        open_camera(std::move(options));
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }
};

std::string unzip_single_file(const std::vector<uint8_t>& archive_bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr || zip_get_num_entries(archive, 0) != 1) {
        return {};
    }
    zip_stat_t stat;
    zip_stat_index(archive, 0, 0, &stat);
    std::string content(static_cast<size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, 0, 0);
    zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    zip_close(archive);
    return content;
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
    EXPECT_NE(*capability & u3v::device_capability::sbrm_supported, 0u);
    EXPECT_NE(*capability & u3v::device_capability::user_name_available, 0u);

    const auto sbrm = gencp.read_u64(u3v::abrm::sbrm_address);
    ASSERT_TRUE(sbrm);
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
    const auto entries = gencp.read_block(*table + 8, 2 * u3v::manifest_entry_size);
    ASSERT_TRUE(entries);

    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::span<const uint8_t> entry(entries->data() + i * 64, 64);
        const uint32_t format = wire::get<uint32_t>(entry, 4);
        const uint64_t address = wire::get<uint64_t>(entry, 8);
        const uint64_t size = wire::get<uint64_t>(entry, 16);
        EXPECT_EQ(format >> 24, 1u);  // schema 1.1
        EXPECT_EQ((format >> 16) & 0xFF, 1u);
        const auto file = gencp.read_block(address, size);
        ASSERT_TRUE(file);
        gds_helper::sha1 hash;
        hash.update(file->data(), file->size());
        const auto digest = hash.finalize();
        EXPECT_TRUE(std::equal(digest.begin(), digest.end(), entry.begin() + 24));
        const uint32_t type = (format >> 10) & 0x3F;
        const std::string text = type == u3v::manifest_file_zip ? unzip_single_file(*file)
                                                                 : std::string(file->begin(), file->end());
        EXPECT_EQ(text, cam_->genicam_xml()) << "file type " << type;
    }
}

TEST_F(gencp_test, UserDefinedNameIsWrittenAndReadBack)
{
    open_control();
    plain::gencp_client gencp(handle_);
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
    std::vector<uint8_t> four(4, 0);
    std::vector<uint8_t> huge_width(4);
    wire::put<uint32_t>(huge_width, 0, 100000);
    std::vector<uint8_t> one(4);
    wire::put<uint32_t>(one, 0, 1);
    auto truncated = plain::make_readmem(30, 0, 4);
    wire::put<uint16_t>(truncated, 8, 16);  // says 16 bytes follow, 12 do
    auto unknown = plain::make_readmem(31, 0, 4);
    wire::put<uint16_t>(unknown, 6, 0x0900);
    const status_case cases[] = {
        {"unaligned address", plain::make_readmem(20, 2, 4), u3v::status::bad_alignment, u3v::readmem_ack},
        {"unaligned length", plain::make_readmem(21, 0, 6), u3v::status::bad_alignment, u3v::readmem_ack},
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
        EXPECT_EQ(ack.request_id, wire::get<uint16_t>(c.request, 10));
    }
}

TEST_F(gencp_test, LockedParametersAreRefused)
{
    open_control();
    plain::gencp_client gencp(handle_);
    ASSERT_TRUE(gencp.write_u32(u3v::feature::tl_params_locked, 1));
    std::vector<uint8_t> width(4);
    wire::put<uint32_t>(width, 0, 320);
    const auto ack = gencp.write(u3v::feature::width, width);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, u3v::status::access_denied);
    ASSERT_TRUE(gencp.write_u32(u3v::feature::tl_params_locked, 0));
    ASSERT_TRUE(gencp.write_u32(u3v::feature::width, 320));
    EXPECT_EQ(gencp.read_u32(u3v::feature::payload_size), 320u * cam_->options().height);
}

TEST_F(gencp_test, PendingAckIsFollowedByTheLateAcknowledge)
{
    open_control({.maximum_device_response_time_ms = 100});
    cam_->queue_ack_faults({.delay = 300ms, .pending_ack = 1000ms});
    plain::gencp_client gencp(handle_);
    ASSERT_EQ(gencp.send(plain::make_readmem(7, u3v::abrm::model_name, 64)), 0);

    plain::ack first;
    ASSERT_EQ(gencp.receive(first, 100), 0);
    EXPECT_EQ(first.command_id, u3v::pending_ack);
    EXPECT_EQ(first.request_id, 7);
    ASSERT_EQ(first.payload.size(), 4u);
    EXPECT_EQ(wire::get<uint16_t>(first.payload, 2), 1000u);

    // Nothing within the device's normal response time: the acknowledge comes late.
    plain::ack late;
    EXPECT_EQ(gencp.receive(late, 100), LIBUSB_ERROR_TIMEOUT);
    ASSERT_EQ(gencp.receive(late, 1000), 0);
    EXPECT_EQ(late.command_id, u3v::readmem_ack);
    EXPECT_EQ(late.request_id, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(late.payload.data())), cam_->options().model_name);
}

TEST_F(gencp_test, InjectedAcknowledgeFaults)
{
    open_control();
    plain::gencp_client gencp(handle_, 300);
    struct fault_case {
        const char* name;
        ack_fault fault;
        std::vector<size_t> sizes;          // bytes of each packet that arrives
        std::vector<uint16_t> request_ids;  // request id of each packet (12-byte ones and up)
    };
    const uint16_t id = 40;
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
            if (i < c.request_ids.size()) {
                EXPECT_EQ(ack.request_id, c.request_ids[i]);
            }
        }
        plain::ack none;
        EXPECT_EQ(gencp.receive(none, 100), LIBUSB_ERROR_TIMEOUT);
    }
}

TEST_F(gencp_test, UnresponsiveCameraAnswersNothingUntilItRecovers)
{
    open_control();
    plain::gencp_client gencp(handle_, 150);
    cam_->set_unresponsive(true);
    EXPECT_FALSE(gencp.read_u32(u3v::abrm::gencp_version));
    cam_->set_unresponsive(false);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(gencp_test, OversizedCommandStallsTheControlEndpointUntilCleared)
{
    open_control();
    plain::gencp_client gencp(handle_);
    std::vector<uint8_t> data(1024, 0);  // 20 + 1024 bytes: more than Maximum_Command_Transfer_Length
    EXPECT_EQ(gencp.send(plain::make_writemem(50, u3v::abrm::user_defined_name, data)), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(gencp.send(plain::make_readmem(51, 0, 4)), LIBUSB_ERROR_PIPE);
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_out_endpoint), 0);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(gencp_test, ClearingTheInHaltDropsAPendingAcknowledge)
{
    open_control();
    plain::gencp_client gencp(handle_);
    ASSERT_EQ(gencp.send(plain::make_readmem(60, 0, 4)), 0);
    // The host resynchronises the way a control channel does when it opens.
    ASSERT_EQ(libusb_control_transfer(handle_, 0x02, LIBUSB_REQUEST_SET_FEATURE, 0, u3v::control_in_endpoint,
                                      nullptr, 0, 500), 0);
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_in_endpoint), 0);
    plain::ack none;
    EXPECT_EQ(gencp.receive(none, 100), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

} // namespace
} // namespace usb_camera::testing
