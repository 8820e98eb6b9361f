// A 2448x2048 polarization camera of the tests' own: its description (image
// format with PolarizedMono8, payload, offsets, user sets and a file store
// kept in plain memory), and the same camera held in memory with writes it
// can be told to refuse. The description takes the register addresses, so
// the emulated USB camera can serve it over its own feature registers.
#pragma once

#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace software_prop_test {

// Builds the text of a GenICam description from a register layout and a set of options, and backs
// it with a byte array that answers the device's reads and writes. The layout gives addresses to
// both sides, so text and memory agree when the string handed to polarization_camera was built
// from memory_registers. That string is kept by the constructor and goes to the base class when
// init_genicam_url_info_list runs. Device traffic then comes through read and write, while tests
// reach the same bytes directly with get, set, bytes and put; one mutex covers both paths.
inline constexpr std::uint32_t polarized_mono8 = 0x8108000A;
inline constexpr std::uint32_t polarized_mono12p = 0x810C000B;
inline constexpr std::uint32_t polarized_bayer_bg8 = 0x8108000D;
inline constexpr std::uint32_t sensor_width = 2448;
inline constexpr std::uint32_t sensor_height = 2048;

/// Where the camera keeps each feature. Everything from `scratch` on is plain
/// memory: offsets, user sets and the file store.
struct polarization_registers {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t pixel_format;
    std::uint64_t payload_size;
    std::uint64_t tl_params_locked;
    // Base of a block of 0x300 bytes. The helpers below add fixed offsets to it, so moving the
    // block means changing this one value, provided the whole block is free at the new place.
    std::uint64_t scratch;

    std::uint64_t offset_x() const { return scratch + 0x00; }
    std::uint64_t offset_y() const { return scratch + 0x04; }
    std::uint64_t user_set_selector() const { return scratch + 0x20; }
    std::uint64_t user_set_load() const { return scratch + 0x24; }
    std::uint64_t user_set_save() const { return scratch + 0x28; }
    std::uint64_t user_set_default() const { return scratch + 0x2C; }
    std::uint64_t file_selector() const { return scratch + 0x40; }
    std::uint64_t file_operation() const { return scratch + 0x44; }
    std::uint64_t file_execute() const { return scratch + 0x48; }
    /// 0 Success, 1 Failure: what every file operation reports.
    std::uint64_t file_status() const { return scratch + 0x4C; }
    /// FileSize and FileAccessLength of file `index` (one register: the
    /// length written is the size the file then has).
    std::uint64_t file_size(unsigned index) const { return scratch + 0x50 + 4 * index; }
    // The two file sizes take 0x50 and 0x54, so this register sits directly behind them; a third
    // file would land on it.
    std::uint64_t file_offset() const { return scratch + 0x58; }
    // The step of 0x100 has to equal the pIndex offset of 256 in the description, or a client and
    // a test would look for the second file in different places.
    std::uint64_t file_buffer(unsigned index) const { return scratch + 0x100 + 0x100 * index; }
    // First address past the second file buffer, which starts at 0x200. With scratch at 0x100 this
    // is 0x400, the size of the in-memory camera.
    std::uint64_t end() const { return scratch + 0x300; }
};

/// The registers of the camera held in memory.
inline constexpr polarization_registers memory_registers{0x00, 0x04, 0x08, 0x0C, 0x10, 0x100};

// Switching off user sets or file access removes both the category's link in Root and its nodes.
// The addresses stay reserved in the layout either way.
struct polarization_options {
    bool offers_mono12p = false;
    bool offers_bayer_bg8 = false;
    bool user_sets = true;
    bool file_access = true;
};

