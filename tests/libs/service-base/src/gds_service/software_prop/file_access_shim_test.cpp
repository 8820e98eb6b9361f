// Whole-file transfers over a camera's file-access features: the operations
// the camera sees for each sequence, failures, and sizes the camera reports.
#include "gds_service/software_prop/device_property_shims.h"

#include "gds_helper/logging_fixture.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// These addresses repeat the literals in camera_xml(). A register moved in one place must be moved
// in the other, or the camera takes the access for an unknown address.
constexpr std::uint64_t file_register = 0x0;
constexpr std::uint64_t operation_register = 0x4;
constexpr std::uint64_t execute_register = 0x8;
constexpr std::uint64_t status_register = 0xC;
constexpr std::uint64_t size_register = 0x10;
constexpr std::uint64_t length_register = 0x14;
constexpr std::uint64_t buffer_register = 0x100;
// Must equal the Length of FileAccessBuffer in camera_xml(). The 257 case in the read test is this
// value plus one.
constexpr std::size_t buffer_length = 256;

// The camera uses the raw selector values as indexes into these two arrays, so their order must
// follow the entry values in camera_xml(): "Write" sits at index 3 because its entry has the value
// 3.
const char* const file_names[] = {"DriverFile1", "DriverFile2"};
const char* const operation_names[] = {"Open", "Close", "Read", "Write", "Delete"};

std::string camera_xml()
{
    // FileSize is declared Signed so that a reported -1 reaches the shim as a negative number and
    // not as 4294967295. Status and size are NoCache because they change without the document
    // writing to them.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Files" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>FileSelector</pFeature></Category>
  <Enumeration Name="FileSelector"><EnumEntry Name="DriverFile1"><Value>0</Value></EnumEntry><EnumEntry Name="DriverFile2"><Value>1</Value></EnumEntry><pValue>FileReg</pValue></Enumeration>
  <IntReg Name="FileReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Enumeration Name="FileOperationSelector"><EnumEntry Name="Open"><Value>0</Value></EnumEntry><EnumEntry Name="Close"><Value>1</Value></EnumEntry><EnumEntry Name="Read"><Value>2</Value></EnumEntry><EnumEntry Name="Write"><Value>3</Value></EnumEntry><EnumEntry Name="Delete"><Value>4</Value></EnumEntry><pValue>OperationReg</pValue></Enumeration>
  <IntReg Name="OperationReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Command Name="FileOperationExecute"><pValue>ExecuteReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="ExecuteReg"><Address>0x8</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Enumeration Name="FileOperationStatus"><EnumEntry Name="Success"><Value>0</Value></EnumEntry><EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>StatusReg</pValue></Enumeration>
  <IntReg Name="StatusReg"><Address>0xC</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="FileSize"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="FileAccessLength"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Register Name="FileAccessBuffer"><Address>0x100</Address><Length>256</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></Register>
  <Port Name="Device"/>
</RegisterDescription>
)";
}

