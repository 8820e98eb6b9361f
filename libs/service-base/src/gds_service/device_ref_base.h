// A camera as the service's clients see it: which client holds which access
// mode, the device's effective mode (the highest of them), the one client
// that may hold write_exclusive, the one owner of its stream channel, whether
// it is lost, and the listeners that learn of its loss and of its events
// (handed over by a thread of the camera's own, device_event_delivery). The
// transport-specific reference (u3vdrv::u3v_device_ref) derives from it and
// opens, reconfigures or closes the physical device when the effective mode
// changes (set_actual_device_mode).
//
// Shared: discovery holds it while the camera is on the bus, the objects of
// every client that opened the camera hold it as long as they live. All
// members may be called from any thread. The bookkeeping is guarded by one
// device mutex, which lies below the adapter's mutex in the lock order and is
// held while set_actual_device_mode runs; the opened/closed hooks run after
// it is released, one at a time. What the device lists show (the effective
// mode, the exclusive holder, the stream channel's owner) is also kept as
// last committed apart from that mutex, so that a list never waits for a
// camera being opened or closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <memory>

#include "gds_service/access_mode.h"
#include "gds_service/client_ownership_token_base.h"
#include "gds_service/device_event_delivery.h"
#include "gds_service/listener_list.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"

namespace gds_service {

class device_property_block;
class property_block_holds;

class device_ref_base {
public:
    using device_event_listener_list = device_event_delivery::listener_list;

    /// A device without a property block (no software features).
    explicit device_ref_base(std::string_view name = {});
    /// Takes the camera's property block.
    device_ref_base(std::string_view name, std::unique_ptr<device_property_block> block);
    virtual ~device_ref_base();
    device_ref_base(const device_ref_base&) = delete;
    device_ref_base& operator=(const device_ref_base&) = delete;

    virtual gds_ipc_interface::device_info get_device_info() const = 0;
    /// The effective mode; a value outside read..write_exclusive reads as none.
    virtual access_mode get_access_mode() const;
    /// The text that opens every log message about the device.
    virtual std::string_view get_log_id() const = 0;

    const std::string& name() const noexcept { return name_; }
    /// The camera's property block, the service's own: each client that
    /// opens the camera maps a copy of it (block_holds); null when the
    /// device has none.
    device_property_block* property_block() const noexcept { return property_block_.get(); }
    /// The clients' copies of the property block; null without a block.
    property_block_holds* block_holds() const noexcept { return block_holds_.get(); }

    /// Changes the client's mode. Refused with errc 13 while another client
    /// holds write_exclusive, or when write_exclusive is asked while others
    /// are attached; 0x80000003 once the device is lost; a failure to raise
    /// the device's mode is returned with nothing changed.
    std::error_code set_mode(const client_token& token, access_mode mode);
    /// Makes the client the stream channel's owner: errc 13 below write
    /// access or while another client owns it.
    std::error_code acquire_stream_channel_ownership(const client_token& token);
    /// Frees the stream channel when the client owns it.
    void release_stream_channel_ownership(const client_token& token);
    /// Moves a client's attachment (and exclusive holding) to another token.
    std::error_code transfer_owner(const client_token& from, const client_token& to);

    /// Empty when no client holds write_exclusive. As last committed: does
    /// not wait for a change of mode under way.
    std::string get_access_owner_name() const;
    /// Empty when no client owns the stream channel. As last committed.
    std::string get_stream_channel_owner_name() const;
    /// The client that owns the stream channel; null when none does. As last committed.
    client_token stream_channel_owner() const;
    /// The effective mode as last committed: does not wait for a change of
    /// mode under way (a camera's open or close).
    access_mode get_mode() const;
    /// Some client holds the device, or a change of mode is under way (an
    /// open that may end holding it); does not wait for that change.
    bool held_or_changing() const noexcept;
    access_mode get_client_mode(const client_token& token) const;
    /// Runs `act` with the device mutex held when no client holds the device,
    /// or a client of `tokens` holds it with write access and no other client
    /// holds it: no client attaches between that check and the act. Else
    /// permission_denied, and `act` does not run.
    std::error_code run_if_held_only_by_writer(std::span<const client_token> tokens,
                                               const std::function<std::error_code()>& act);
    /// Hints, read without the device mutex.
    bool is_lost() const noexcept { return lost_.load(); }
    bool is_device_lost() const noexcept { return is_lost(); }
    bool has_stream_channel_owner() const noexcept { return has_stream_channel_owner_.load(); }

    /// Marks the device gone (never undone), then tells the device-lost listeners.
    void notify_device_lost();
    /// Queues an event for every device-event listener; returns at once.
    void notify_device_event(gds_ipc_interface::device_event_entry entry);
    /// An event without payload, raised when a software register changed.
    void raise_device_event(std::uint64_t event_id, std::uint64_t timestamp);

    listener_list& device_lost_listeners() noexcept { return device_lost_listeners_; }
    device_event_listener_list& device_event_listeners() noexcept { return device_events_.listeners(); }
    /// Until the events raised so far reached the listeners (for tests).
    void wait_device_events_delivered() { device_events_.wait_delivered(); }

protected:
    /// The first client attached (the effective mode left none).
    virtual void notify_device_opened() {}
    /// The last client left (the effective mode became none).
    virtual void notify_device_closed() {}
    /// Opens, reconfigures or closes the physical device; runs with the device mutex held.
    virtual std::error_code set_actual_device_mode(access_mode mode) = 0;

    // For derived classes that read the state together with their own fields.
    bool is_device_lost_locked() const noexcept { return lost_.load(); }
    access_mode access_mode_locked() const noexcept { return effective_mode_; }
    mutable std::mutex mutex_;

private:
    struct client_entry {
        client_token token;
        access_mode mode = access_mode::none;
    };

    std::error_code set_mode_locked(const client_token& token, access_mode mode);
    void record_client_mode(const client_token& token, access_mode mode);
    access_mode client_mode_locked(const client_token& token) const;
    access_mode highest_client_mode() const;
    void release_stream_channel_locked(const client_token& token);
    void set_stream_channel_owner(client_token token);
    // The writers of the holders and the mode: under mutex_, and under
    // holders_mutex_ for the readers that do not take mutex_.
    void set_exclusive_holder(client_token token);
    void set_effective_mode(access_mode mode);
    void run_open_close_hooks();

    std::string name_;
    std::unique_ptr<device_property_block> property_block_;
    // Refers to the block: goes first.
    std::unique_ptr<property_block_holds> block_holds_;
    std::vector<client_entry> clients_;
    access_mode effective_mode_ = access_mode::none;
    // Written under mutex_ and the leaf holders_mutex_; read under either.
    std::atomic<access_mode> committed_mode_{access_mode::none};
    std::atomic<std::uint32_t> mode_changes_under_way_{0};
    mutable std::mutex holders_mutex_;
    client_token exclusive_holder_;
    client_token stream_channel_owner_;
    std::atomic<bool> lost_{false};
    std::atomic<bool> has_stream_channel_owner_{false};
    std::mutex hooks_mutex_;
    bool hooks_opened_ = false; // guarded by hooks_mutex_
    listener_list device_lost_listeners_;
    device_event_delivery device_events_;
};

} // namespace gds_service
