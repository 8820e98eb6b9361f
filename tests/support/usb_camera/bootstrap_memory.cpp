// Contents of the bootstrap register maps, the manifest table and the
// feature registers at power-on.
#include "usb_camera/bootstrap_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gds_helper/sha1.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/register_space.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

constexpr uint64_t align_up(uint64_t value, uint64_t alignment)
{
    // Rounds up and leaves exact multiples alone: for 4096, 4097 gives 8192 while 4096 and 0 stay.
    // The alignment need not be a power of two, but must not be 0.
    return (value + alignment - 1) / alignment * alignment;
}

void put_string(register_space& memory, uint64_t address, const std::string& text)
{
    auto field = memory.bytes(address, u3v::abrm::string_size);
    // Cleared first so that no bytes of an older, longer text remain. A text that fills the field
    // is cut to its size and has no closing zero.
    std::fill(field.begin(), field.end(), 0);
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), field.size()));
}

} // namespace

// The order chosen here is the order of the files in memory and of their entries in the manifest
// table. Addresses are filled in last, once the order is known.
std::vector<manifest_file> place_manifest_files(const camera_options& options, const std::string& xml,
                                                const std::vector<uint8_t>& zip)
{
    manifest_file plain{0, u3v::manifest_file_uncompressed, std::vector<uint8_t>(xml.begin(), xml.end())};
    manifest_file zipped{0, u3v::manifest_file_zip, zip};
    std::vector<manifest_file> files;
    switch (options.manifest) {
    case manifest_files::plain_and_zip: files = {plain, zipped}; break;
    case manifest_files::zip_and_plain: files = {zipped, plain}; break;
    case manifest_files::plain_only: files = {plain}; break;
    case manifest_files::zip_only: files = {zipped}; break;
    }
    uint64_t address = u3v::layout::xml_base;
    for (manifest_file& file : files) {
        file.address = address;
        // Each file after the first starts on a 4096-byte boundary: if the first lies at an
        // aligned base and has 5000 bytes, the second starts 8192 bytes above it.
        address = align_up(address + file.bytes.size(), 4096);
    }
    return files;
}