// Nodes refer to one another by name, so each register name passed to int_reg must match the
// pValue, pVariable or pIndex text that uses it. The nodes of an optional group are added under
// the same flag as its link in Root.
inline std::string polarization_camera_xml(const polarization_registers& at, const polarization_options& options = {})
{
    // `extra` lands between Address and Length and carries the pIndex of registers that depend on
    // the file selector. NoCache matters because set() changes the memory without any write a
    // client could notice.
    const auto int_reg = [](std::string_view name, std::uint64_t address, std::string_view access,
                            std::string_view extra = {}) {
        return fmt::format("  <IntReg Name=\"{}\"><Address>0x{:X}</Address>{}<Length>4</Length><AccessMode>{}</"
                           "AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
                           "<Endianess>LittleEndian</Endianess></IntReg>\n",
                           name, address, extra, access);
    };
    // Root may name just those categories that the text goes on to define, so the optional links
    // use the same flags as the blocks further down.
    std::string root = "<pFeature>ImageFormatControl</pFeature><pFeature>TransportLayerControl</pFeature>";
    if (options.user_sets)
        root += "<pFeature>UserSetControl</pFeature>";
    if (options.file_access)
        root += "<pFeature>FileAccessControl</pFeature>";
    // This raw string is a format string: its placeholders take the Root links, both size limits,
    // the PolarizedMono8 value and the optional entries, in that order. The offset limits are
    // literals that follow from sensor size minus smallest image, 2448 - 16 = 2432 and 2048 - 2 =
    // 2046, and must be changed along with the sensor constants.
    std::string xml = fmt::format(
        R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Polar" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">{}</Category>
  <Category Name="ImageFormatControl" NameSpace="Standard"><pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>OffsetX</pFeature><pFeature>OffsetY</pFeature><pFeature>PixelFormat</pFeature></Category>
  <Category Name="TransportLayerControl" NameSpace="Standard"><pFeature>PayloadSize</pFeature><pFeature>TLParamsLocked</pFeature></Category>
  <Integer Name="Width" NameSpace="Standard"><pValue>WidthReg</pValue><Min>16</Min><Max>{}</Max><Inc>8</Inc></Integer>
  <Integer Name="Height" NameSpace="Standard"><pValue>HeightReg</pValue><Min>2</Min><Max>{}</Max><Inc>2</Inc></Integer>
  <Integer Name="OffsetX" NameSpace="Standard"><pValue>OffsetXReg</pValue><Min>0</Min><Max>2432</Max><Inc>8</Inc></Integer>
  <Integer Name="OffsetY" NameSpace="Standard"><pValue>OffsetYReg</pValue><Min>0</Min><Max>2046</Max><Inc>2</Inc></Integer>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <EnumEntry Name="PolarizedMono8"><Value>{}</Value></EnumEntry>
{}    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <Integer Name="PayloadSize" NameSpace="Standard"><pValue>PayloadSizeReg</pValue></Integer>
  <Integer Name="TLParamsLocked" NameSpace="Standard"><pValue>TLParamsLockedReg</pValue><Min>0</Min><Max>1</Max></Integer>
  <IntSwissKnife Name="CalcImagePayloadSize"><pVariable Name="W">Width</pVariable><pVariable Name="H">Height</pVariable><Formula>W * H</Formula></IntSwissKnife>
)",
        root, sensor_width, sensor_height, polarized_mono8,
        (options.offers_mono12p
             ? fmt::format("    <EnumEntry Name=\"PolarizedMono12p\"><Value>{}</Value></EnumEntry>\n", polarized_mono12p)
             : std::string()) +
            (options.offers_bayer_bg8 ? fmt::format("    <EnumEntry Name=\"PolarizedBayerBG8\"><Value>{}</Value></"
                                                    "EnumEntry>\n",
                                                    polarized_bayer_bg8)
                                      : std::string()));
    xml += int_reg("WidthReg", at.width, "RW");
    xml += int_reg("HeightReg", at.height, "RW");
    xml += int_reg("OffsetXReg", at.offset_x(), "RW");
    xml += int_reg("OffsetYReg", at.offset_y(), "RW");
    xml += int_reg("PixelFormatReg", at.pixel_format, "RW");
    // Read-only for clients of the description; the in-memory camera's write() does not look at
    // access modes. Nor does that camera recompute the value when the size or the format changes.
    xml += int_reg("PayloadSizeReg", at.payload_size, "RO");
    xml += int_reg("TLParamsLockedReg", at.tl_params_locked, "RW");
    if (options.user_sets) {
        // Appended as it is, not run through fmt. The commands write 1 to their registers, which
        // the in-memory camera just stores: no user set is loaded or saved there.
        // IsFactoryDefaultSelected turns 1 when the selector holds 0.
        xml += R"(  <Category Name="UserSetControl" NameSpace="Standard"><pFeature>UserSetSelector</pFeature><pFeature>UserSetLoad</pFeature><pFeature>UserSetSave</pFeature><pFeature>UserSetDefault</pFeature><pFeature>IsFactoryDefaultSelected</pFeature></Category>
  <Enumeration Name="UserSetSelector" NameSpace="Standard"><EnumEntry Name="Default"><Value>0</Value></EnumEntry><EnumEntry Name="UserSet1"><Value>1</Value></EnumEntry><EnumEntry Name="UserSet2"><Value>2</Value></EnumEntry><EnumEntry Name="UserSet3"><Value>3</Value></EnumEntry><pValue>UserSetSelectorRegister</pValue></Enumeration>
  <Command Name="UserSetLoad" NameSpace="Standard"><pValue>UserSetLoadReg</pValue><CommandValue>1</CommandValue></Command>
  <Command Name="UserSetSave" NameSpace="Standard"><pValue>UserSetSaveReg</pValue><CommandValue>1</CommandValue></Command>
  <Enumeration Name="UserSetDefault" NameSpace="Standard"><EnumEntry Name="Default"><Value>0</Value></EnumEntry><EnumEntry Name="UserSet1"><Value>1</Value></EnumEntry><EnumEntry Name="UserSet2"><Value>2</Value></EnumEntry><pValue>UserSetDefaultReg</pValue></Enumeration>
  <IntSwissKnife Name="IsFactoryDefaultSelected"><pVariable Name="SEL">UserSetSelectorRegister</pVariable><Formula>SEL = 0</Formula></IntSwissKnife>
)";
        xml += int_reg("UserSetSelectorRegister", at.user_set_selector(), "RW");
        xml += int_reg("UserSetLoadReg", at.user_set_load(), "RW");
        xml += int_reg("UserSetSaveReg", at.user_set_save(), "RW");
        xml += int_reg("UserSetDefaultReg", at.user_set_default(), "RW");
    }
    if (options.file_access) {
        // The text stops inside the opened Register element, because the buffer's address has to
        // be formatted in by the next statement.
        xml += R"(  <Category Name="FileAccessControl" NameSpace="Standard"><pFeature>FileSelector</pFeature><pFeature>FileOperationSelector</pFeature><pFeature>FileOperationExecute</pFeature><pFeature>FileOperationStatus</pFeature><pFeature>FileSize</pFeature><pFeature>FileAccessOffset</pFeature><pFeature>FileAccessLength</pFeature><pFeature>FileAccessBuffer</pFeature></Category>
  <Enumeration Name="FileSelector" NameSpace="Standard"><EnumEntry Name="DriverFile1"><Value>0</Value></EnumEntry><EnumEntry Name="DriverFile2"><Value>1</Value></EnumEntry><pValue>FileSelectorReg</pValue></Enumeration>
  <Enumeration Name="FileOperationSelector" NameSpace="Standard"><EnumEntry Name="Open"><Value>0</Value></EnumEntry><EnumEntry Name="Close"><Value>1</Value></EnumEntry><EnumEntry Name="Read"><Value>2</Value></EnumEntry><EnumEntry Name="Write"><Value>3</Value></EnumEntry><EnumEntry Name="Delete"><Value>4</Value></EnumEntry><pValue>FileOperationReg</pValue></Enumeration>
  <Command Name="FileOperationExecute" NameSpace="Standard"><pValue>FileExecuteReg</pValue><CommandValue>1</CommandValue></Command>
  <Enumeration Name="FileOperationStatus" NameSpace="Standard"><EnumEntry Name="Success"><Value>0</Value></EnumEntry><EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>FileStatusReg</pValue></Enumeration>
  <Integer Name="FileAccessOffset" NameSpace="Standard"><pValue>FileOffsetReg</pValue></Integer>
  <Register Name="FileAccessBuffer" NameSpace="Standard">)";
        // The address is the first buffer plus 256 times the selector. In memory_registers
        // DriverFile1 (0) gives 0x200 and DriverFile2 (1) gives 0x300, the same as file_buffer(0)
        // and file_buffer(1).
        xml += fmt::format("<Address>0x{:X}</Address><pIndex Offset=\"256\">FileSelectorReg</pIndex><Length>256</"
                           "Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></"
                           "Register>\n",
                           at.file_buffer(0));
        xml += int_reg("FileSelectorReg", at.file_selector(), "RW");
        xml += int_reg("FileOperationReg", at.file_operation(), "RW");
        xml += int_reg("FileExecuteReg", at.file_execute(), "RW");
        // The in-memory camera starts with 0 here and does not change it on a file operation, so
        // it reports Success until a test puts 1 there.
        xml += int_reg("FileStatusReg", at.file_status(), "RO");
        xml += int_reg("FileOffsetReg", at.file_offset(), "RW");
        // FileSize and FileAccessLength get the same base address and the same step of 4, which
        // makes them two views of one register per file: 0x150 and 0x154 in memory_registers.
        xml += int_reg("FileSize", at.file_size(0), "RO", "<pIndex Offset=\"4\">FileSelectorReg</pIndex>");
        xml += int_reg("FileAccessLength", at.file_size(0), "RW", "<pIndex Offset=\"4\">FileSelectorReg</pIndex>");
    }
    xml += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return xml;
}

