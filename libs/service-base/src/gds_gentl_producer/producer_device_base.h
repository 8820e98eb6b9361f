// The producer's device module for a camera the service opened for this
// process: the service's device object (every RPC of the device goes through
// its handle), the device-lost and device-event notifications, the end of
// the service's connection (an error event, the acquisition ended), the camera's
// shared settings block (mapped from the memory file the service hands over,
// or a private copy with the same defaults), the DeviceUserID, the
// image-transform settings and the document dumps of the device's own
// document, and the forwarding of the device port's unknown addresses to the
// service. The USB3 Vision device supplies the remote port, the data stream
// and the delivery of device events.
#pragma once

#include "gds_gentl_producer/notification_registry.h"
#include "gds_gentl_producer/producer_device_remote_port_base.h"
#include "gds_gentl_producer/transform_params_fill.h"
#include "ipc_rpc/shared_memory_region.h"
#include "gds_service/device_property_block.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/DeviceImpl.h"
#include "gentl_producer/RegisterEntries.h"
#include "ipc_rpc/client/client_object_handle.h"

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace gds_producer {

class device_data_stream_base;

class producer_device_base : public GenTL::Producer::DeviceImpl {
public:
    producer_device_base(GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info,
                         GenTL::DEVICE_ACCESS_FLAGS access, notification_registry& registry,
                         ipc_rpc::client_object_handle&& remote_device);
    ~producer_device_base() override;

    /// The service info, the notifications and the settings block; the derived open calls it first.
    GenTL::Error init();

    std::shared_ptr<GenTL::Producer::IHandleTarget> GetRemotePortImpl() override;
    std::vector<std::string> EnumDataStreamsImpl() override;
    GenTL::Expected<std::string> get_user_defined_name() override;
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GenTL::Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GenTL::Error genicam_read_mem(uint64_t address, void* buffer, size_t* length);
    GenTL::Error genicam_write_mem(uint64_t address, const void* buffer, size_t* length);

    GenTL::Expected<std::string> get_DeviceUserID();
    GenTL::Error set_DeviceUserID(std::string_view text);
    void fetch_pending_messages();
    GenTL::Expected<std::vector<gds_ipc_interface::device_genicam_url_info>> get_url_info_list();
    /// The device id followed by "/Stream0".
    std::string make_data_stream_id() const;
    /// The settings block in use: the service's mapped block, else the private copy.
    gds_service::device_property_fields* device_settings();
    /// Whether device_settings() is the service's block.
    bool settings_block_mapped() const noexcept { return region_ != nullptr; }
    /// False while the service's block is mapped read-only (the camera is
    /// opened for reading): a store into it would fault.
    bool device_settings_writable() const noexcept
    {
        return region_ == nullptr || gds_helper::shared_memory_region::writable(region_);
    }
    void release_notifications();
    /// From now on the end of the service's connection raises the device's
    /// error event and ends the data stream's acquisition; called by the
    /// derived open once its data stream exists.
    void watch_service_loss();

    GenTL::Error store_TLDevice_GenICam_document();
    GenTL::Error store_RemoteDevice_GenICam_document();
    GenTL::Error store_RemoteDevice_original_GenICam_document();

    void set_stream_state_flag(bool open) noexcept { stream_open_.store(open); }
    bool stream_state_flag() const noexcept { return stream_open_.load(); }
    /// The service's stream channel of this device, through the remote port
    /// (one owner, write access needed); releasing the handle gives it back.
    virtual GenTL::Expected<ipc_rpc::client_object_handle> acquire_stream_channel();
    /// 0 direct transform, else the dedicated delivery thread; locked while the stream is open.
    uint32_t image_transform_queue_mode() const noexcept
    {
        return GenTL::Producer::Util::load_register_variable(image_transform_queue_mode_);
    }
    /// The transform features as the stream's image transform reads them per frame.
    transform_device_settings transform_settings() const noexcept
    {
        return {transform_max_concurrency_.load(std::memory_order_relaxed),
                transform_optimization_level_.load(std::memory_order_relaxed),
                profiler_overlay_.load(std::memory_order_relaxed), profiler_log_.load(std::memory_order_relaxed)};
    }
    const ipc_rpc::client_object_handle& remote_device_handle() const noexcept { return remote_device_; }

    /// A field of the settings block read or written as one atomic access:
    /// the service's process touches the same bytes.
    template <typename T>
    static T load_field(T& field) noexcept
    {
        static_assert(std::atomic_ref<T>::is_always_lock_free);
        return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
    }
    template <typename T>
    static void store_field(T& field, T value) noexcept
    {
        static_assert(std::atomic_ref<T>::is_always_lock_free);
        std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    }

protected:
    virtual producer_device_remote_port_base* remote_port() = 0;
    /// The device's data stream, whose device-level features the device's document holds; none here.
    virtual device_data_stream_base* data_stream() { return nullptr; }
    /// Hands one entry of the service's device event list to the consumer's event.
    virtual void deliver_device_event(const gds_ipc_interface::device_event_entry& entry) = 0;
    virtual void add_device_specific_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);

private:
    /// On the system's pool when the service's connection ended.
    void on_service_lost();
    void add_producer_device_base_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    void map_settings_block();
    GenTL::Error store_document(std::string_view suffix, std::string_view text);

    ipc_rpc::client_object_handle remote_device_;
    gds_ipc_interface::device_service_info service_info_;
    std::unique_ptr<gds_service::device_property_fields> private_settings_;
    notification_entry lost_entry_;
    notification_entry event_entry_;
    notification_entry service_lost_entry_;
    gds_helper::shared_memory_region::pointer region_;
    // Written by the stream's start and stop, read by the register lock.
    std::atomic<bool> stream_open_{false};
    uint32_t image_transform_queue_mode_ = 1;
    // Written by the consumer's register writes, read per frame on the delivery thread;
    // each value stands alone, so relaxed atomics suffice.
    std::atomic<uint32_t> transform_max_concurrency_{0};
    std::atomic<uint32_t> transform_optimization_level_{0};
    std::atomic<bool> profiler_overlay_{false};
    std::atomic<bool> profiler_log_{false};
};

} // namespace gds_producer
