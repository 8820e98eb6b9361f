// USB3 Vision and GenCP numbers as the standards define them (prefixes, command
// ids, status codes, bootstrap register offsets, capability bits), plus where
// this emulated camera places its register maps. Tests that drive the camera
// with plain libusb use these names instead of magic numbers.
#pragma once

#include <cstdint>

namespace usb_camera::u3v {

// Packet prefixes, as little-endian 32-bit values ("U3VC", "U3VE", "U3VL", "U3VT").
inline constexpr uint32_t control_prefix = 0x43563355;
inline constexpr uint32_t event_prefix = 0x45563355;
inline constexpr uint32_t leader_magic = 0x4C563355;
inline constexpr uint32_t trailer_magic = 0x54563355;

// GenCP command ids.
inline constexpr uint16_t readmem_cmd = 0x0800;
inline constexpr uint16_t readmem_ack = 0x0801;
inline constexpr uint16_t writemem_cmd = 0x0802;
inline constexpr uint16_t writemem_ack = 0x0803;
inline constexpr uint16_t pending_ack = 0x0805;
inline constexpr uint16_t event_cmd = 0x0C00;
inline constexpr uint16_t flag_request_ack = 0x4000;

inline constexpr size_t command_header_size = 12;
inline constexpr size_t ack_header_size = 12;
inline constexpr size_t readmem_command_size = 24;
inline constexpr size_t writemem_command_overhead = 20;
inline constexpr size_t event_header_size = 24;

// GenCP status codes.
namespace status {
inline constexpr uint16_t success = 0x0000;
inline constexpr uint16_t not_implemented = 0x8001;
inline constexpr uint16_t invalid_parameter = 0x8002;
inline constexpr uint16_t invalid_address = 0x8003;
inline constexpr uint16_t write_protect = 0x8004;
inline constexpr uint16_t bad_alignment = 0x8005;
inline constexpr uint16_t access_denied = 0x8006;
inline constexpr uint16_t busy = 0x8007;
inline constexpr uint16_t msg_timeout = 0x800B;
inline constexpr uint16_t invalid_header = 0x800E;
inline constexpr uint16_t wrong_config = 0x800F;
inline constexpr uint16_t generic_error = 0x8FFF;
} // namespace status

// Technology agnostic bootstrap register map, at address 0.
namespace abrm {
inline constexpr uint64_t gencp_version = 0x0000;
inline constexpr uint64_t manufacturer_name = 0x0004;
inline constexpr uint64_t model_name = 0x0044;
inline constexpr uint64_t family_name = 0x0084;
inline constexpr uint64_t device_version = 0x00C4;
inline constexpr uint64_t manufacturer_info = 0x0104;
inline constexpr uint64_t serial_number = 0x0144;
inline constexpr uint64_t user_defined_name = 0x0184;
inline constexpr uint64_t device_capability = 0x01C4;
inline constexpr uint64_t maximum_device_response_time = 0x01CC;
inline constexpr uint64_t manifest_table_address = 0x01D0;
inline constexpr uint64_t sbrm_address = 0x01D8;
inline constexpr uint64_t device_configuration = 0x01E0;
inline constexpr uint64_t heartbeat_timeout = 0x01E8;
inline constexpr uint64_t message_channel_id = 0x01EC;
inline constexpr uint64_t timestamp = 0x01F0;
inline constexpr uint64_t timestamp_latch = 0x01F8;
inline constexpr uint64_t timestamp_increment = 0x01FC;
inline constexpr uint64_t access_privilege = 0x0204;
inline constexpr uint64_t protocol_endianess = 0x0208;
inline constexpr uint64_t implementation_endianess = 0x020C;
inline constexpr uint64_t size = 0x0210;
inline constexpr uint64_t string_size = 64;
} // namespace abrm

// Device_Capability bits.
namespace device_capability {
inline constexpr uint64_t user_name_available = 1u << 0;
inline constexpr uint64_t access_privilege_available = 1u << 1;
inline constexpr uint64_t message_channel_supported = 1u << 2;
inline constexpr uint64_t timestamp_supported = 1u << 3;
inline constexpr uint64_t string_encoding_ascii = 0u << 4;
inline constexpr uint64_t family_name_available = 1u << 8;
inline constexpr uint64_t sbrm_supported = 1u << 9;
inline constexpr uint64_t endianess_registers_supported = 1u << 10;
inline constexpr uint64_t written_length_field_supported = 1u << 11;
} // namespace device_capability

// Technology specific (USB3 Vision) bootstrap register map, relative to SBRM_Address.
namespace sbrm {
inline constexpr uint64_t u3v_version = 0x00;
inline constexpr uint64_t u3vcp_capability = 0x04;
inline constexpr uint64_t u3vcp_configuration = 0x0C;
inline constexpr uint64_t maximum_command_transfer_length = 0x14;
inline constexpr uint64_t maximum_acknowledge_transfer_length = 0x18;
inline constexpr uint64_t number_of_stream_channels = 0x1C;
inline constexpr uint64_t sirm_address = 0x20;
inline constexpr uint64_t sirm_length = 0x28;
inline constexpr uint64_t eirm_address = 0x2C;
inline constexpr uint64_t eirm_length = 0x34;
inline constexpr uint64_t iidc2_address = 0x38;
inline constexpr uint64_t current_speed = 0x40;
inline constexpr uint64_t size = 0x44;
} // namespace sbrm

namespace u3vcp_capability {
inline constexpr uint64_t sirm_available = 1u << 0;
inline constexpr uint64_t eirm_available = 1u << 1;
inline constexpr uint64_t iidc2_available = 1u << 2;
} // namespace u3vcp_capability

// Streaming interface register map, relative to SIRM_Address.
namespace sirm {
inline constexpr uint64_t si_info = 0x00;
inline constexpr uint64_t si_control = 0x04;
inline constexpr uint64_t required_payload_size = 0x08;
inline constexpr uint64_t required_leader_size = 0x10;
inline constexpr uint64_t required_trailer_size = 0x14;
inline constexpr uint64_t maximum_leader_size = 0x18;
inline constexpr uint64_t payload_transfer_size = 0x1C;
inline constexpr uint64_t payload_transfer_count = 0x20;
inline constexpr uint64_t payload_final_transfer1_size = 0x24;
inline constexpr uint64_t payload_final_transfer2_size = 0x28;
inline constexpr uint64_t maximum_trailer_size = 0x2C;
inline constexpr uint64_t size = 0x30;
} // namespace sirm

// Event interface register map, relative to EIRM_Address.
namespace eirm {
inline constexpr uint64_t ei_control = 0x00;
inline constexpr uint64_t maximum_event_transfer_length = 0x04;
inline constexpr uint64_t event_test_control = 0x08;
inline constexpr uint64_t size = 0x0C;
} // namespace eirm

// Where this camera places its maps and its own feature registers.
namespace layout {
inline constexpr uint64_t sbrm_base = 0x0001'0000;
inline constexpr uint64_t sirm_base = 0x0002'0000;
inline constexpr uint64_t sirm_length = 0x40;
inline constexpr uint64_t eirm_base = 0x0003'0000;
inline constexpr uint64_t eirm_length = 0x20;
inline constexpr uint64_t manifest_base = 0x0004'0000;
inline constexpr uint64_t features_base = 0x0008'0000;
// Plain read-write memory for registers of descriptions of the tests' own
// (camera_options::scratch_size bytes), up to the file-access device.
inline constexpr uint64_t scratch_base = 0x0009'0000;
inline constexpr uint64_t scratch_limit = 0x0001'0000;
inline constexpr uint64_t xml_base = 0x0010'0000;   // files follow each other, 4 KiB aligned
inline constexpr uint64_t file_access_base = 0x000A'0000;
} // namespace layout

// The file-access device's registers (when enabled); files and operations by index.
namespace file_access {
inline constexpr uint64_t file_selector = layout::file_access_base + 0x00;
inline constexpr uint64_t operation_selector = layout::file_access_base + 0x04;
inline constexpr uint64_t operation_execute = layout::file_access_base + 0x08;
inline constexpr uint64_t operation_status = layout::file_access_base + 0x0C;  // 0 success, 1 failure
inline constexpr uint64_t file_size = layout::file_access_base + 0x10;
inline constexpr uint64_t access_length = layout::file_access_base + 0x14;
inline constexpr uint64_t access_offset = layout::file_access_base + 0x18;
inline constexpr uint64_t operation_result = layout::file_access_base + 0x1C;
inline constexpr uint64_t access_buffer = layout::file_access_base + 0x100;
inline constexpr uint64_t buffer_length = 256;
inline constexpr uint64_t block_size = 0x200;
// Operation values: Open, Close, Read, Write, Delete.
inline constexpr uint32_t open = 0, close = 1, read = 2, write = 3, erase = 4;
} // namespace file_access

// The camera's own feature registers (as its GenICam description maps them).
namespace feature {
inline constexpr uint64_t width = layout::features_base + 0x00;
inline constexpr uint64_t height = layout::features_base + 0x04;
inline constexpr uint64_t pixel_format = layout::features_base + 0x08;
inline constexpr uint64_t payload_size = layout::features_base + 0x0C;
inline constexpr uint64_t acquisition_mode = layout::features_base + 0x10;
inline constexpr uint64_t acquisition_start = layout::features_base + 0x14;
inline constexpr uint64_t acquisition_stop = layout::features_base + 0x18;
inline constexpr uint64_t exposure_time = layout::features_base + 0x1C;  // IEEE float, microseconds
inline constexpr uint64_t gain = layout::features_base + 0x20;           // IEEE float, dB
inline constexpr uint64_t tl_params_locked = layout::features_base + 0x24;
inline constexpr uint64_t event_notification = layout::features_base + 0x28; // bit per event below
inline constexpr uint64_t size = 0x2C;
} // namespace feature

// PFNC pixel formats the camera offers.
namespace pixel_format {
inline constexpr uint32_t mono8 = 0x01080001;
inline constexpr uint32_t mono16 = 0x01100007;
inline constexpr uint32_t bayer_rg8 = 0x01080009;
inline constexpr uint32_t polarized_mono8 = 0x8108000A;
} // namespace pixel_format

namespace acquisition_mode {
inline constexpr uint32_t continuous = 0;
inline constexpr uint32_t single_frame = 1;
} // namespace acquisition_mode

// Event ids the camera sends.
namespace event_id {
inline constexpr uint16_t test = 0x4FFF;          // answer to Event_Test_Control
inline constexpr uint16_t exposure_end = 0x9001;  // one per frame when enabled
} // namespace event_id

inline constexpr uint32_t event_notification_exposure_end = 1u << 0;

// Stream payload type and sizes of the image leader and trailer.
inline constexpr uint16_t payload_type_image = 0x0001;
inline constexpr uint32_t image_leader_size = 52;
inline constexpr uint32_t image_trailer_size = 32;

// Manifest file types (bits 10 to 15 of an entry's file format word).
inline constexpr uint32_t manifest_file_uncompressed = 0;
inline constexpr uint32_t manifest_file_zip = 1;
inline constexpr size_t manifest_entry_size = 64;

// USB side: interface triplet and the endpoints this camera uses.
inline constexpr uint8_t usb_class_misc = 0xEF;
inline constexpr uint8_t usb_subclass_u3v = 0x05;
inline constexpr uint8_t protocol_control = 0x00;
inline constexpr uint8_t protocol_event = 0x01;
inline constexpr uint8_t protocol_stream = 0x02;
inline constexpr uint8_t control_out_endpoint = 0x01;
inline constexpr uint8_t control_in_endpoint = 0x81;
inline constexpr uint8_t event_endpoint = 0x82;
inline constexpr uint8_t stream_endpoint = 0x83;
inline constexpr uint8_t device_info_descriptor_type = 0x24;
inline constexpr uint8_t device_info_descriptor_subtype = 0x01;
inline constexpr uint16_t superspeed_max_packet = 1024;

} // namespace usb_camera::u3v
