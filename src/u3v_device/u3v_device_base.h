// A USB3 Vision camera as the service sees it, independent of the transport:
// its identity, and while a client has it open (claimed) its control channel,
// its event channel and what its bootstrap registers and manifest table say.
// Register reads and writes of the service's clients end here and go to the
// control channel.
//
// A derived class binds it to a transport (libusb_u3v_device). Owned through
// a shared pointer by discovery and the device model; claim and close are
// called by the device model under its own lock, so the fields change only
// there, while register accesses may come from any thread: they take their
// own reference to the control channel under a lock of its own, so a close
// or a new claim on another thread never frees a channel in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "u3v_device/event_channel_base.h"
#include "u3v_device/manifest_entry.h"
#include "u3v_device/u3v_device_info_descriptor.h"
#include "u3v_device/u3v_device_interface.h"

namespace u3vdrv::impl {

class control_channel_base;

struct stream_interface_info {
    std::uint32_t interface_number = 0;
    std::uint32_t endpoint_address = 0;
    std::string text;
};

struct stream_channel_setup_info {
    std::uint32_t interface_number = 0;
    std::uint32_t endpoint_address = 0;
    std::uint64_t sirm_address = 0;
    std::string text;
};

class u3v_device_base : public u3v_device_interface {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;
    using event_callback = event_channel_base::event_callback;

    // Transfers the event channel keeps queued.
    static constexpr std::uint32_t event_transfer_count = 3;

    u3v_device_base(const u3v_device_info_descriptor& device_info, std::uint16_t vendor_id, std::uint16_t product_id,
                    std::string vendor_name, std::string model_name, std::string serial_number);
    ~u3v_device_base() override;

    std::string_view get_log_id() const override { return log_text_; }
    // Fail with -12 "Device not open" while the device is not claimed.
    expected<std::size_t> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                   mem_access_flags flags, std::int64_t timeout_ms) override;
    expected<std::size_t> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                    mem_access_flags flags, std::int64_t timeout_ms) override;

    // Transport operations.
    virtual std::string get_usb_location_name() const = 0;
    // The device's node, "/dev/bus/usb/BBB/DDD"; empty for a device that has none.
    virtual std::string get_usb_node_path() const = 0;
    virtual std::error_code vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                std::span<std::uint8_t> buffer, unsigned timeout_ms) = 0;
    virtual std::error_code vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                 std::span<const std::uint8_t> buffer, unsigned timeout_ms) = 0;
    virtual std::error_code reset_device() = 0;
    virtual expected<std::shared_ptr<control_channel_base>> create_u3v_control_channel_() = 0;
    virtual expected<std::shared_ptr<event_channel_base>> create_event_channel_(event_callback callback) = 0;
    virtual expected<std::string> get_string_descriptor(std::uint8_t index) = 0;
    virtual std::optional<stream_interface_info> get_stream_interface_info(std::uint32_t stream_channel) const = 0;

    // Opens the channels and reads the bootstrap registers and the manifest;
    // a failure leaves the device unclaimed. Claiming a claimed device closes
    // its channels first.
    std::error_code claim(event_callback callback);
    void close_channels();
    bool channels_open() const noexcept { return channels_open_.load(); }

    expected<std::string> read_user_defined_name();
    // The first 64 bytes of name, zero-filled; a 64-byte name has no terminating zero.
    std::error_code write_user_defined_name(std::string_view name);
    expected<std::string> read_family_name();
    expected<std::string> read_device_version();
    expected<std::string> read_manufacturer_info();
    expected<std::string> read_user_defined_name_descriptor();
    expected<std::string> read_device_guid();

    std::optional<stream_channel_setup_info> get_stream_channel_setup_info(std::uint32_t stream_channel) const;
    void set_control_channel_timeout(std::int64_t timeout_ms);
    std::int64_t control_channel_timeout() const;
    /// A copy: the list is replaced at open and cleared at close, possibly
    /// while another client's thread reads it.
    std::vector<manifest_entry> get_manifest_entries() const
    {
        std::lock_guard lock(manifest_mutex_);
        return manifest_entries_;
    }
    expected<std::uint64_t> max_write_mem_length() const;
    expected<std::uint64_t> max_read_mem_length() const;
    std::error_code fire_test_event();

    const std::string& display_name() const noexcept { return display_name_; }
    const std::string& vendor_name() const noexcept { return vendor_name_; }
    const std::string& model_name() const noexcept { return model_name_; }
    const std::string& serial_number() const noexcept { return serial_number_; }
    std::uint16_t vendor_id() const noexcept { return vendor_id_; }
    std::uint16_t product_id() const noexcept { return product_id_; }
    const u3v_device_info_descriptor& device_info() const noexcept { return device_info_; }
    std::uint64_t manifest_table_address() const noexcept { return manifest_table_address_; }
    std::uint64_t sbrm_address() const noexcept { return sbrm_address_; }
    std::uint64_t eirm_address() const noexcept { return eirm_address_; }
    std::uint64_t sirm_address() const noexcept { return sirm_address_; }
    std::uint32_t sirm_length() const noexcept { return sirm_length_; }

private:
    // The current control channel (null while not claimed), shared with the caller.
    std::shared_ptr<control_channel_base> control_channel() const;
    void set_control_channel(std::shared_ptr<control_channel_base> channel);

    std::error_code read_registers_internal(const event_callback& callback);
    std::error_code read_capabilities(std::uint64_t& device_capability);
    std::error_code read_transfer_limits();
    std::error_code start_event_channel(std::uint64_t sbrm, const event_callback& callback);
    std::error_code read_manifest_table();
    expected<std::string> read_descriptor_string(std::uint8_t index);
    template <typename T>
    expected<T> read_register(std::uint64_t address, std::string_view name);

    std::string display_name_;
    std::string log_text_;
    u3v_device_info_descriptor device_info_;
    std::uint16_t vendor_id_;
    std::uint16_t product_id_;
    std::string vendor_name_;
    std::string model_name_;
    std::string serial_number_;
    mutable std::mutex control_channel_mutex_;
    std::shared_ptr<control_channel_base> control_channel_; // under control_channel_mutex_
    std::shared_ptr<event_channel_base> event_channel_;
    mutable std::mutex manifest_mutex_;
    std::vector<manifest_entry> manifest_entries_; // under manifest_mutex_
    std::uint64_t manifest_table_address_ = 0;
    std::uint64_t sbrm_address_ = 0;
    std::uint64_t eirm_address_ = 0;
    std::uint32_t eirm_length_ = 0;
    std::uint64_t sirm_address_ = 0;
    std::uint32_t sirm_length_ = 0;
    bool user_defined_name_available_ = false;
    std::atomic<bool> channels_open_{false};
};

} // namespace u3vdrv::impl
