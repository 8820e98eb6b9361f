// A USB3 Vision device whose control channel is a GenCP device in memory
// (bootstrap registers, manifest, user-defined name) and whose event channel
// delivers nothing unless a test fires an event: for the tests of the device
// layer and of the device reference above it, without USB.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gencp_fake/fake_gencp_channel.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3v_device_test {

using namespace u3vdrv::impl;
using gencp_fake::fake_gencp_channel;
using u3vdrv::u3vdrv_errc;
using bytes = std::vector<std::uint8_t>;

// The blocks lie 0x1000 apart so that their registers cannot overlap; image() writes these
// addresses into the registers that point to them.
inline constexpr std::uint64_t sbrm_base = 0x1000;
inline constexpr std::uint64_t eirm_base = 0x2000;
inline constexpr std::uint64_t sirm_base = 0x3000;
inline constexpr std::uint64_t manifest_base = 0x4000;
// Must reach past the last register written. The second manifest entry ends at 0x4088, well
// inside.
inline constexpr std::size_t memory_size = 0x8000;
// Bits of device_capability; a test clears one to get a camera without that feature.
inline constexpr std::uint64_t sbrm_supported = 1u << 9;
inline constexpr std::uint64_t user_name_available = 1u << 0;

// A camera's register memory with every value a test may change.
struct camera_registers {
    std::uint64_t device_capability = sbrm_supported | user_name_available;
    // Differs from ack_length on purpose of the checks: equal limits would hide a mix-up of the
    // two directions.
    std::uint32_t command_length = 1024;
    std::uint32_t ack_length = 512;
    std::uint32_t response_time_ms = 300;
    std::uint64_t u3vcp_capability = 0b11; // SIRM and EIRM
    // Changes the count register only. image() fills in two entries whatever it says, and entries
    // beyond them read as zeros.
    std::uint64_t manifest_count = 2;
    // Should stay within 64 bytes: the field starts at 0x184 and the capability register follows
    // at 0x1C4.
    std::string user_name = "bench left";

    // Builds the memory anew from the fields. Without an explicit type, store_le takes its width
    // from the argument, so the field types above are part of the register layout: a 64-bit value
    // at 0x1C4 ends where the response time begins, at 0x1CC.
    bytes image() const
    {
        // Starts zeroed, which also ends the user name, copied without a terminator.
        bytes memory(memory_size);
        std::span<std::uint8_t> m(memory);
        std::copy(user_name.begin(), user_name.end(), memory.begin() + 0x184);
        store_le(m, 0x1C4, device_capability);
        store_le(m, 0x1CC, response_time_ms);
        store_le(m, 0x1D0, manifest_base);
        store_le(m, 0x1D8, sbrm_base);
        store_le(m, sbrm_base + 0x04, u3vcp_capability);
        store_le(m, sbrm_base + 0x14, command_length);
        store_le(m, sbrm_base + 0x18, ack_length);
        store_le(m, sbrm_base + 0x20, sirm_base);
        store_le<std::uint32_t>(m, sbrm_base + 0x28, 0x40);
        store_le(m, sbrm_base + 0x2C, eirm_base);
        store_le<std::uint32_t>(m, sbrm_base + 0x34, 0x40);
        store_le<std::uint32_t>(m, eirm_base + 0x04, 1024); // Maximum_Event_Transfer_Length
        store_le(m, manifest_base, manifest_count);
        for (std::uint64_t i = 0; i < 2; ++i) {
            // The count takes the first 8 bytes and each entry 64, so the entries start at 0x4008
            // and 0x4048.
            const std::uint64_t entry = manifest_base + 8 + i * 64;
            store_le<std::uint32_t>(m, entry, 0x0001'0203);
            // Gives 0 for the first entry and 0x400 for the second, so the two differ in format.
            store_le<std::uint32_t>(m, entry + 4, static_cast<std::uint32_t>(i) << 10);
            // The files would lie at 0x10000 and 0x11000, beyond the end of this memory: the
            // entries can be parsed, but no file contents stand behind them.
            store_le<std::uint64_t>(m, entry + 8, 0x10000 + i * 0x1000);
            store_le<std::uint64_t>(m, entry + 16, 1234 + i);
            m[entry + 24] = 0xAB;
        }
        return memory;
    }
};

// Starting reports success without starting anything, and stopping does nothing. Packets enter
// through receive() and are handled on the caller's thread, so a test needs no waiting for them.
class quiet_event_channel final : public event_channel_base {
public:
    using event_channel_base::event_channel_base;
    /// As if the event endpoint delivered this packet.
    void receive(std::span<const std::uint8_t> packet) { handle_event_packet(packet); }

private:
    std::error_code start_queue(std::uint32_t, std::uint32_t) override { return {}; }
    void stop_queue() override {}
};

// The base class runs the claim and calls back into the create functions here: the control channel
// gets a fresh register image, the event channel a queue that stays still. The public members let
// a test steer the next claim and inspect what the last one made.
class memory_device final : public u3v_device_base {
public:
    memory_device(camera_registers registers, std::string model = "EMU-1", std::string serial = "S1",
                  u3v_device_info_descriptor info = {})
        : u3v_device_base(info, 0x1209, 0x0001, "Orv", std::move(model), std::move(serial)),
          registers_(std::move(registers))
    {
    }
    // Closes here and not in the base destructor, while the overrides and members of this class
    // still exist.
    ~memory_device() override { close_channels(); }

