// The remote device object, the part every transport technology shares: the
// client's two notification ids (device lost, device events), the client's
// ownership token under which the device reference records its access, the
// queue of device events not yet fetched, the transport-layer device
// document, and the defaults of the operations a technology does not offer.
// One object per successful "open_device" call; its methods run on the RPC
// executor threads at the same time.
#pragma once

#include "gds_service/client_ownership_token_base.h"
#include "gds_service/device_event_delivery.h"
#include "gds_service/notification_id_container.h"
#include "gds_service/rpc/access_rules.h"
#include "gds_service/rpc/client_access_source.h"
#include "gds_shared/gds_ipc_interface/device_service.h"
#include "genicam_gen/document_port_registry.h"

#include <deque>
#include <mutex>

namespace genicam_gen {
class document_registry_generator;
}
namespace gds_service {
struct service_static_info;
}

namespace gds_service::rpc {

class device_base : public gds_ipc_interface::device_service, public client_access_source {
public:
    /// The queue never holds more events than this after a push.
    static constexpr std::size_t max_queued_events = 1024;
    /// How many of the oldest events a full queue drops at once.
    static constexpr std::size_t dropped_events = 512;
    /// Nor more bytes than this (each event counted with its data), dropping
    /// its oldest; the newest event is always kept, whatever its size. Every
    /// event of a camera goes to each of its objects, and a camera's event
    /// may carry up to 64 KiB: by count alone, each object of a client that
    /// never takes its events would hold up to 64 MiB, of which its user is
    /// charged only the object's fixed share (resource_limits::object_bytes,
    /// 128 KiB), so two users' objects could take all the service's memory.
    /// Half that share leaves the rest to the object itself.
    static constexpr std::size_t max_queued_event_bytes = 64 * 1024;
    /// The longest camera read a client may ask for at once.
    static constexpr std::uint64_t max_read_length = 0x6400000;

    /// Takes the two ids; the token is made for the client whose call runs.
    device_base(notification_id_container lost_id, notification_id_container event_id);

    gds_ipc_interface::device_service_info get_device_service_info() override;
    gds_ipc_interface::gev_read_reg_result gev_read_reg(std::span<const std::uint32_t>, std::uint32_t,
                                                        std::uint64_t) override;
    gds_ipc_interface::gev_write_reg_result gev_write_reg(std::span<const gds_ipc_interface::gev_write_reg_cmd_entry>,
                                                          std::uint32_t, std::uint64_t) override;
    std::vector<gds_ipc_interface::device_event_entry> get_event_messages() override;
    std::string genicam_document() override;
    std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                            std::uint64_t length,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) override;
    std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                    std::span<const std::byte> data,
                                                                    std::uint32_t flags,
                                                                    std::uint64_t timeout) override;

    /// Queues one event (dropping the oldest half of a full queue, and the
    /// oldest events above the queue's bytes), then raises the event id
    /// without holding the queue. The event's bytes are shared with the
    /// camera's other objects, not copied.
    void push_device_event(device_event_delivery::shared_event entry);

    const client_token& token() const noexcept { return token_; }

    /// None here; the technology's object answers the mode its client holds.
    access_mode client_access_mode() const override;
    /// The mode this object's client holds, and whether it is privileged.
    client_rights client_rights_now() const;

protected:
    const notification_id_container& lost_id() const noexcept { return lost_id_; }
    /// Builds the transport-layer device document with the items the
    /// technology adds; nothing when `build` is false.
    void build_device_document(const service_static_info& info, bool build);
    /// The technology's features of the device document; none here.
    virtual void genicam_add_items(genicam_gen::document_registry_generator& generator);

private:
    /// Under event_mutex_.
    void drop_oldest_event();

    notification_id_container lost_id_;
    notification_id_container event_id_;
    client_token token_;
    bool privileged_ = false;
    genicam_gen::document_port_registry document_;
    std::mutex event_mutex_;
    // A deque: the oldest events leave one at a time without moving the rest.
    std::deque<device_event_delivery::shared_event> events_;
    std::size_t queued_event_bytes_ = 0;
};

} // namespace gds_service::rpc
