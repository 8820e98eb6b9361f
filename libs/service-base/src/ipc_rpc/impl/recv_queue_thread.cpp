// The receive loop: pop, check, dispatch, release.
#include "ipc_rpc/impl/recv_queue_thread.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/rpc_packet.h"

#include <bit>
#include <chrono>
#include <exception>
#include <optional>

namespace ipc_rpc::impl {
namespace {
namespace glog = gds_helper::log;
} // namespace

// Only stores references: the channel, the caller and the callee must outlive this object. No
// thread exists until start().
recv_queue_thread::recv_queue_thread(shm_channel& incoming, rpc_caller_instance& caller,
                                     rpc_callee_instance& callee) noexcept
    : incoming_(incoming), caller_(caller), callee_(callee)
{
}

recv_queue_thread::~recv_queue_thread()
{
    stop();
}

void recv_queue_thread::start(std::string name, notification_callback callback, std::weak_ptr<void> keep_alive,
                              std::shared_ptr<thread_reaper> reaper)
{
    // name_ and callback_ are set before the thread exists, because thread_main() reads them
    // without a lock.
    name_ = std::move(name);
    callback_ = std::move(callback);
    state_ = std::make_shared<thread_state>();
    // Recorded now because an expired weak pointer is ambiguous later: it may mean that no owner
    // was ever given (go on without one) or that the owner is being destroyed (end the loop).
    const bool guarded = !keep_alive.expired();
    reaper_ = std::move(reaper);
    // Entered before the thread starts, so it never runs uncounted. Without a reaper the ticket
    // stays null and is not used.
    ticket_ = reaper_ ? reaper_->enter() : nullptr;
    // The stop token is not consulted: closing the channel ends the loop.
    try {
        // The lambda keeps its own copies of state, reaper and ticket: if the owner dies on this
        // thread, the members are gone while the last steps still need them.
        thread_ = std::jthread([this, keep_alive = std::move(keep_alive), guarded, state = state_, reaper = reaper_,
                                ticket = ticket_] {
            thread_main(keep_alive, guarded, state);
            // The last act: whatever the thread tore down is gone by now.
            if (reaper)
                reaper->leave(*ticket);
        });
    } catch (...) {
        // No thread came into being, so the lambda will never call leave(); the enter() above is
        // undone here.
        if (reaper_)
            reaper_->leave(*ticket_);
        throw;
    }
}

void recv_queue_thread::stop()
{
    // Closing comes first because it wakes a thread that waits in pop(); joining before that could
    // wait forever.
    incoming_.close();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // The owner is being destroyed by the packet this thread handles:
            // the thread sees the flag once the handler returns and ends.
            state_->orphaned.store(true, std::memory_order_release);
            // A jthread that is still joinable in its destructor would try to join itself on this
            // very thread, so it has to be handed over or detached before the object goes.
            if (!reaper_ || !reaper_->adopt(thread_, ticket_))
                thread_.detach();
        } else {
            thread_.join();
        }
    }
    callback_ = nullptr;
}

