// One emulated USB3 Vision camera: the device behind a usbfs node. It answers
// GenCP on its control interface, sends events on its event interface and
// image blocks on its streaming interface, from a register space laid out as
// the USB3 Vision standard says. Tests use this class to look inside the
// camera and to make it misbehave.
//
// Lifetime: created and owned by a `testbed` (testbed::add_camera), alive as
// long as the testbed, also while unplugged. Threads: every public member may
// be called from any thread; they take the testbed's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb_camera/camera_options.h"
#include "usb_camera/descriptors.h"
#include "usb_camera/faults.h"
#include "usb_camera/file_access_device.h"
#include "usb_camera/usb_device_model.h"

namespace flash_model {
class nor_flash;
}

namespace usb_camera {

class gencp_responder;
class register_space;
class scheduler;
class usbfs_node;

class camera final : private usb_device_model {
public:
    /// Answers a vendor or class request on the default pipe: the IN data, or no value to stall.
    using vendor_request_handler =
        std::function<std::optional<std::vector<uint8_t>>(const setup_packet&, std::span<const uint8_t>)>;

    camera(std::recursive_mutex& lock, scheduler& timer, camera_options options);
    ~camera() override;
    camera(const camera&) = delete;
    camera& operator=(const camera&) = delete;

    const camera_options& options() const { return options_; }

    // Where the camera is on the bus; the address changes at every re-plug.
    bool plugged() const;
    uint8_t bus_number() const { return 1; }
    uint8_t device_address() const;
    /// The sysfs name of the port the camera is plugged into ("1-2"); empty while unplugged.
    std::string sysfs_name() const;

    // The camera's memory, as the camera itself sees it (no GenCP involved).
    std::optional<std::vector<uint8_t>> read_memory(uint64_t address, size_t length) const;
    std::optional<uint32_t> read_u32(uint64_t address) const;
    /// Writes as a host's WRITEMEM would (same checks and effects); returns the GenCP status.
    uint16_t write_memory(uint64_t address, std::span<const uint8_t> data);
    std::string user_defined_name() const;
    /// The operations the file-access device executed, in order (see file_access_device).
    std::vector<std::string> file_operations() const;
    /// A file of the file-access device by its selector value; empty when it holds none.
    std::vector<uint8_t> file(uint32_t selector) const;
    void set_file(uint32_t selector, std::vector<uint8_t> content);
    const std::string& genicam_xml() const { return xml_; }
    const std::vector<uint8_t>& genicam_zip() const { return zip_; }

    // Events and streaming state.
    /// Queues an event packet on the event endpoint when the host enabled events.
    void send_event(uint16_t event_id, std::span<const uint8_t> data = {});
    /// Queues any bytes as one event transfer (to send malformed event packets).
    void send_event_packet(std::vector<uint8_t> packet);
    bool events_enabled() const;
    bool streaming_enabled() const;
    /// Every value the host wrote to SI_Control since the camera was last powered on, in order.
    std::vector<uint32_t> stream_control_writes() const;
    bool acquiring() const;
    uint64_t next_block_id() const;
    uint64_t frames_sent() const;
    uint64_t commands_received() const;

    // Faults.
    void queue_ack_faults(const ack_fault& fault, unsigned count = 1);
    /// Applies `fault` to every command once the queued faults are used up.
    void set_standing_ack_fault(std::optional<ack_fault> fault);
    void queue_frame_faults(const frame_fault& fault, unsigned count = 1);
    void clear_faults();
    /// A camera that stops answering: commands get no acknowledge, no frames, no events.
    void set_unresponsive(bool unresponsive);
    /// The camera stalls one of its endpoints until the host clears the halt.
    void stall_endpoint(uint8_t endpoint);
    /// How often the host cleared an endpoint's halt since the camera was plugged in.
    size_t halt_clears(uint8_t endpoint) const;
    void set_vendor_request_handler(vendor_request_handler handler);
    /// The next `count` string descriptor reads (language list excepted) get no answer.
    void leave_string_reads_unanswered(unsigned count);
    /// Requests on the stream endpoint that the host discards stay pending
    /// until it releases the stream interface (a host slow to end cancels).
    void keep_discarded_stream_requests(bool keep);
    /// Requests on the stream endpoint still pending when the host releases
    /// the stream interface stay pending too, until the file is closed.
    void keep_released_stream_requests(bool keep);
    /// Puts a firmware flash behind the camera's memory: GenCP requests to its
    /// registers and window reach it. Shared, so the test can look at it.
    void attach_flash(std::shared_ptr<flash_model::nor_flash> flash);

private:
    friend class testbed;

    // Called by the testbed under its lock.
    usb_device_model& model() { return *this; }
    const usb_device_model& model() const { return *this; }
    void attach(usbfs_node* node, uint8_t device_address, std::string sysfs_name);
    void detach();
    void power_on();

    // usb_device_model
    const descriptor_set& descriptors() const override { return descriptors_; }
    std::optional<std::vector<uint8_t>> control_request(const setup_packet& setup,
                                                        std::span<const uint8_t> out_data) override;
    bool leaves_unanswered(const setup_packet& setup) override;
    bool keeps_discarded(uint8_t endpoint) override;
    bool keeps_released(uint8_t endpoint) override;
    bool bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override;
    void endpoint_reset(uint8_t endpoint) override;

    void add_register_effects();
    uint16_t write_feature(uint64_t address, uint32_t value);
    uint16_t write_stream_control(uint32_t value);
    uint16_t write_stream_setup(uint64_t address, uint32_t value);
    void start_acquisition();
    void frame_tick();
    void produce_frame();
    void queue_event(uint16_t event_id, std::span<const uint8_t> data);
    uint64_t timestamp_now() const;
    std::string string_descriptor_text(uint8_t index) const;

    std::recursive_mutex& lock_;
    scheduler& timer_;
    camera_options options_;
    descriptor_set descriptors_;
    std::string xml_;
    std::vector<uint8_t> zip_;
    std::unique_ptr<register_space> memory_;
    std::unique_ptr<file_access_device> files_;
    std::unique_ptr<gencp_responder> responder_;
    std::chrono::steady_clock::time_point origin_;
    vendor_request_handler vendor_handler_;

    usbfs_node* node_ = nullptr;
    uint8_t device_address_ = 0;
    std::string sysfs_name_;
    std::string user_name_;               // non-volatile copy, restored at power-on
    bool acquiring_ = false;
    bool tick_scheduled_ = false;
    uint64_t next_block_id_ = 0;
    uint64_t frames_sent_ = 0;
    std::vector<uint32_t> stream_control_writes_;
    uint64_t commands_received_ = 0;
    uint16_t event_request_id_ = 0;
    std::deque<frame_fault> frame_faults_;
    unsigned unanswered_string_reads_ = 0;
    bool keep_discarded_stream_requests_ = false;
    bool keep_released_stream_requests_ = false;
};

} // namespace usb_camera
