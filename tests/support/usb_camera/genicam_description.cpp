// Text of the camera's GenICam description and its zipped form.
#include "usb_camera/genicam_description.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>

#include "usb_camera/u3v_protocol.h"

namespace usb_camera {
namespace {

// Builds the GenICam XML text of an emulated camera from its options, and moves description files
// into and out of zip archives held in memory. make_genicam_xml joins literal XML with nodes from
// the small helpers below, which tie each feature name to a register address from the u3v
// constants. The zip functions work on byte buffers through libzip and hand back either a value or
// an error text. load_description_file is the disk entry point: it reads the bytes and passes them
// to unzip_description when they start like a zip archive. No state is kept between calls.
std::string int_reg(std::string_view name, uint64_t address, std::string_view access,
                    std::string_view extra = {})
{
    // `extra` lands between pPort and Sign because the GenICam schema fixes the order of child
    // elements. Cachable, the one element callers pass, belongs exactly there. It must bring its
    // own indentation and newline.
    return fmt::format(
        "  <IntReg Name=\"{}\">\n"
        "    <Address>0x{:X}</Address>\n    <Length>4</Length>\n    <AccessMode>{}</AccessMode>\n"
        "    <pPort>Device</pPort>\n{}    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n",
        name, address, access, extra);
}

// Writes a node that reads 64 bytes at `address` as text. The tooltip goes in without XML
// escaping, so callers must pass text free of markup characters.
std::string string_reg(std::string_view name, uint64_t address, std::string_view access,
                       std::string_view tooltip)
{
    return fmt::format(
        "  <StringReg Name=\"{}\" NameSpace=\"Standard\">\n    <ToolTip>{}</ToolTip>\n"
        "    <Address>0x{:X}</Address>\n    <Length>64</Length>\n    <AccessMode>{}</AccessMode>\n"
        "    <pPort>Device</pPort>\n  </StringReg>\n",
        name, tooltip, address, access);
}

// Writes two nodes: the Float that users see, with its limits and unit, and a 4-byte FloatReg that
// holds the value. The pair is linked by name, so "Gain" points to "GainReg" and no other node may
// take that name.
std::string float_feature(std::string_view name, uint64_t address, double min, double max,
                          std::string_view unit, std::string_view tooltip)
{
    return fmt::format(
        "  <Float Name=\"{0}\" NameSpace=\"Standard\">\n    <ToolTip>{5}</ToolTip>\n"
        "    <pValue>{0}Reg</pValue>\n    <Min>{2}</Min>\n    <Max>{3}</Max>\n    <Unit>{4}</Unit>\n"
        "  </Float>\n"
        "  <FloatReg Name=\"{0}Reg\">\n    <Address>0x{1:X}</Address>\n    <Length>4</Length>\n"
        "    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n    <Endianess>LittleEndian</Endianess>\n"
        "  </FloatReg>\n",
        name, address, min, max, unit, tooltip);
}

// Writes a Command and the integer register behind it. Executing the command makes the host write
// CommandValue, 1, to that register. The register is NoCache so that a host reads the device and
// not a remembered value.
std::string command(std::string_view name, uint64_t address, std::string_view tooltip)
{
    return fmt::format(
        "  <Command Name=\"{0}\" NameSpace=\"Standard\">\n    <ToolTip>{2}</ToolTip>\n"
        "    <ImposedAccessMode>WO</ImposedAccessMode>\n    <pValue>{0}Reg</pValue>\n"
        "    <CommandValue>1</CommandValue>\n  </Command>\n{3}",
        name, address, tooltip, int_reg(fmt::format("{}Reg", name), address, "RW", "    <Cachable>NoCache</Cachable>\n"));
}

} // namespace

// Works byte by byte, so a UTF-8 letter of two bytes becomes two underscores. An empty name still
// gives "z", which keeps the result valid for the schema.
std::string genicam_root_name(std::string_view name)
{
    // Plain range tests keep the result independent of the C locale, which std::isalpha would not.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    // An underscore or a digit is allowed later in the name but not first, so "_hidden" becomes
    // "z_hidden" and "3D-Cam" becomes "z3D_Cam".
    if (name.empty() || !letter(name.front())) {
        out += 'z';
    }
    for (char c : name) {
        out += letter(c) || digit(c) || c == '_' ? c : '_';
    }
    return out;
}

// Replaces each byte outside letters, digits, '-' and '_', so path separators and dots cannot
// reach the entry name. The hyphen survives here, unlike in genicam_root_name: "EMU-U3V-1" gives
// "EMU-U3V-1.xml".
std::string genicam_file_name(const camera_options& options)
{
    std::string name;
    for (char c : options.model_name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name + ".xml";
}

// Appends the document from top to bottom into one string. Nodes refer to each other by name
// through pFeature, pValue, pPort and pIsLocked, so renaming one means changing each reference to
// it. Within a node the order of the elements is fixed by the schema.
std::string make_genicam_xml(const camera_options& options)
{
    using namespace u3v;
    // The names are reduced to schema names first, which also removes characters such as '&', '<'
    // and quotes that would break the attributes. "3D Optics & Co. <Lab>" is written as
    // "z3D_Optics___Co___Lab_".
    std::string xml = fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"{}\" VendorName=\"{}\" ToolTip=\"Emulated USB3 Vision camera\"\n"
        "    StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\"\n"
        "    MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\"\n"
        "    ProductGuid=\"5B2E9D1C-4A7F-4C1E-9D3A-2F6B8E0C1A01\" VersionGuid=\"5B2E9D1C-4A7F-4C1E-9D3A-2F6B8E0C1A02\"\n"
        "    xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n"
        "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "    xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
        "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n",
        genicam_root_name(options.model_name), genicam_root_name(options.vendor_name));

    // Root is where a host starts to browse the features. Each category listed here is defined
    // further down, and a new category must be added in both places to be reachable.
    xml += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
           "    <pFeature>DeviceControl</pFeature>\n    <pFeature>ImageFormatControl</pFeature>\n"
           "    <pFeature>AcquisitionControl</pFeature>\n    <pFeature>AnalogControl</pFeature>\n"
           "    <pFeature>EventControl</pFeature>\n    <pFeature>TransportLayerControl</pFeature>\n"
           "  </Category>\n";

    xml += "  <Category Name=\"DeviceControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>DeviceVendorName</pFeature>\n    <pFeature>DeviceModelName</pFeature>\n"
           "    <pFeature>DeviceVersion</pFeature>\n    <pFeature>DeviceSerialNumber</pFeature>\n"
           "    <pFeature>DeviceUserID</pFeature>\n  </Category>\n";
    // These nodes carry only addresses, and the host reads the strings from the bootstrap
    // registers. The text of the names therefore never enters the XML here and needs no escaping.
    xml += string_reg("DeviceVendorName", abrm::manufacturer_name, "RO", "Name of the manufacturer.");
    xml += string_reg("DeviceModelName", abrm::model_name, "RO", "Model of the device.");
    xml += string_reg("DeviceVersion", abrm::device_version, "RO", "Version of the device.");
    xml += string_reg("DeviceSerialNumber", abrm::serial_number, "RO", "Serial number of the device.");
    // The user name is writable only when the options say the camera has one. The node itself is
    // present either way, so a host can still look it up.
    xml += string_reg("DeviceUserID", abrm::user_defined_name, options.user_name_available ? "RW" : "RO",
                      "User-programmable device identifier.");

    xml += "  <Category Name=\"ImageFormatControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>Width</pFeature>\n    <pFeature>Height</pFeature>\n"
           "    <pFeature>PixelFormat</pFeature>\n  </Category>\n";
    // Width runs from 16 in steps of 4, so 16, 20 and 24 are valid and 18 is not. While
    // TLParamsLocked is nonzero, pIsLocked makes the feature read-only to the host.
    xml += fmt::format(
        "  <Integer Name=\"Width\" NameSpace=\"Standard\">\n    <ToolTip>Width of the image in pixels.</ToolTip>\n"
        "    <pIsLocked>TLParamsLocked</pIsLocked>\n    <pValue>WidthReg</pValue>\n"
        "    <Min>16</Min>\n    <Max>{}</Max>\n    <Inc>4</Inc>\n  </Integer>\n",
        options.max_width);
    xml += int_reg("WidthReg", feature::width, "RW");
    // Height has no alignment rule: each line count from 1 to the maximum is valid.
    xml += fmt::format(
        "  <Integer Name=\"Height\" NameSpace=\"Standard\">\n    <ToolTip>Height of the image in pixels.</ToolTip>\n"
        "    <pIsLocked>TLParamsLocked</pIsLocked>\n    <pValue>HeightReg</pValue>\n"
        "    <Min>1</Min>\n    <Max>{}</Max>\n    <Inc>1</Inc>\n  </Integer>\n",
        options.max_height);
    xml += int_reg("HeightReg", feature::height, "RW");
    // The optional fourth entry is put in front of pValue, since the schema wants all EnumEntry
    // elements before the value. It brings its own line breaks, so leaving it out leaves no gap.
    xml += fmt::format(
        "  <Enumeration Name=\"PixelFormat\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Format of the pixels in the image.</ToolTip>\n    <pIsLocked>TLParamsLocked</pIsLocked>\n"
        "    <EnumEntry Name=\"Mono8\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n    </EnumEntry>\n"
        "    <EnumEntry Name=\"Mono16\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n    </EnumEntry>\n"
        "    <EnumEntry Name=\"BayerRG8\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n    </EnumEntry>\n"
        "{}    <pValue>PixelFormatReg</pValue>\n  </Enumeration>\n",
        pixel_format::mono8, pixel_format::mono16, pixel_format::bayer_rg8,
        // Only a camera that starts polarized lists the format, so every other
        // emulated camera stays a plain one for the service.
        options.pixel_format == pixel_format::polarized_mono8
            ? fmt::format("    <EnumEntry Name=\"PolarizedMono8\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n"
                          "    </EnumEntry>\n",
                          pixel_format::polarized_mono8)
            : std::string());
    xml += int_reg("PixelFormatReg", feature::pixel_format, "RW");

    xml += "  <Category Name=\"AcquisitionControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>AcquisitionMode</pFeature>\n    <pFeature>AcquisitionStart</pFeature>\n"
           "    <pFeature>AcquisitionStop</pFeature>\n    <pFeature>ExposureTime</pFeature>\n"
           "  </Category>\n";
    // The mode is locked together with the image format, so a host cannot switch between
    // continuous and single frame while TLParamsLocked is set.
    xml += fmt::format(
        "  <Enumeration Name=\"AcquisitionMode\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Number of frames to acquire.</ToolTip>\n    <pIsLocked>TLParamsLocked</pIsLocked>\n"
        "    <EnumEntry Name=\"Continuous\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n    </EnumEntry>\n"
        "    <EnumEntry Name=\"SingleFrame\" NameSpace=\"Standard\">\n      <Value>{}</Value>\n    </EnumEntry>\n"
        "    <pValue>AcquisitionModeReg</pValue>\n  </Enumeration>\n",
        acquisition_mode::continuous, acquisition_mode::single_frame);
    xml += int_reg("AcquisitionModeReg", feature::acquisition_mode, "RW");
    xml += command("AcquisitionStart", feature::acquisition_start, "Starts the acquisition.");
    xml += command("AcquisitionStop", feature::acquisition_stop, "Stops the acquisition.");
    // The limits are in the unit given next to them: 10 us up to 1000000 us, which is one second.
    // There is no pIsLocked here, so TLParamsLocked does not stop a change of exposure.
    xml += float_feature("ExposureTime", feature::exposure_time, 10, 1000000, "us", "Exposure time in microseconds.");

    xml += "  <Category Name=\"AnalogControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>Gain</pFeature>\n  </Category>\n";
    xml += float_feature("Gain", feature::gain, 0, 24, "dB", "Gain applied to the image.");

    xml += "  <Category Name=\"EventControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>EventSelector</pFeature>\n    <pFeature>EventNotification</pFeature>\n"
           "    <pFeature>EventExposureEnd</pFeature>\n    <pFeature>EventExposureEndTimestamp</pFeature>\n"
           "    <pFeature>EventExposureEndFrameID</pFeature>\n    <pFeature>TestEventGenerate</pFeature>\n"
           "  </Category>\n";
    // With a single event to select, the selector is a constant 0 and needs no register. pSelected
    // tells the host that EventNotification belongs to the selected event. A second event would
    // need a stored selector and a notification address that depends on it.
    xml += "  <Enumeration Name=\"EventSelector\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Event to configure.</ToolTip>\n"
           "    <EnumEntry Name=\"ExposureEnd\" NameSpace=\"Standard\">\n      <Value>0</Value>\n    </EnumEntry>\n"
           "    <Value>0</Value>\n    <pSelected>EventNotification</pSelected>\n  </Enumeration>\n";
    // Only bit 0 of the 4-byte register is the switch, hence MaskedIntReg: the host sees 0 or 1,
    // matching the Off and On entries, whatever the other bits hold.
    xml += fmt::format(
        "  <Enumeration Name=\"EventNotification\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Whether the selected event is sent to the host.</ToolTip>\n"
        "    <EnumEntry Name=\"Off\" NameSpace=\"Standard\">\n      <Value>0</Value>\n    </EnumEntry>\n"
        "    <EnumEntry Name=\"On\" NameSpace=\"Standard\">\n      <Value>1</Value>\n    </EnumEntry>\n"
        "    <pValue>EventNotificationReg</pValue>\n  </Enumeration>\n"
        "  <MaskedIntReg Name=\"EventNotificationReg\">\n    <Address>0x{:X}</Address>\n    <Length>4</Length>\n"
        "    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n    <Bit>0</Bit>\n"
        "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </MaskedIntReg>\n",
        feature::event_notification);
    // A consumer gets an event's data from its reserved field on (the bytes
    // after the 12-byte header): reserved at 0, event id at 2, the event's
    // timestamp at 4, and the camera's own data at 12 (the frame's block id
    // first). The features read it there, as real cameras' descriptions do.
    xml += fmt::format(
        "  <Integer Name=\"EventExposureEnd\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Event id of the ExposureEnd event.</ToolTip>\n    <ImposedAccessMode>RO</ImposedAccessMode>\n"
        "    <Value>{}</Value>\n  </Integer>\n"
        "  <Port Name=\"EventExposureEndData\">\n    <EventID>{:04X}</EventID>\n  </Port>\n"
        "  <IntReg Name=\"EventExposureEndFrameID\" NameSpace=\"Standard\">\n"
        "    <Address>0xC</Address>\n    <Length>8</Length>\n    <AccessMode>RO</AccessMode>\n"
        "    <pPort>EventExposureEndData</pPort>\n    <Cachable>NoCache</Cachable>\n"
        "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n"
        "  <IntReg Name=\"EventExposureEndTimestamp\" NameSpace=\"Standard\">\n"
        "    <Address>0x4</Address>\n    <Length>8</Length>\n    <AccessMode>RO</AccessMode>\n"
        "    <pPort>EventExposureEndData</pPort>\n    <Cachable>NoCache</Cachable>\n"
        "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n",
        event_id::exposure_end, event_id::exposure_end);
    // The test control register is given as an offset within the EIRM block, so the block's base
    // must be added. The feature addresses used elsewhere are passed as they are.
    xml += fmt::format(
        "  <Command Name=\"TestEventGenerate\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Asks the device for a test event.</ToolTip>\n    <ImposedAccessMode>WO</ImposedAccessMode>\n"
        "    <pValue>TestEventGenerateReg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n{}",
        int_reg("TestEventGenerateReg", layout::eirm_base + eirm::event_test_control, "RW",
                "    <Cachable>NoCache</Cachable>\n"));

    xml += "  <Category Name=\"TransportLayerControl\" NameSpace=\"Standard\">\n"
           "    <pFeature>PayloadSize</pFeature>\n    <pFeature>TLParamsLocked</pFeature>\n  </Category>\n";
    // The size follows from other settings, so the host may only read it. Its register is NoCache
    // because a size remembered from before a change of width or format would be wrong.
    xml += "  <Integer Name=\"PayloadSize\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Bytes of one image.</ToolTip>\n    <ImposedAccessMode>RO</ImposedAccessMode>\n"
           "    <pValue>PayloadSizeReg</pValue>\n  </Integer>\n";
    xml += int_reg("PayloadSizeReg", feature::payload_size, "RO", "    <Cachable>NoCache</Cachable>\n");
    // Width, Height, PixelFormat and AcquisitionMode name this node in pIsLocked. The value lives
    // in a writable register, so the host sets it to 1 to lock them and back to 0 to release them.
    // It is invisible because it serves the host's software, not its user.
    xml += "  <Integer Name=\"TLParamsLocked\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Locks the parameters that change the payload while streaming.</ToolTip>\n"
           "    <Visibility>Invisible</Visibility>\n    <pValue>TLParamsLockedReg</pValue>\n"
           "    <Min>0</Min>\n    <Max>1</Max>\n  </Integer>\n";
    xml += int_reg("TLParamsLockedReg", feature::tl_params_locked, "RW");

    // The target of each pPort that names Device. Only the event data nodes read from another
    // port.
    xml += "  <Port Name=\"Device\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Register access to the camera.</ToolTip>\n  </Port>\n";
    xml += "</RegisterDescription>\n";
    return xml;
}

// Packs `content` as one entry and returns the finished archive bytes, or libzip's message on
// failure. The entry name is not checked, so the caller chooses its extension.
std::expected<std::vector<uint8_t>, std::string> make_zip(std::string_view file_name, std::string_view content)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty in-memory source that libzip can write to; it receives the archive when zip_close
    // runs.
    zip_source_t* archive_source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (archive_source == nullptr) {
        return std::unexpected(std::string(zip_error_strerror(&error)));
    }
    // A successful open hands one reference to the archive, and zip_close gives it up. This extra
    // reference keeps the written buffer alive so that it can be read back afterwards; the
    // unique_ptr releases it on each return path.
    zip_source_keep(archive_source);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(archive_source, &zip_source_free);

