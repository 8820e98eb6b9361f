// Parking, taking and closing of parameter files.
#include "ipc_rpc/impl/parameter_file_parking.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/impl/handed_file_ledger.h"

#include <algorithm>
#include <vector>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

} // namespace

// Matches descriptors arriving through put() with calls asking through take_or_wait(), whichever
// side comes first. A file that is early lands in parked_, a call that is early leaves its
// delivery in waiting_, and abandon() records tokens whose file should find no taker.
// last_arrival_ ties these together, since it decides whether a missing file can still come. One
// mutex guards all of this state, while deliveries run and descriptors close after it is released.
// After close() nothing is parked or waits again.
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
    // last_arrival_ starts at 0, so token 0 can never arrive and a call naming it is refused.
    return token > last_arrival_ && std::find(abandoned_.begin(), abandoned_.end(), token) == abandoned_.end();
}

void parameter_file_parking::remember_abandoned(uint64_t token)
{
    // Bounded by dropping the oldest: with a capacity of 2, adding 8 to 5 and 6 leaves 6 and 8.
    if (abandoned_.size() >= capacity_)
        abandoned_.pop_front();
    abandoned_.push_back(token);
}

void parameter_file_parking::park(uint64_t token, impl_linux::unique_fd& descriptor)
{
    held_bytes charge;
    const peer_byte_budget::refusal charged =
        account_.try_charge(handed_file_ledger::min_charge, charge, held_bytes::memory::outside_heap);
    if (charged == peer_byte_budget::refusal::none) {
        // The descriptor is moved out only here; after a refusal it is still the caller's, and
        // put() closes it when it returns.
        parked_.insert_or_assign(token, parked_file{std::move(descriptor), std::move(charge)});
        return;
    }
    const bool of_uid = charged == peer_byte_budget::refusal::uid_bound;
    if (warnings_.first(of_uid ? peer_limit::uid_bytes : peer_limit::total_bytes))
        GDS_LOG_LIMITED_PER(of_uid ? 0 : 1, 2, glog::level::warn, glog::channel::def,
                            "Client {}: a parameter file would pass the bytes the service keeps for {}; closed.",
                            peer_label_, of_uid ? "one user" : "all clients");
}

void parameter_file_parking::put(uint64_t token, impl_linux::unique_fd descriptor)
{
    // Deliveries run, and refused descriptors close, outside the lock: a
    // delivery queues its call, and the last descriptor of a large file
    // frees its pages.
    impl_linux::unique_fd file = std::move(descriptor);
    std::vector<delivery> never_coming;
    delivery arrived;
    {
        std::lock_guard lock(mutex_);
        // Must be read before last_arrival_ is raised, or every new token would look like an old
        // one.
        const bool expected = may_arrive(token);
        last_arrival_ = std::max(last_arrival_, token);
        // Tokens come in rising order: a call still waiting for a lower one
        // waits in vain.
        for (auto waiter = waiting_.begin(); waiter != waiting_.end() && waiter->first < last_arrival_;) {
            // The map is sorted by token, so the loop stops at the first one not lower. With calls
            // waiting for 3, 5 and 7, the arrival of 5 fails 3, leaves 5 for the lookup below and
            // keeps 7 waiting.
            never_coming.push_back(std::move(waiter->second));
            waiter = waiting_.erase(waiter);
        }
        if (!closed_ && token != 0) {
            if (const auto waiter = waiting_.find(token); waiter != waiting_.end()) {
                arrived = std::move(waiter->second);
                waiting_.erase(waiter);
            } else if (!expected) {
                // Its call has been answered, or the token is not new: nothing will take it.
                std::erase(abandoned_, token);
                GDS_LOG(glog::level::debug, glog::channel::ipc,
                        "Client {} handed over a parameter file under token {}, which no call waits for; closed.",
                        peer_label_, token);
            } else if (parked_.size() >= capacity_) {
                if (warnings_.first(peer_limit::parked_parameter_files))
                    GDS_LOG_LIMITED(
                        glog::level::warn, glog::channel::def,
                        "Client {} has handed over {} parameter files that no call has taken yet, the most the "
                        "service keeps; further ones are closed at once.",
                        peer_label_, parked_.size());
            } else {
                park(token, file);
            }
        }
    }
    for (delivery& waiter : never_coming)
        waiter(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
    if (arrived)
        arrived(std::move(file));
}

std::optional<parameter_file_parking::taken_file> parameter_file_parking::take_or_wait(uint64_t token,
                                                                                        delivery deliver)
{
    // Declared outside the locked block, so the charge is given back after the mutex is released.
    parked_file taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return std::unexpected(std::make_error_code(std::errc::connection_aborted));
        const auto found = parked_.find(token);
        if (found == parked_.end()) {
            // A client has no more files out than the area parks, so no
            // more of its calls can wait for one.
            const bool can_come = may_arrive(token);
            // A second call for the same token is refused, but the token is not marked abandoned:
            // the first call still needs the file.
            const bool waited_for = waiting_.contains(token);
            if (!can_come || waited_for || waiting_.size() >= capacity_) {
                // True only when waiting_ is full. The file may still come, so its token is
                // remembered and put() closes it instead of parking it for nobody.
                if (can_come && !waited_for)
                    remember_abandoned(token);
                return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
            }
            waiting_.emplace(token, std::move(deliver));
            return std::nullopt;
        }
        taken = std::move(found->second);
        parked_.erase(found);
    }
    // The charge goes with the parking: the call charges the block it reads.
    return std::move(taken.descriptor);
}

void parameter_file_parking::abandon(uint64_t token)
{
    // Declared before the lock and so destroyed after it: the descriptor closes with the mutex
    // free.
    parked_file dropped;
    std::lock_guard lock(mutex_);
    if (const auto found = parked_.find(token); found != parked_.end()) {
        dropped = std::move(found->second);
        parked_.erase(found);
        return;
    }
    if (may_arrive(token))
        remember_abandoned(token);
}

void parameter_file_parking::close()
{
    // Swapped out under the lock and destroyed after it. A second close(), such as the
    // destructor's, finds empty maps.
    std::map<uint64_t, parked_file> dropped;
    std::map<uint64_t, delivery> dropped_waiters;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(parked_);
        dropped_waiters.swap(waiting_);
        abandoned_.clear();
    }
}

std::size_t parameter_file_parking::parked() const
{
    std::lock_guard lock(mutex_);
    return parked_.size();
}

// Deliveries that put() has taken out but not yet called are no longer counted.
std::size_t parameter_file_parking::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

} // namespace ipc_rpc::impl