// A camera that keeps files and records each executed operation.
class file_camera final : public GenICam::IDevicePort {
public:
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        // Clearing first means that an address the camera does not know, or the part of a request
        // past the register's four bytes, reads as zero.
        std::memset(destination.data(), 0, destination.size());
        if (address == buffer_register) {
            std::memcpy(destination.data(), buffer_.data(), std::min(destination.size(), buffer_.size()));
        } else {
            // The status is worked out at each read from the operation selected now, not from the
            // last one executed. With `failing_` set to "Write" it reads 1 while Write is selected
            // and 0 again once Close is selected. `reported_size_`, when set, takes the place of
            // the file's real size.
            std::int32_t value = 0;
            if (address == file_register)
                value = static_cast<std::int32_t>(file_);
            else if (address == operation_register)
                value = static_cast<std::int32_t>(operation_);
            else if (address == status_register)
                value = failing_ == operation_names[operation_] ? 1 : 0;
            else if (address == size_register)
                value = reported_size_ ? *reported_size_ : static_cast<std::int32_t>(files[file_names[file_]].size());
            else if (address == length_register)
                value = static_cast<std::int32_t>(length_);
            std::memcpy(destination.data(), &value, std::min<std::size_t>(4, destination.size()));
        }
        return destination.size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        std::uint32_t value = 0;
        // Decoded for each write, though the buffer branch ignores it. A source shorter than four
        // bytes leaves the upper bytes zero.
        std::memcpy(&value, source.data(), std::min<std::size_t>(4, source.size()));
        if (address == buffer_register)
            std::memcpy(buffer_.data(), source.data(), std::min(source.size(), buffer_.size()));
        else if (address == file_register)
            file_ = value;
        else if (address == operation_register)
            operation_ = value;
        else if (address == length_register)
            length_ = value;
        else if (address == execute_register)
            execute();
        // The port access itself succeeds in every case, so a failed operation shows up through
        // the status register alone.
        return {};
    }

    // Runs on any write to the execute register and takes the file, operation and length from the
    // registers as they stand, so these must be written beforehand.
    void execute()
    {
        const std::string operation = operation_names[operation_];
        // Looking up a file that does not exist yet creates it empty, so the first Write to a name
        // needs no setup.
        auto& file = files[file_names[file_]];
        // Write replaces the whole file with the first `length_` bytes of the buffer, which
        // therefore must not exceed 256. Read ignores `length_` and leaves buffer bytes past the
        // file's end as they were. `failing_` is not consulted here: an operation marked as
        // failing still changes the file and is still recorded.
        if (operation == "Write")
            file.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
        else if (operation == "Read")
            std::memcpy(buffer_.data(), file.data(), std::min(file.size(), buffer_.size()));
        else if (operation == "Delete")
            file.clear();
        // Yields entries such as "Open:DriverFile2", "Write(3)" and "Close". The length lets the
        // tests check what the shim put in the length register, and the file name which file was
        // selected.
        operations.push_back(operation + (operation == "Write" || operation == "Read"
                                              ? "(" + std::to_string(length_) + ")"
                                              : operation == "Open" ? std::string(":") + file_names[file_] : ""));
    }

    std::map<std::string, std::vector<std::byte>> files;
    std::vector<std::string> operations;
    // Name of the operation whose status reads as Failure. Left empty, it matches no operation.
    std::string failing_;
    std::optional<std::int32_t> reported_size_;

private:
    std::uint32_t file_ = 0;
    std::uint32_t operation_ = 0;
    std::uint32_t length_ = 0;
    std::array<std::byte, buffer_length> buffer_{};
};

class file_access_shim_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_ = set_up_quiet_logging(4);
        document_ = GenICam::create_genicam_doc(camera_xml(), 0);
        ASSERT_NE(document_, nullptr);
        // The port is bound before the shim is created, so the document's registers already reach
        // the camera when the shim is first used. bind() returns an error code, which counts as
        // false on success.
        auto* port = dynamic_cast<GenICam::IPort*>(document_->find_node("Device", GenICam::interface_kind::IPort));
        ASSERT_NE(port, nullptr);
        ASSERT_FALSE(port->bind(&camera_, 0));
        shim_ = gds_service::file_access_shim::create(*document_);
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use
        // `shim_` without checking it again.
        ASSERT_TRUE(shim_.has_value());
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    // Members are destroyed in reverse order: the shim goes before the document it was created
    // from, and the document before the camera its port is bound to. Keep this order.
    file_camera camera_;
    std::unique_ptr<GenICam::IGenICamDoc> document_;
    std::optional<gds_service::file_access_shim> shim_;
};

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    // std::byte has no implicit conversion from int, hence the cast for each value. Values are
    // meant to be 0 to 255.
    for (int value : values)
        out.push_back(static_cast<std::byte>(value));
    return out;
}

