// Parking, taking and closing of parameter files.
#include "ipc_rpc/impl/parameter_file_parking.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/handed_file_ledger.h"

#include <algorithm>
#include <vector>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

} // namespace

parameter_file_parking::parameter_file_parking(std::size_t capacity, peer_account account,
                                               peer_limit_warnings& warnings, std::string peer_label)
    : capacity_(capacity), account_(std::move(account)), warnings_(warnings), peer_label_(std::move(peer_label))
{
}

parameter_file_parking::~parameter_file_parking()
{
    close();
}

bool parameter_file_parking::may_arrive(uint64_t token) const noexcept
{
    return token > last_arrival_ && std::find(abandoned_.begin(), abandoned_.end(), token) == abandoned_.end();
}

void parameter_file_parking::put(uint64_t token, impl_linux::unique_fd descriptor)
{
    // Closed outside the lock: the last descriptor of a large file frees its pages.
    impl_linux::unique_fd refused = std::move(descriptor);
    {
        std::lock_guard lock(mutex_);
        const bool expected = may_arrive(token);
        last_arrival_ = std::max(last_arrival_, token);
        if (closed_ || token == 0)
            return;
        if (!expected) {
            // Its call has been answered, or the token is not new: nothing will take it.
            std::erase(abandoned_, token);
            GDS_LOG(glog::level::debug, glog::channel::ipc,
                    "Client {} handed over a parameter file under token {}, which no call waits for; closed.",
                    peer_label_, token);
            return;
        }
        if (parked_.size() >= capacity_) {
            if (warnings_.first(peer_limit::parked_parameter_files))
                GDS_LOG(glog::level::warn, glog::channel::def,
                        "Client {} has handed over {} parameter files that no call has taken yet, the most the "
                        "service keeps; further ones are closed at once.",
                        peer_label_, parked_.size());
            return;
        }
        held_bytes charge;
        const peer_byte_budget::refusal charged =
            account_.try_charge(handed_file_ledger::min_charge, charge, held_bytes::memory::outside_heap);
        if (charged != peer_byte_budget::refusal::none) {
            const bool of_uid = charged == peer_byte_budget::refusal::uid_bound;
            if (warnings_.first(of_uid ? peer_limit::uid_bytes : peer_limit::total_bytes))
                GDS_LOG(glog::level::warn, glog::channel::def,
                        "Client {}: a parameter file would pass the bytes the service keeps for {}; closed.",
                        peer_label_, of_uid ? "one user" : "all clients");
            return;
        }
        parked_.insert_or_assign(token, parked_file{std::move(refused), std::move(charge)});
    }
    arrived_.notify_all();
}

std::expected<impl_linux::unique_fd, std::error_code> parameter_file_parking::take(uint64_t token,
                                                                                    std::chrono::milliseconds limit)
{
    parked_file taken;
    {
        std::unique_lock lock(mutex_);
        (void)arrived_.wait_for(lock, limit, [&] { return closed_ || !may_arrive(token) || parked_.contains(token); });
        if (closed_)
            return std::unexpected(std::make_error_code(std::errc::connection_aborted));
        const auto found = parked_.find(token);
        if (found == parked_.end()) {
            // Not there in time: should it come after all, it is closed on arrival.
            if (may_arrive(token)) {
                if (abandoned_.size() >= capacity_)
                    abandoned_.pop_front();
                abandoned_.push_back(token);
            }
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        taken = std::move(found->second);
        parked_.erase(found);
    }
    // The charge goes with the parking: the call charges the block it reads.
    return std::move(taken.descriptor);
}

void parameter_file_parking::abandon(uint64_t token)
{
    parked_file dropped;
    std::lock_guard lock(mutex_);
    if (const auto found = parked_.find(token); found != parked_.end()) {
        dropped = std::move(found->second);
        parked_.erase(found);
        return;
    }
    if (!may_arrive(token))
        return;
    if (abandoned_.size() >= capacity_)
        abandoned_.pop_front();
    abandoned_.push_back(token);
}

void parameter_file_parking::close()
{
    std::map<uint64_t, parked_file> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(parked_);
        abandoned_.clear();
    }
    arrived_.notify_all();
}

std::size_t parameter_file_parking::parked() const
{
    std::lock_guard lock(mutex_);
    return parked_.size();
}

} // namespace ipc_rpc::impl
