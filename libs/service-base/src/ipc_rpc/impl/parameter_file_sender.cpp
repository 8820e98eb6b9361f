// Handing parameter files to the service.
#include "ipc_rpc/impl/parameter_file_sender.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/rpc_packet.h"

#include <algorithm>

namespace ipc_rpc::impl {

parameter_file_sender::ticket::~ticket()
{
    if (owner_ == nullptr)
        return;
    std::vector<impl_linux::reusable_result_file> released; // punched outside the lock
    if (!read_)
        file_.abandon(); // the service may still read it: its block stays
    std::lock_guard lock(owner_->mutex_);
    --owner_->in_flight_;
    if (read_)
        owner_->keep(std::move(file_), released);
}

void parameter_file_sender::keep(impl_linux::reusable_result_file file,
                                 std::vector<impl_linux::reusable_result_file>& released)
{
    if (file.size() > max_kept_file_bytes) {
        released.push_back(std::move(file));
        return;
    }
    kept_.push_back(std::move(file));
    std::size_t kept_bytes = 0;
    for (const auto& kept : kept_)
        kept_bytes += kept.size();
    while (kept_.size() > max_kept_files || kept_bytes > max_kept_file_bytes) {
        kept_bytes -= kept_.front().size();
        released.push_back(std::move(kept_.front()));
        kept_.pop_front();
    }
}

std::size_t parameter_file_sender::kept_files() const
{
    std::lock_guard lock(mutex_);
    return kept_.size();
}

std::optional<parameter_file_sender::ticket> parameter_file_sender::hand_over(std::span<const std::byte> block)
{
    if (!sender_)
        return std::nullopt;
    std::optional<impl_linux::reusable_result_file> file;
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ >= max_parameter_files_in_flight)
            return std::nullopt;
        ++in_flight_;
        const auto found = std::find_if(kept_.begin(), kept_.end(),
                                        [&](const impl_linux::reusable_result_file& kept) {
                                            return kept.size() == block.size();
                                        });
        if (found != kept_.end()) {
            file.emplace(std::move(*found));
            kept_.erase(found);
        }
    }
    // Made and filled before the lock is taken again: only numbering and
    // sending need to keep their order.
    if (!file) {
        if (auto made = impl_linux::reusable_result_file::create(block.size()))
            file.emplace(std::move(*made));
    }
    if (file)
        (void)file->fill(block); // the file has the block's size
    std::vector<impl_linux::reusable_result_file> released;
    std::unique_lock lock(mutex_);
    if (file) {
        const uint64_t token = ++last_token_;
        const object_handover_bytes packet = make_object_handover(token);
        const int descriptors[] = {file->peer_descriptor()};
        // No wait for room: a service that does not read its socket at once
        // gets the block as packets.
        const std::error_code failed = sender_(packet, descriptors, std::chrono::milliseconds(0));
        if (!failed)
            return std::optional<ticket>(std::in_place, *this, token, std::move(*file));
        GDS_LOG(gds_helper::log::level::debug, gds_helper::log::channel::ipc,
                "Parameter block of {} bytes not handed over as a file ({}); sent as packets.", block.size(),
                failed.message());
        // Not sent: nobody else has it.
        keep(std::move(*file), released);
    }
    --in_flight_;
    return std::nullopt;
}

} // namespace ipc_rpc::impl