// Works in two steps: first every block is added and the files are copied in, then the registers
// are filled. `files` must come from place_manifest_files, because the addresses set there are
// used both for the blocks and for the table.
void lay_out_memory(register_space& memory, const camera_options& options, const std::vector<manifest_file>& files)
{
    using namespace u3v;
    memory.add_block(0, abrm::size);
    memory.add_block(layout::sbrm_base, sbrm::size);
    memory.add_block(layout::sirm_base, layout::sirm_length);
    memory.add_block(layout::eirm_base, layout::eirm_length);
    // An 8-byte entry count followed by the entries. The size follows the real number of files, so
    // overriding the announced count does not change the block.
    memory.add_block(layout::manifest_base, 8 + files.size() * manifest_entry_size);
    memory.add_block(layout::features_base, feature::size);
    for (const manifest_file& file : files) {
        // Rounded up so that a host reading whole 32-bit words gets the last bytes.
        memory.add_block(file.address, align_up(file.bytes.size(), 4));
        // Only the file's own bytes are copied; the up to three bytes of rounding at the end are
        // not part of it.
        std::copy(file.bytes.begin(), file.bytes.end(), memory.bytes(file.address, file.bytes.size()).begin());
    }

    memory.set<uint32_t>(abrm::gencp_version, 0x0001'0000);
    put_string(memory, abrm::manufacturer_name, options.vendor_name);
    put_string(memory, abrm::model_name, options.model_name);
    put_string(memory, abrm::family_name, options.family_name);
    put_string(memory, abrm::device_version, options.device_version);
    put_string(memory, abrm::manufacturer_info, options.manufacturer_info);
    put_string(memory, abrm::serial_number, options.serial_number);
    put_string(memory, abrm::user_defined_name, options.user_defined_name);
    uint64_t capability = device_capability::timestamp_supported | device_capability::family_name_available |
                          device_capability::endianess_registers_supported;
    // Switching this option off removes only the capability bit: the SBRM block, its address and
    // its contents are still written below. The user-defined name is likewise stored whatever its
    // bit says.
    if (options.sbrm_supported) {
        capability |= device_capability::sbrm_supported;
    }
    if (options.user_name_available) {
        capability |= device_capability::user_name_available;
    }
    if (options.written_length_field) {
        capability |= device_capability::written_length_field_supported;
    }
    memory.set<uint64_t>(abrm::device_capability, capability);
    memory.set<uint32_t>(abrm::maximum_device_response_time, options.maximum_device_response_time_ms);
    memory.set<uint64_t>(abrm::manifest_table_address, layout::manifest_base);
    memory.set<uint64_t>(abrm::sbrm_address, layout::sbrm_base);
    memory.set<uint32_t>(abrm::heartbeat_timeout, 3000);
    memory.set<uint64_t>(abrm::timestamp_increment, 1);  // nanoseconds per tick
    memory.set<uint32_t>(abrm::protocol_endianess, 0xFFFF'FFFF);  // little-endian
    memory.set<uint32_t>(abrm::implementation_endianess, 0xFFFF'FFFF);

    // The variable may share its name with the scope `sbrm` because a name before :: is never
    // looked up as a variable. `sirm` below relies on the same rule.
    const uint64_t sbrm = layout::sbrm_base;
    memory.set<uint32_t>(sbrm + sbrm::u3v_version, 0x0001'0000);
    uint64_t u3vcp = u3vcp_capability::sirm_available;
    if (options.event_interface) {
        u3vcp |= u3vcp_capability::eirm_available;
    }
    memory.set<uint64_t>(sbrm + sbrm::u3vcp_capability, u3vcp);
    memory.set<uint32_t>(sbrm + sbrm::maximum_command_transfer_length, options.maximum_command_transfer_length);
    memory.set<uint32_t>(sbrm + sbrm::maximum_acknowledge_transfer_length,
                         options.maximum_acknowledge_transfer_length);
    memory.set<uint32_t>(sbrm + sbrm::number_of_stream_channels, 1);
    memory.set<uint64_t>(sbrm + sbrm::sirm_address, layout::sirm_base);
    memory.set<uint32_t>(sbrm + sbrm::sirm_length, static_cast<uint32_t>(layout::sirm_length));
    // Without the event interface the address and length read 0, in step with the missing
    // eirm_available bit, although the EIRM block itself still exists and receives its transfer
    // length below.
    memory.set<uint64_t>(sbrm + sbrm::eirm_address, options.event_interface ? layout::eirm_base : 0);
    memory.set<uint32_t>(sbrm + sbrm::eirm_length, options.event_interface ? static_cast<uint32_t>(layout::eirm_length) : 0);
    memory.set<uint32_t>(sbrm + sbrm::current_speed, 1u << 3);  // SuperSpeed

    const uint64_t sirm = layout::sirm_base;
    // The exponent occupies the top byte: 10 is stored as 0x0A000000. Widening to uint32_t first
    // keeps the shift unsigned.
    memory.set<uint32_t>(sirm + sirm::si_info, uint32_t{options.stream_alignment_exponent} << 24);
    memory.set<uint32_t>(sirm + sirm::required_leader_size, image_leader_size);
    memory.set<uint32_t>(sirm + sirm::required_trailer_size, image_trailer_size);

    memory.set<uint32_t>(layout::eirm_base + eirm::maximum_event_transfer_length, options.maximum_event_transfer_length);

    // The option can announce a count that differs from the table, for example 5 with two files;
    // the loop below still writes just the real entries.
    memory.set<uint64_t>(layout::manifest_base, options.manifest_entry_count.value_or(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        const manifest_file& file = files[i];
        // Entries start after the 8-byte count, so entry 1 lies at 8 + manifest_entry_size from
        // the table's base.
        auto entry = memory.bytes(layout::manifest_base + 8 + i * manifest_entry_size, manifest_entry_size);
        wire::put<uint32_t>(entry, 0, genicam_file_version);
        // The file type sits above the low ten bits: a type value of 1 adds 0x400 to the schema
        // bits.
        wire::put<uint32_t>(entry, 4, genicam_schema_bits | (file.file_type << 10));
        wire::put<uint64_t>(entry, 8, file.address);
        wire::put<uint64_t>(entry, 16, file.bytes.size());
        gds_helper::sha1 hash;
        // Hashes exactly the bytes whose number stands in the entry, without the block's rounding,
        // so a host can check what it read by address and size.
        hash.update(file.bytes.data(), file.bytes.size());
        const auto digest = hash.finalize();
        // A SHA-1 digest has 20 bytes and fills offsets 24 to 43, so an entry must hold at least
        // 44 bytes.
        std::copy(digest.begin(), digest.end(), entry.begin() + 24);
    }

    // Both payload size registers below are computed from this one format, so the feature and the
    // stream interface agree at power-on.
    const image_format format{options.width, options.height, options.pixel_format};
    memory.set<uint32_t>(feature::width, options.width);
    memory.set<uint32_t>(feature::height, options.height);
    memory.set<uint32_t>(feature::pixel_format, options.pixel_format);
    memory.set<uint32_t>(feature::payload_size, static_cast<uint32_t>(payload_size(format)));
    memory.set<uint64_t>(sirm + sirm::required_payload_size, payload_size(format));
    memory.set<uint32_t>(feature::acquisition_mode, acquisition_mode::continuous);
    // The register holds the float's bit pattern, 0x461C4000 for 10000.0f; a plain conversion
    // would store the integer 10000 (0x2710), which a host reading a float would misread.
    memory.set<uint32_t>(feature::exposure_time, std::bit_cast<uint32_t>(10000.0f));
    memory.set<uint32_t>(feature::gain, std::bit_cast<uint32_t>(0.0f));
}

} // namespace usb_camera
