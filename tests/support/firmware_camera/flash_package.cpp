// The manifest of a single-image flash package and its archive.
#include "firmware_camera/flash_package.h"

#include "firmware_camera/package_builder.h"

#include <fmt/format.h>

namespace firmware_camera {

// Builds the manifest text first and then zips it together with the image, so that an uploader can
// find both the data and the registers it needs. Each product ID gets its own device entry with an
// identical upload group, and all entries refer to the one flash port described from the layout.
// Version and description are inserted without XML escaping, so they must not contain quotes,
// ampersands or angle brackets.
std::vector<std::uint8_t> flash_package(const std::vector<std::uint8_t>& image, const flash_package_options& options)
{
    std::string device_types;
    for (const std::uint32_t product : options.product_ids)
        device_types += fmt::format(R"(
             <DeviceType ProductID="{}" Description="{}">
               <UploadGroup Name="Main" Version="{}" Destination="flash">
                 <Upload File="main.bin" Offset="{:#x}"/></UploadGroup></DeviceType>)",
                                    product, options.description, options.version, options.image_offset);
    const flash_model::flash_layout& l = options.layout;
    const std::string manifest = fmt::format(
        R"(<FirmwarePackage FirmwareVersion="{}"><DeviceTypes>{}</DeviceTypes>
           <DevicePorts>
             <DevicePort Type="Flash" Name="flash"><PortConfiguration BaseAddress="{:#x}" Length="{:#x}"
               BlockSize="{:#x}" UnlockAddress="{:#x}" UnlockCode="{:#x}" EraseAddress="{:#x}"
               Crc32StartAddress="{:#x}" Crc32LengthAddress="{:#x}" Crc32ResultAddress="{:#x}"/></DevicePort>
           </DevicePorts></FirmwarePackage>)",
        options.version, device_types, l.base_address, l.size, l.block_size, l.unlock_address, l.unlock_code,
        l.erase_address, l.crc32_start_address, l.crc32_length_address, l.crc32_result_address);
    // The member name has to match the File attribute in the manifest, which is how the upload
    // entry refers to the image.
    return make_package(archive_format::zip, {text_member("manifest.xml", manifest), {"main.bin", image, false}});
}

} // namespace firmware_camera
