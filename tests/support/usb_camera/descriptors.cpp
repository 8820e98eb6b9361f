// Builds the descriptor bytes of the emulated camera from its options, in the
// layout the USB 3.x and USB3 Vision standards give.
#include "usb_camera/descriptors.h"

#include <fmt/format.h>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

constexpr uint8_t descriptor_endpoint = 5;
constexpr uint8_t descriptor_bos = 0x0F;
constexpr uint8_t descriptor_device_capability = 0x10;
constexpr uint8_t descriptor_iad = 0x0B;
constexpr uint8_t descriptor_ss_endpoint_companion = 0x30;
constexpr uint8_t bulk = 0x02;
constexpr uint8_t interrupt = 0x03;

// GenCP and USB3 Vision versions as the device info descriptor and the
// version registers carry them: major in the upper, minor in the lower half.
constexpr uint32_t gencp_version = 0x0001'0000;
constexpr uint32_t u3v_version = 0x0001'0000;

// The speeds the camera runs at, told twice (device info descriptor and BOS
// SuperSpeed capability, which share the bit layout: 1 full, 2 high, 3
// SuperSpeed): it also runs at high speed but offers all of its functions
// only at SuperSpeed.
constexpr uint8_t speed_high = 2;
constexpr uint8_t speed_super = 3;
constexpr uint16_t supported_speeds = (1u << speed_high) | (1u << speed_super);
constexpr uint8_t lowest_fully_functional_speed = speed_super;

void add_endpoint(wire::appender& out, uint8_t address, uint8_t attributes, uint16_t max_packet,
                  uint8_t interval, uint8_t max_burst)
{
    out.u8(7).u8(descriptor_endpoint).u8(address).u8(attributes).u16(max_packet).u8(interval);
    out.u8(6).u8(descriptor_ss_endpoint_companion).u8(max_burst).u8(0).u16(0);
}

void add_interface(wire::appender& out, uint8_t number, uint8_t endpoints, uint8_t protocol)
{
    out.u8(9).u8(descriptor_type::interface).u8(number).u8(0).u8(endpoints)
        .u8(u3v::usb_class_misc).u8(u3v::usb_subclass_u3v).u8(protocol).u8(0);
}

void add_device_info(wire::appender& out)
{
    out.u8(20).u8(u3v::device_info_descriptor_type).u8(u3v::device_info_descriptor_subtype)
        .u32(gencp_version).u32(u3v_version)
        .u8(string_index::device_guid).u8(string_index::manufacturer).u8(string_index::product)
        .u8(string_index::family_name).u8(string_index::device_version)
        .u8(string_index::manufacturer_info).u8(string_index::serial)
        .u8(string_index::user_defined_name)
        .u8(static_cast<uint8_t>(supported_speeds));  // bmSpeedSupport
}

} // namespace

descriptor_set make_camera_descriptors(const camera_options& options)
{
    descriptor_set set;
    wire::appender device(set.device);
    device.u8(18).u8(descriptor_type::device).u16(0x0300)
        .u8(0xEF).u8(0x02).u8(0x01)   // miscellaneous class with interface association
        .u8(9)                        // 512-byte control packets at SuperSpeed
        .u16(options.vendor_id).u16(options.product_id).u16(options.bcd_device)
        .u8(string_index::manufacturer).u8(string_index::product).u8(string_index::serial).u8(1);

    const uint8_t interfaces = options.event_interface ? 3 : 2;
    wire::appender config(set.configuration);
    config.u8(9).u8(descriptor_type::configuration).u16(0).u8(interfaces).u8(1).u8(0)
        .u8(0x80)    // bus powered
        .u8(112);    // 896 mA in 8 mA units
    config.u8(8).u8(descriptor_iad).u8(0).u8(interfaces)
        .u8(u3v::usb_class_misc).u8(u3v::usb_subclass_u3v).u8(u3v::protocol_control).u8(string_index::product);

    add_interface(config, 0, 2, u3v::protocol_control);
    add_device_info(config);
    add_endpoint(config, u3v::control_out_endpoint, bulk, u3v::superspeed_max_packet, 0, 0);
    add_endpoint(config, u3v::control_in_endpoint, bulk, u3v::superspeed_max_packet, 0, 0);
    uint8_t next_interface = 1;
    if (options.event_interface) {
        add_interface(config, next_interface++, 1, u3v::protocol_event);
        add_endpoint(config, u3v::event_endpoint, bulk, u3v::superspeed_max_packet, 0, 0);
    }
    add_interface(config, next_interface, 1, u3v::protocol_stream);
    add_endpoint(config, u3v::stream_endpoint, bulk, u3v::superspeed_max_packet, 0, 15);
    wire::put<uint16_t>(set.configuration, 2, static_cast<uint16_t>(set.configuration.size()));

    wire::appender bos(set.bos);
    bos.u8(5).u8(descriptor_bos).u16(5 + 7 + 10).u8(2);
    bos.u8(7).u8(descriptor_device_capability).u8(0x02).u32(0x0000'0002);  // USB 2.0 extension: LPM
    bos.u8(10).u8(descriptor_device_capability).u8(0x03)                   // SuperSpeed USB
        .u8(0).u16(supported_speeds).u8(lowest_fully_functional_speed)
        .u8(0x0A).u16(0x07FF);                                             // U1 and U2 exit latencies
    return set;
}

std::vector<uint8_t> make_root_hub_descriptors()
{
    std::vector<uint8_t> bytes;
    wire::appender out(bytes);
    out.u8(18).u8(descriptor_type::device).u16(0x0300).u8(0x09).u8(0x00).u8(0x03).u8(9)
        .u16(0x1D6B).u16(0x0003).u16(0x0601).u8(3).u8(2).u8(1).u8(1);
    out.u8(9).u8(descriptor_type::configuration).u16(9 + 9 + 7 + 6).u8(1).u8(1).u8(0).u8(0xE0).u8(0);
    out.u8(9).u8(descriptor_type::interface).u8(0).u8(0).u8(1).u8(0x09).u8(0).u8(0).u8(0);
    add_endpoint(out, 0x81, interrupt, 4, 12, 0);
    return bytes;
}

std::string make_device_guid(const camera_options& options)
{
    uint32_t hash = 2166136261u;  // FNV-1a over the serial number
    for (char c : options.serial_number) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return fmt::format("{:04X}{:08X}", options.vendor_id, hash);
}

std::vector<uint8_t> make_string_descriptor(std::string_view text)
{
    // USB strings are UTF-16LE; names are kept as UTF-8 here. Characters
    // beyond the basic plane become surrogate pairs; a byte that does not
    // start a valid sequence stands for itself (Latin-1), as many cameras do.
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size() && units.size() < 126;) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            units.push_back(lead);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            if (units.size() + 2 > 126)
                break;
            code -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(code));
        }
        i += length;
    }
    std::vector<uint8_t> bytes;
    wire::appender out(bytes);
    out.u8(static_cast<uint8_t>(2 + 2 * units.size())).u8(descriptor_type::string);
    for (uint16_t unit : units)
        out.u16(unit);
    return bytes;
}

std::vector<uint8_t> make_language_descriptor()
{
    return {4, descriptor_type::string, 0x09, 0x04};
}

} // namespace usb_camera