    // ZIP_TRUNCATE starts a new archive, so the empty source is not parsed as an existing zip.
    zip_t* archive = zip_open_from_source(archive_source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return std::unexpected(std::string(zip_error_strerror(&error)));
    }
    // The last argument, 0, leaves the memory with the caller. libzip reads it only in zip_close,
    // so `content` must stay valid until then.
    zip_source_t* file = zip_source_buffer(archive, content.data(), content.size(), 0);
    // A string_view need not end in a null character, but libzip takes a C string.
    const std::string name(file_name);
    if (file == nullptr || zip_file_add(archive, name.c_str(), file, ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add takes over the source only when it succeeds, so after a failure it is still
        // ours to free.
        if (file != nullptr) {
            zip_source_free(file);
        }
        // The message belongs to the archive, so it is copied before zip_discard frees it.
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        return std::unexpected(message);
    }
    // Compression and writing happen here, so most errors show up only now. A failed close leaves
    // the archive allocated, which is why it still has to be discarded.
    if (zip_close(archive) < 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        return std::unexpected(message);
    }

    // The archive handle is gone by now, and the kept source holds the result. It has to be opened
    // before it can be read.
    zip_stat_t stat;
    if (zip_source_stat(archive_source, &stat) < 0 || zip_source_open(archive_source) < 0) {
        return std::unexpected(std::string("cannot read the archive back"));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
    const zip_int64_t read = zip_source_read(archive_source, bytes.data(), bytes.size());
    zip_source_close(archive_source);
    // A partial read counts as an error, so a caller never receives a truncated archive.
    if (read < 0 || static_cast<size_t>(read) != bytes.size()) {
        return std::unexpected(std::string("short read of the archive"));
    }
    return bytes;
}

namespace {

// Compares the last four bytes without regard to case, so "Inner_Name.XML" matches. Shorter names
// are turned away first, because the substr offset would wrap around.
bool has_xml_extension(std::string_view name)
{
    if (name.size() < 4) {
        return false;
    }
    std::string extension(name.substr(name.size() - 4));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F can be as plain char.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".xml";
}

} // namespace

// Finds the single .xml entry, checks its unpacked size, then reads it whole. Other entries are
// ignored. No .xml entry, or more than one, is an error, since there would be nothing to tell
// which one to serve.
std::expected<description_file, std::string> unzip_description(std::span<const uint8_t> archive_bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The bytes are not copied, so `archive_bytes` must stay valid during the call.
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (source == nullptr) {
        return std::unexpected(std::string(zip_error_strerror(&error)));
    }
    // ZIP_CHECKCONS adds consistency checks on the archive's directory, so a damaged file tends to
    // fail here and not in the middle of reading.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // A failed open does not take over the source, so it is freed here. After a successful
        // open the archive owns it.
        zip_source_free(source);
        return std::unexpected(fmt::format("not a zip archive: {}", zip_error_strerror(&error)));
    }
    // Discarding closes the archive without writing anything, which suits read-only use and covers
    // the early returns below.
    std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, &zip_discard);

