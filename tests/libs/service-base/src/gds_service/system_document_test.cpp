// The system's transport-layer document: its text against the golden file,
// that our parser loads it without a warning, and what its registers read and
// do to the service's loggers, with the register map's refusals.
#include "gds_service/rpc/system_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_helper/temp_folder.h"
#include "gds_service/rpc/tl_document.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/igenicam_doc.h"
#include "test_system_object.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <cstring>
#include <optional>

namespace {

using gds_service_test::recording_connection;
using gds_service_test::test_system;

// Reads and writes a system object's registers through genicam_read_mem and genicam_write_mem,
// then checks the bytes, the error codes and the loggers behind them. The fixture gives each test
// a fresh object on a recording connection, and its helpers turn results into plain bytes or an
// error code. The loggers are reached through get_logger and not through the object, so a level
// written by one object is seen by the next one too; tests set or save the levels they compare
// against.
constexpr std::uint64_t base = 0x400000000000;
constexpr std::uint64_t level_register = base;
constexpr std::uint64_t ipc_register = base + 4;
constexpr std::uint64_t usb_register = base + 8;
// The level takes 4 bytes and the switches 1 byte each, so offsets 5 to 7 and 9 to 11 belong to no
// register, and the text starts at 12.
constexpr std::uint64_t xml_address = base + 12;

// Gives the expected value the same type as the codes returned by the helpers, so a comparison
// covers the category as well as the number.
std::error_code genicam(GenICam::error_value value)
{
    return GenICam::make_error_code(value);
}

class system_document_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Level 2 is info in spdlog's numbering, where 0 is trace and 6 is off; the level register
        // test expects to read this value first.
        logging_ = set_up_quiet_logging(2);
        capture_.emplace();
        connection_ = std::make_shared<recording_connection>();
        system_.emplace(*gds_service::notification_id_container::allocate(connection_), settings_);
    }

    std::vector<std::byte> read(std::uint64_t address, std::uint64_t length)
    {
        auto bytes = system_->genicam_read_mem(address, length, 0, 0);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. A failed read yields an empty vector, so the caller's own comparison fails as
        // well instead of touching a missing value.
        EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
        return bytes.value_or(std::vector<std::byte>{});
    }
    std::error_code read_error(std::uint64_t address, std::uint64_t length)
    {
        auto bytes = system_->genicam_read_mem(address, length, 0, 0);
        // A read that succeeds gives the default error code, which equals none of the refusals the
        // tests expect.
        return bytes ? std::error_code() : bytes.error();
    }
    std::error_code write(std::uint64_t address, std::vector<std::byte> data)
    {
        auto written = system_->genicam_write_mem(address, data, 0, 0);
        // A successful write must also report that it took all the bytes given.
        if (written) {
            EXPECT_EQ(*written, data.size());
        }
        return written ? std::error_code() : written.error();
    }
    static std::vector<std::byte> u32(std::uint32_t value)
    {
        std::vector<std::byte> bytes(4);
        // Copies the value in the host's byte order; on a little-endian machine 7 becomes 07 00 00
        // 00.
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }
    static int level_of(int channel) { return static_cast<int>(gds_helper::log::get_logger(channel)->level()); }

    // The order of these members matters. They are destroyed in reverse, so the system goes first,
    // while the connection and the settings it was given by reference still exist, and the log
    // control goes last.
    std::shared_ptr<gds_helper::log::log_control> logging_;
    std::optional<log_capture> capture_;
    gds_helper::property_store_map settings_;
    std::shared_ptr<recording_connection> connection_;
    std::optional<test_system> system_;
};

TEST_F(system_document_test, text_equals_the_golden_file_and_loads_without_a_warning)
{
    const std::string text = system_->genicam_document();
    EXPECT_EQ(text, temp_folder::read(std::filesystem::path(ORV_SERVICE_TEST_DATA_DIR) / "system_tl_document.xml"));
    // The other tests read the text at the constant above, so the document has to agree on where
    // it lies.
    EXPECT_EQ(system_->document().xml_address(), xml_address);

    // Drops what was logged while the system was built, so that the checks below see the parser's
    // messages alone.
    capture_->clear();
    const auto document = GenICam::create_genicam_doc(std::string_view(text), 0);
    ASSERT_NE(document, nullptr) << capture_->text();
    // This search depends on the captured format, a level name followed by a bar. If that format
    // changes, these checks would pass whatever the parser logs.
    EXPECT_EQ(capture_->text().find("warning|"), std::string::npos) << capture_->text();
    EXPECT_EQ(capture_->text().find("error|"), std::string::npos) << capture_->text();
}