/// The camera held in memory: plain registers, starting 2448x2048
/// PolarizedMono8 with 32 bytes of chunk data in its payload. Writes to a
/// refused address fail as a camera's refusal does.
class polarization_camera final : public gds_service::device_with_software_props_base {
public:
    // The base is constructed before xml_ and memory_ exist, so the registers are filled in the
    // body. set() does that without logging, which leaves writes() empty for a new camera. The
    // starting payload is 2448 * 2048 + 32 = 5013536. Should creating the property block fail,
    // value() throws.
    explicit polarization_camera(std::string xml,
                                 const gds_service::software_prop::software_prop_factories& factories =
                                     gds_service::software_prop::default_software_prop_factories())
        : device_with_software_props_base("polarization camera",
                                          gds_service::device_property_block::create("orv-test", "polar").value(),
                                          factories),
          xml_(std::move(xml))
    {
        set(memory_registers.width, sensor_width);
        set(memory_registers.height, sensor_height);
        set(memory_registers.pixel_format, polarized_mono8);
        set(memory_registers.payload_size, sensor_width * sensor_height + 32);
    }
    // The thread is stopped here because this class's overrides and memory are already gone when
    // the base destructor runs, and a thread still running could call into them.
    ~polarization_camera() override { stop_notify_thread(); }

    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|polarization camera|"; }