    // An optional is needed because 0 is a valid entry index.
    std::optional<zip_uint64_t> found;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr && has_xml_extension(name)) {
            if (found) {
                return std::unexpected(std::string("the archive holds more than one .xml file"));
            }
            found = static_cast<zip_uint64_t>(i);
        }
    }
    if (!found) {
        return std::unexpected(std::string("the archive holds no .xml file"));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks in `valid` which fields it filled in, so the size may be used only when its bit
    // is set.
    if (zip_stat_index(archive, *found, 0, &stat) < 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::unexpected(std::string("cannot read the size of the description in the archive"));
    }
    // Tested before the buffer is allocated, so that a small archive claiming a huge entry cannot
    // demand that memory. Exactly 64 MiB, 67108864 bytes, is still accepted.
    if (stat.size > max_description_size) {
        return std::unexpected(fmt::format("the description in the archive is larger than {} bytes", max_description_size));
    }
    description_file file{zip_get_name(archive, *found, 0), std::string(static_cast<size_t>(stat.size), '\0')};
    zip_file_t* entry = zip_fopen_index(archive, *found, 0);
    if (entry == nullptr) {
        return std::unexpected(std::string(zip_strerror(archive)));
    }
    const zip_int64_t read = zip_fread(entry, file.xml.data(), file.xml.size());
    zip_fclose(entry);
    // The entry must deliver as many bytes as its directory record promised; anything else would
    // leave zero bytes at the end of the text.
    if (read < 0 || static_cast<uint64_t>(read) != file.xml.size()) {
        return std::unexpected(std::string("the description in the archive is damaged"));
    }
    return file;
}

// Decides by content and not by extension whether the file is an archive. Plain text is returned
// as read, without checking that it is XML. Errors carry the path so that a user can tell which
// file was refused.
std::expected<description_file, std::string> load_description_file(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload reports a missing file as a value and does not throw.
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), error.message()));
    }
    // Limits the file on disk, zipped or not. unzip_description applies the same limit again to
    // the unpacked size.
    if (size > max_description_size) {
        return std::unexpected(fmt::format("{} is larger than {} bytes", path.string(), max_description_size));
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    // Asking for the full size makes a file that shrank since the size query fail here, because a
    // short read sets the stream's fail state.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    }
    // These four bytes are the signature of a zip local file header, with which an archive that
    // has entries normally begins.
    if (bytes.starts_with("PK\x03\x04")) {
        auto file = unzip_description({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        if (!file) {
            return std::unexpected(fmt::format("{}: {}", path.string(), file.error()));
        }
        // The name in this result is that of the entry inside the archive, not that of the zip
        // file on disk.
        return file;
    }
    return description_file{path.filename().string(), std::move(bytes)};
}

} // namespace usb_camera