TEST_F(file_access_shim_test, write_sequences)
{
    const auto data = bytes({1, 2, 3});
    // The three bytes fit the 256-byte buffer, so a single Write carries them. The camera's log
    // then shows the exact order: open, write with length 3, close.
    ASSERT_FALSE(shim_->write_file("DriverFile2", data.data(), data.size()));
    EXPECT_EQ(camera_.files["DriverFile2"], data);
    EXPECT_EQ(camera_.operations, (std::vector<std::string>{"Open:DriverFile2", "Write(3)", "Close"}));

    // An empty block deletes the file, then writes nothing.
    camera_.operations.clear();
    // DriverFile2 still holds the three bytes from the step above, so finding it empty afterwards
    // shows that the content was really removed.
    ASSERT_FALSE(shim_->write_file("DriverFile2", data.data(), 0));
    EXPECT_TRUE(camera_.files["DriverFile2"].empty());
    EXPECT_EQ(camera_.operations, (std::vector<std::string>{"Open:DriverFile2", "Delete", "Write(0)", "Close"}));

    // A failed write is reported as a generic error and the file is still closed.
    camera_.operations.clear();
    camera_.failing_ = "Write";
    // The camera's port reports no error here, so the error comes from the status register reading
    // Failure after the Write.
    EXPECT_EQ(shim_->write_file("DriverFile1", data.data(), data.size()),
              GenICam::make_error_code(GenICam::errors::generic_error));
    EXPECT_EQ(camera_.operations, (std::vector<std::string>{"Open:DriverFile1", "Write(3)", "Close"}));

    // An unknown file sends nothing.
    camera_.operations.clear();
    // "UserSetFile" has no entry in FileSelector, so the name is rejected before Open. `failing_`
    // is still "Write" at this point but plays no part, as no operation is executed.
    EXPECT_EQ(shim_->write_file("UserSetFile", data.data(), data.size()),
              GenICam::make_error_code(GenICam::errors::no_enum_entry));
    EXPECT_TRUE(camera_.operations.empty());
}

TEST_F(file_access_shim_test, read_sequences_and_the_sizes_a_camera_reports)
{
    // The content is put straight into the camera's map, so the read is tested without relying on
    // write_file(). FileSize then reports 5, and "Read(5)" shows that the shim wrote this size to
    // the length register.
    camera_.files["DriverFile1"] = bytes({9, 8, 7, 6, 5});
    auto content = shim_->read_file("DriverFile1");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, bytes({9, 8, 7, 6, 5}));
    EXPECT_EQ(camera_.operations, (std::vector<std::string>{"Open:DriverFile1", "Read(5)", "Close"}));

    struct case_row {
        std::int32_t reported;
        bool empty_success;
    };
    // 0 reads as empty without a Read; negative or beyond the buffer is refused
    // before anything is allocated or read.
    for (const case_row row : {case_row{0, true}, case_row{-1, false}, case_row{257, false}}) {
        // Adds the reported size to any failure message, which tells the three rows apart.
        SCOPED_TRACE(row.reported);
        camera_.operations.clear();
        camera_.reported_size_ = row.reported;
        auto result = shim_->read_file("DriverFile1");
        EXPECT_EQ(result.has_value(), row.empty_success);
        if (result) {
            EXPECT_TRUE(result->empty());
        }
        // Expected for all three rows: even when the size is refused, the file that was opened is
        // closed again, and no Read comes between.
        EXPECT_EQ(camera_.operations, (std::vector<std::string>{"Open:DriverFile1", "Close"}));
    }
}

TEST(file_access_shim_create_test, a_camera_without_file_access_has_no_shim)
{
    auto document = GenICam::create_genicam_doc(
        R"(<?xml version="1.0"?><RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1"><Category Name="Root"/><Port Name="Device"/></RegisterDescription>)",
        0);
    // Checked first so that a description that fails to parse is not mistaken for one without file
    // access. No port is bound in this test, so the answer comes from the document's nodes alone.
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(gds_service::file_access_shim::create(*document).has_value());
}

} // namespace