TEST_F(system_document_test, header_comes_from_the_description_record)
{
    const genicam_gen::document_info info =
        gds_service::rpc::make_tl_document_info(gds_service_test::test_service_info, "TLSystem-merge", "Tip");
    // The name is an id from the record, a space and the second argument.
    EXPECT_EQ(info.ModelName, "orv-test TLSystem-merge");
    EXPECT_EQ(info.VendorName, "Test Vendor");
    EXPECT_EQ(info.ToolTip, "Tip");
    EXPECT_EQ(info.StandardNameSpace, genicam_gen::standard_name_space::None);
    EXPECT_EQ(info.MajorVersion, 9u);
    EXPECT_EQ(info.MinorVersion, 8u);
    EXPECT_EQ(info.SubMinorVersion, 7u);
    // The whole field is copied, so a trailing null character in it would make the comparison
    // fail.
    EXPECT_EQ(std::string(info.ProductGuid.begin(), info.ProductGuid.end()), "0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    EXPECT_EQ(std::string(info.VersionGuid.begin(), info.VersionGuid.end()), "06C692DE-385C-4C1C-A997-C68F8CF841E7");
}

TEST_F(system_document_test, log_level_register_reads_and_sets_the_default_logger)
{
    EXPECT_EQ(read(level_register, 4), u32(2)); // set up at info

    // 7 is the first value past off, which is 6. It must be refused, and the read that follows
    // shows that the old level stayed.
    EXPECT_EQ(write(level_register, u32(7)), std::errc::invalid_argument);
    EXPECT_EQ(read(level_register, 4), u32(2));

    // A false error code means success, so EXPECT_FALSE here says that the write was accepted.
    EXPECT_FALSE(write(level_register, u32(6)));
    EXPECT_EQ(level_of(gds_helper::log::channel::def), 6);
    capture_->clear();
    // Critical is the highest level that can be logged, so an empty capture shows that 6 silences
    // the logger completely.
    GDS_LOG(gds_helper::log::level::critical, gds_helper::log::channel::def, "silenced");
    EXPECT_TRUE(capture_->text().empty());

    // 0 is the other end of the accepted range. It also shows that a silenced logger can be opened
    // again through the register.
    EXPECT_FALSE(write(level_register, u32(0)));
    EXPECT_EQ(read(level_register, 4), u32(0));
}

TEST_F(system_document_test, the_service_settings_change_only_for_a_client_of_uid_0_or_the_services_own_uid)
{
    struct row {
        const char* name;
        std::optional<ipc_rpc::impl_linux::peer_credentials> peer;
        bool changes;
    };
    // A uid that is neither 0 nor the one this test (the "service") runs as.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    // When the test runs as root the first two rows are the same case. The other uid is 65534, or
    // 65533 if the test itself runs as 65534, so the third row stays a stranger.
    const row rows[] = {
        {"the service's own uid", ipc_rpc::impl_linux::peer_credentials{1, ::geteuid(), 0}, true},
        {"uid 0", ipc_rpc::impl_linux::peer_credentials{1, 0, 0}, true},
        {"another user", ipc_rpc::impl_linux::peer_credentials{1, other, other}, false},
        {"no credentials", std::nullopt, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto connection = std::make_shared<recording_connection>();
        // Set before the system is built, so the row holds whether the credentials are looked up
        // at construction or at the write.
        connection->peer = r.peer;
        test_system system(*gds_service::notification_id_container::allocate(connection), settings_);
        // Taken per row, because a refused write is proved by the level being the same before and
        // after.
        const int def_before = level_of(gds_helper::log::channel::def);
        const int ipc_before = level_of(gds_helper::log::channel::ipc);
        const std::vector<std::byte> off = u32(6);
        const std::vector<std::byte> trace_on{std::byte{1}};
        const auto error_of = [](const std::expected<std::uint64_t, std::error_code>& written) {
            return written ? std::error_code() : written.error();
        };
        const std::error_code level = error_of(system.genicam_write_mem(level_register, off, 0, 0));
        const std::error_code ipc = error_of(system.genicam_write_mem(ipc_register, trace_on, 0, 0));
        if (r.changes) {
            EXPECT_FALSE(level);
            EXPECT_FALSE(ipc);
            EXPECT_EQ(level_of(gds_helper::log::channel::def), 6);
            EXPECT_EQ(level_of(gds_helper::log::channel::ipc), gds_helper::log::level::trace);
        } else {
            EXPECT_EQ(level, std::errc::permission_denied);
            EXPECT_EQ(ipc, std::errc::permission_denied);
            EXPECT_EQ(level_of(gds_helper::log::channel::def), def_before);
            EXPECT_EQ(level_of(gds_helper::log::channel::ipc), ipc_before);
        }
        // Reading needs no privilege.
        EXPECT_TRUE(system.genicam_read_mem(level_register, 4, 0, 0).has_value());
        // Puts the levels back for the next row. Otherwise the refused rows would start with the
        // default logger already at 6, and a write of 6 that slipped through would not show in the
        // level.
        for (const auto& [channel, before] : {std::pair{gds_helper::log::channel::def, def_before},
                                              std::pair{gds_helper::log::channel::ipc, ipc_before}})
            gds_helper::log::get_logger(channel)->set_level(static_cast<spdlog::level::level_enum>(before));
    }
}

TEST_F(system_document_test, tracing_switches_set_their_loggers_to_trace_or_off)
{
    struct row {
        const char* name;
        std::uint64_t address;
        int channel;
    };
    for (const row& r : {row{"ipc", ipc_register, gds_helper::log::channel::ipc},
                         row{"usb", usb_register, gds_helper::log::channel::usb}}) {
        SCOPED_TRACE(r.name);
        // Debug is the level next to trace, so the read below shows that the switch reports trace
        // itself and not just a talkative logger.
        gds_helper::log::get_logger(r.channel)->set_level(spdlog::level::debug);
        EXPECT_EQ(read(r.address, 1), std::vector<std::byte>{std::byte{0}}); // debug is not tracing

        EXPECT_FALSE(write(r.address, {std::byte{1}}));
        EXPECT_EQ(level_of(r.channel), 0);
        EXPECT_EQ(read(r.address, 1), std::vector<std::byte>{std::byte{1}});

        // Switching off sets the level to 6; it does not bring back the debug level from before.
        EXPECT_FALSE(write(r.address, {std::byte{0}}));
        EXPECT_EQ(level_of(r.channel), 6);
        EXPECT_EQ(read(r.address, 1), std::vector<std::byte>{std::byte{0}});

        EXPECT_FALSE(write(r.address, {std::byte{2}})); // any non-zero byte is on
        EXPECT_EQ(level_of(r.channel), 0);
    }
}

TEST_F(system_document_test, accesses_outside_a_register_are_refused_without_touching_it)
{
    using GenICam::errors::access_denied;
    using GenICam::errors::bad_alignment;
    using GenICam::errors::invalid_address;
    using GenICam::errors::invalid_parameter;
    struct row {
        const char* name;
        std::uint64_t address;
        std::uint64_t length;
        GenICam::error_value error;
    };
    // Three rules are told apart. An access that starts at a register must have exactly its
    // length, so 2 or 8 bytes of the 4-byte level are an invalid parameter. One that starts inside
    // a register is badly aligned. One that starts where nothing is mapped is an invalid address,
    // as at offset 5 or 11.
    const row rows[] = {
        {"two_bytes_of_the_level", level_register, 2, invalid_parameter},
        {"eight_bytes_of_the_level", level_register, 8, invalid_parameter},
        {"inside_the_level", level_register + 1, 1, bad_alignment},
        {"gap_after_ipc", ipc_register + 1, 1, invalid_address},
        {"gap_after_usb", usb_register + 3, 1, invalid_address},
        {"below_the_base", base - 4, 4, invalid_address},
        {"beyond_the_text", xml_address + system_->genicam_document().size(), 1, invalid_address},
        // A client's absurd length fails at once, with nothing allocated for it.
        {"absurd_length_of_a_register", ipc_register, std::uint64_t{1} << 62, invalid_parameter},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_error(r.address, r.length), genicam(r.error));
    }
    // The text is mapped but read-only, hence access denied and not an invalid address.
    EXPECT_EQ(write(xml_address, {std::byte{'x'}}), genicam(access_denied));
    // 16 MiB past the base lies beyond the end of the text, so writes follow the same address rule
    // as reads.
    EXPECT_EQ(write(base + 16 * 1024 * 1024, {std::byte{0}}), genicam(invalid_address));
    // The length must match for writes too: two bytes do not fit the one-byte switch, even though
    // the first alone would be valid.
    EXPECT_EQ(write(ipc_register, {std::byte{1}, std::byte{1}}), genicam(invalid_parameter));
}

TEST_F(system_document_test, text_is_readable_at_its_address_and_longer_reads_stop_at_its_end)
{
    const std::string text = system_->genicam_document();
    const auto as_text = [](const std::vector<std::byte>& bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    EXPECT_EQ(as_text(read(xml_address, text.size())), text);
    // Unlike a register, the text accepts a length that is too large and returns what there is, so
    // a client need not know the size beforehand.
    EXPECT_EQ(as_text(read(xml_address, text.size() + 100)), text);
    // The same length that is refused for the ipc register; here it is cut to the text's size.
    EXPECT_EQ(as_text(read(xml_address, std::uint64_t{1} << 62)), text);
    // A read may start anywhere in the text; the alignment rule of the level register does not
    // apply.
    EXPECT_EQ(as_text(read(xml_address + 10, 5)), text.substr(10, 5));
}

TEST_F(system_document_test, strings_carry_the_version_and_revision_of_the_record)
{
    const std::string text = system_->genicam_document();
    // Both values come from test_service_info. Changing them there means changing these strings
    // and the golden file as well.
    EXPECT_NE(text.find("<Value>9.8.7.6</Value>"), std::string::npos);
    EXPECT_NE(text.find("<Value>0123456789abcdef0123456789abcdef01234567</Value>"), std::string::npos);
}

} // namespace