    // For tests, past the device interface and without a range check: the address must leave 4
    // bytes inside the memory, so 0x3FC is the highest. The bytes are taken in host order, which
    // matches the description's LittleEndian on a little-endian host.
    std::uint32_t get(std::uint64_t address)
    {
        std::uint32_t value = 0;
        std::lock_guard lock(memory_mutex_);
        std::memcpy(&value, memory_.data() + address, 4);
        return value;
    }
    // Changes a register behind the clients' backs: refusals do not apply, nothing is logged, and
    // the value is not held to the description's limits. The address range is that of get().
    void set(std::uint64_t address, std::uint32_t value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + address, &value, 4);
    }
    // Returns a copy, so it stays as it was when the camera is written later. address + length
    // must not pass the end of the memory.
    std::vector<std::byte> bytes(std::uint64_t address, std::size_t length)
    {
        std::lock_guard lock(memory_mutex_);
        return {memory_.begin() + static_cast<std::ptrdiff_t>(address),
                memory_.begin() + static_cast<std::ptrdiff_t>(address + length)};
    }
    // Overwrites in place and does not grow the memory, so the data must fit between the address
    // and the end.
    void put(std::uint64_t address, const std::vector<std::byte>& data)
    {
        std::lock_guard lock(memory_mutex_);
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    }
    // Matches the start address of a write exactly; a longer write that begins lower and runs
    // across this address is still accepted. Reads and set() are unaffected, and a refusal lasts
    // as long as the camera.
    void refuse_writes_to(std::uint64_t address)
    {
        std::lock_guard lock(memory_mutex_);
        refused_.insert(address);
    }
    /// Each write the camera accepted, in order: {address, first 4 bytes}.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes()
    {
        std::lock_guard lock(memory_mutex_);
        return writes_;
    }

    expected<std::uint64_t> read(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t,
                                 std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        // The address is compared first so that the subtraction cannot wrap, and subtracting
        // avoids an overflow in address + size. Reading 4 bytes at 0x3FE fails, since 4 is more
        // than the 2 bytes left.
        if (address > memory_.size() || buffer.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(buffer.data(), memory_.data() + address, buffer.size());
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t address, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        if (address > memory_.size() || data.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        // Tested before the copy, so a refused write changes neither the memory nor the log.
        if (refused_.contains(address))
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        std::memcpy(memory_.data() + address, data.data(), data.size());
        std::uint32_t first = 0;
        // Writes shorter than 4 bytes leave the rest of `first` zero; longer ones are logged by
        // their first 4 bytes alone.
        std::memcpy(&first, data.data(), std::min<std::size_t>(4, data.size()));
        writes_.emplace_back(address, first);
        return data.size();
    }

protected:
    // Accepts every mode and keeps no record of it.
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    std::error_code init_genicam_url_info_list() override
    {
        const auto* data = reinterpret_cast<const std::byte*>(xml_.data());
        // The first error ends the loop and is returned. With `forms` at 0 the result is success
        // with no document assembled.
        for (int form = 0; form < forms; ++form)
            if (const std::error_code error = assemble_device_document({data, data + xml_.size()}, {1, 1, 1, 0, 0}))
                return error;
        return {};
    }

public:
    /// The documents the camera lists, each the same description (as a
    /// camera lists its plain and its zipped file); set before use.
    int forms = 1;

private:
    std::string xml_;
    // Guards the three members below. It is not recursive, so a method that holds it must not call
    // another one that locks, such as get() from within write().
    std::mutex memory_mutex_;
    // Zero-filled, so a new camera has offsets of 0, the Default user set selected, empty files
    // and the status Success.
    std::vector<std::byte> memory_ = std::vector<std::byte>(memory_registers.end());
    std::set<std::uint64_t> refused_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes_;
};

} // namespace software_prop_test