    // When set, creating the event channel fails with this code, which lets a test see a claim
    // break after the control channel was made.
    std::optional<std::error_code> event_channel_failure;
    // Weak, so that holding it does not prolong the channel's life and a test can see when the
    // device has let go of it.
    std::weak_ptr<quiet_event_channel> event_channel; // of the last claim
    int claims = 0;                                  // event channels made, one per successful claim
    std::map<std::uint8_t, std::string> strings;
    // Does not own the channel: null before the first one is made, and usable only as long as the
    // device keeps that channel alive.
    fake_gencp_channel* channel = nullptr;
    // Whether the channel made before was still alive when the next was made.
    bool earlier_channel_alive = false;

    std::string get_usb_location_name() const override { return "usb@1.2 "; }
    std::string get_usb_node_path() const override { return {}; }
    // Vendor requests succeed without effect, and the destination is left as it was.
    std::error_code vendor_control_read(std::uint8_t, std::uint16_t, std::uint16_t, std::span<std::uint8_t>,
                                        unsigned) override
    {
        return {};
    }
    std::error_code vendor_control_write(std::uint8_t, std::uint16_t, std::uint16_t, std::span<const std::uint8_t>,
                                         unsigned) override
    {
        return {};
    }
    std::error_code reset_device() override { return {}; }
    expected<std::shared_ptr<control_channel_base>> create_u3v_control_channel_() override
    {
        auto created = std::make_shared<fake_gencp_channel>(memory_size, get_log_id());
        // A copy made per channel: what a test writes into one channel's memory is gone after the
        // next claim.
        created->memory = registers_.image();
        channel = created.get();
        // Has to be read before last_channel_ is replaced by the new channel, which is alive and
        // would make the answer always true.
        earlier_channel_alive = !last_channel_.expired();
        last_channel_ = created;
        return created;
    }
    expected<std::shared_ptr<event_channel_base>> create_event_channel_(event_callback callback) override
    {
        if (event_channel_failure)
            return std::unexpected(*event_channel_failure);
        auto created = std::make_shared<quiet_event_channel>(*this, eirm_address(), std::move(callback));
        event_channel = created;
        ++claims;
        return created;
    }
    expected<std::string> get_string_descriptor(std::uint8_t index) override
    {
        const auto found = strings.find(index);
        // A string that the test did not provide fails with an error instead of coming back empty.
        if (found == strings.end())
            return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        return found->second;
    }
    std::optional<stream_interface_info> get_stream_interface_info(std::uint32_t n) const override
    {
        if (n != 0)
            return std::nullopt;
        return stream_interface_info{2, 0x83, {}};
    }

private:
    camera_registers registers_;
    std::weak_ptr<control_channel_base> last_channel_;
};

} // namespace u3v_device_test