// Each round drops stalled calls if there are partial ones, waits for one pop result, handles it
// while holding the owner, then checks the orphaned flag before touching a member again. A break
// leads to caller_.close(); the orphaned returns skip it because the object is gone.
void recv_queue_thread::thread_main(std::weak_ptr<void> keep_alive, bool guarded,
                                    const std::shared_ptr<thread_state>& state)
{
    gds_helper::set_thread_name(name_);
    try {
        for (;;) {
            // While a parameter block is half received, the thread also
            // wakes when it would stall, whether the peer sends more or not.
            std::optional<std::chrono::steady_clock::time_point> stalls_at;
            if (callee_.partial_call_count() != 0) {
                std::shared_ptr<void> owner;
                if (guarded) {
                    owner = keep_alive.lock();
                    if (!owner)
                        break;
                }
                // If blocks remain, the result is the earliest time one of them stalls and limits
                // the pop below; if none remain it is empty and the pop waits without a limit.
                stalls_at = callee_.drop_stalled_calls(std::chrono::steady_clock::now());
                owner.reset();
                if (state->orphaned.load(std::memory_order_acquire))
                    return;
            }
            shm_pop_result popped = stalls_at ? incoming_.pop_until(*stalls_at) : incoming_.pop();
            if (popped.kind == shm_pop_result::closed)
                break;
            // The time limit passed without a packet: the next round calls drop_stalled_calls()
            // with a fresh clock.
            if (popped.kind == shm_pop_result::nothing_yet)
                continue;
            std::shared_ptr<void> owner;
            if (guarded) {
                owner = keep_alive.lock();
                if (!owner)
                    break; // the owner is being destroyed elsewhere and joins this thread
            }
            if (popped.kind == shm_pop_result::packet) {
                receive_span(popped.packet_slot);
                incoming_.release_slot(popped.packet_slot);
            } else {
                deliver_notifications(popped);
            }
            owner.reset(); // may destroy the owner, and this object with it
            if (state->orphaned.load(std::memory_order_acquire))
                return;
        }
    } catch (const std::exception& error) {
        if (state->orphaned.load(std::memory_order_acquire))
            return; // the owner went while the exception unwound
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "{} ended with: {}", name_, error.what());
        // An exception that gets this far ends the connection's receiving for good, so the channel
        // is closed before the caller is.
        incoming_.close();
    }
    caller_.close();
}

void recv_queue_thread::deliver_notifications(const shm_pop_result& popped)
{
    if (!callback_)
        return;
    for (std::size_t word = 0; word < popped.words.size(); ++word) {
        // Visits the set bits from lowest to highest; bits & (bits - 1) clears the lowest one.
        // With words[1] == 0b1010 the bits are 1 and 3, so the callback gets the ids 65 and 67.
        for (uint64_t bits = popped.words[word]; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<uint64_t>(std::countr_zero(bits));
            // Caught per bit, so that one failing callback does not lose the notifications after
            // it or end the receive thread.
            try {
                callback_(word * 64 + bit);
            } catch (const std::exception& error) {
                GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Notification callback failed with: {}",
                                error.what());
            }
        }
    }
}

// A packet with a bad header is logged and dropped without a reply, since its seq_id cannot be
// relied on. The method returns normally then, so the loop still releases the slot and goes on.
void recv_queue_thread::receive_span(std::span<const std::byte> slot)
{
    auto packet = read_packet(slot);
    if (!packet) {
        if (packet.error() == packet_fault::too_small)
            GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "{} failed with: Packet too small ({} bytes)",
                            "receive_span", slot.size());
        else
            GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                            "{} failed with: rpc_packet_header::packet_size too large ({} bytes)", "receive_span",
                            slot.size());
        return;
    }
    const rpc_packet_header& header = packet->header;
    GDS_LOG(glog::level::trace, glog::channel::ipc, "{}, Packet recv type={:10}, id={:4}, len={:5}", name_,
            packet_type_name(header.type()), header.seq_id, header.packet_size);
    receive_rpc_packet_(header.type(), header.seq_id, packet->bytes);
}

// Calls, closes and file acknowledgements go to the callee, replies to the caller. A value that
// matches no case falls out of the switch to the log line at the end, and the connection stays up.
void recv_queue_thread::receive_rpc_packet_(uint8_t type, uint64_t seq_id, std::span<const std::byte> packet)
{
    switch (static_cast<rpc_packet_type>(type)) {
    case rpc_packet_type::call_close:
    case rpc_packet_type::call_start:
    case rpc_packet_type::call_step:
    case rpc_packet_type::file_ack:
        callee_.receive_rpc_packet(type, seq_id, packet);
        return;
    case rpc_packet_type::ret_start:
    case rpc_packet_type::ret_step:
    case rpc_packet_type::ret_err:
    case rpc_packet_type::ret_file:
        caller_.receive_packet(type, seq_id, packet);
        return;
    case rpc_packet_type::service_announce:
    case rpc_packet_type::client_announce:
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Announce packets should be sent via the control socket. Id: {}, seq_id={}, pckt-size={}", type,
                        seq_id, packet.size());
        return;
    }
    GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                    "Unknown rpc_packet_type received. Id: {}, seq_id={}, pckt-size={}", type, seq_id, packet.size());
}

} // namespace ipc_rpc::impl
