// Handing parameter files to the service.
#include "ipc_rpc/impl/parameter_file_sender.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/result_file.h"

namespace ipc_rpc::impl {

parameter_file_sender::ticket::~ticket()
{
    if (owner_ == nullptr)
        return;
    std::lock_guard lock(owner_->mutex_);
    --owner_->in_flight_;
}

std::optional<parameter_file_sender::ticket> parameter_file_sender::hand_over(std::span<const std::byte> block)
{
    if (!sender_)
        return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ >= max_parameter_files_in_flight)
            return std::nullopt;
        ++in_flight_;
    }
    // Written before the lock is taken again: only numbering and sending
    // need to keep their order.
    auto file = impl_linux::create_result_file(block);
    std::unique_lock lock(mutex_);
    if (file) {
        const uint64_t token = ++last_token_;
        const object_handover_bytes packet = make_object_handover(token);
        const int descriptors[] = {file->for_peer.get()};
        // No wait for room: a service that does not read its socket at once
        // gets the block as packets.
        const std::error_code failed = sender_(packet, descriptors, std::chrono::milliseconds(0));
        if (!failed)
            return std::optional<ticket>(std::in_place, *this, token);
        GDS_LOG(gds_helper::log::level::debug, gds_helper::log::channel::ipc,
                "Parameter block of {} bytes not handed over as a file ({}); sent as packets.", block.size(),
                failed.message());
    }
    --in_flight_;
    return std::nullopt;
}

} // namespace ipc_rpc::impl
