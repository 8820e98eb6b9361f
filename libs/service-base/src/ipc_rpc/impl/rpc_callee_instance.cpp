// Checking, joining and dispatching incoming calls, and the tasks that run
// them and send their replies.
#include "ipc_rpc/impl/rpc_callee_instance.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/impl/block_splitter.h"
#include "ipc_rpc/impl/call_output_cache.h"
#include "ipc_rpc/impl/handed_file_ledger.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/impl/status_code.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

/// Without a budget, the first bytes of a parameter block are reserved at
/// once and the rest as the steps bring them: a declared total costs nothing
/// until it is sent. A block charged to a budget is reserved whole: the
/// service maps large blocks on their own (see the server), so its pages cost
/// nothing until they are written, the block is never copied to grow, and it
/// goes back to the system in one piece.
constexpr std::size_t initial_block_reserve = 64 * 1024;

/// A name from the peer as it may appear in a log line: control characters
/// would let the peer forge lines of its own.
std::string printable(std::string_view name)
{
    // Works on a copy, since the name may lie in the packet itself. A newline (0x0a) becomes '?';
    // the cast to unsigned char keeps bytes from 0x80 up, which a signed char would make negative
    // and so less than 0x20.
    std::string text(name);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return text;
}

/// The flags of a packet whose header may be incomplete (none then).
rpc_flags header_flags(std::span<const std::byte> packet) noexcept
{
    // Copied with memcpy because the packet's bytes need not be aligned for a uint32_t. The low 8
    // bits are the type and the upper 24 the flags: 0x00000102 gives flags 1 and type 2.
    uint32_t type_and_flags = 0;
    if (packet.size() < sizeof type_and_flags)
        return 0;
    std::memcpy(&type_and_flags, packet.data(), sizeof type_and_flags);
    return type_and_flags >> 8;
}

/// Runs a registered function; a thrown status counts as returned, and any
/// other exception becomes the reply "resource exhausted" instead of ending
/// the executor thread.
int32_t run_function(const rpc_function& function, rpc_call_context& context, uint64_t seq_id) noexcept
{
    // The method is noexcept, so whatever a function throws has to end here. The order of the
    // handlers matters only for the log text: a status gives its own code, the other two end in
    // the shared return below.
    try {
        return code_of(function(context));
    } catch (status thrown) {
        return code_of(thrown);
    } catch (const std::exception& error) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Call with seq_id={} failed with an exception: {}",
                        seq_id, error.what());
    } catch (...) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Call with seq_id={} failed with an exception", seq_id);
    }
    return code_of(status::resource_exhausted);
}

} // namespace

// Members initialise in the order the class declares them, so table_root_ has to come before
// account_, and executor_ before tasks_: each pair reads a parameter that the second one moves
// away. The callback given to the task list captures this and only logs.
rpc_callee_instance::rpc_callee_instance(channel_interface& reply_channel,
                                         std::shared_ptr<executor_thread_pool_interface> executor,
                                         const function_table_set& tables, connection_getter getter,
                                         const resource_limits& limits, peer_account account)
    : reply_channel_(reply_channel),
      executor_(executor),
      table_root_(tables, account, limits.object_bytes),
      partial_bytes_limit_(limits.partial_call_bytes),
      stall_limit_(limits.partial_call_stall),
      account_(std::move(account)),
      connection_getter_(std::move(getter)),
      tasks_(std::make_shared<task_list_container>(
          std::move(executor), limits.queued_calls, limits.running_calls, [this](std::size_t queued) {
              if (warnings_.first(peer_limit::queued_calls))
                  GDS_LOG_LIMITED(
                      glog::level::warn, glog::channel::def,
                      "Client {} has {} calls waiting for the executor; taking no more of its packets until one "
                      "runs.",
                      peer_label(reply_channel_.peer_id(), account_), queued);
          }))
{
    // The share per user applies only when the account carries run slots; without them the limits
    // passed to the task list are the only ones set here.
    if (account_.run_slots)
        tasks_->set_user_share(account_.run_slots, account_.uid);
}

rpc_callee_instance::~rpc_callee_instance()
{
    close();
}

// Queued tasks and the list's callback hold a plain this, so the list has to be closed before the
// members they use are destroyed. The destructor relies on this call for that.
void rpc_callee_instance::close()
{
    tasks_->close();
}

// Runs on the receive thread. The packet's bytes are valid only until this returns, because the
// slot is released afterwards, so whatever must live longer is copied on the way.
void rpc_callee_instance::receive_rpc_packet(uint8_t type, uint64_t seq_id, std::span<const std::byte> packet)
{
    try {
        switch (static_cast<rpc_packet_type>(type)) {
        case rpc_packet_type::call_start:
            receive_call_start(seq_id, packet);
            return;
        case rpc_packet_type::call_step:
            receive_call_step(seq_id, packet);
            return;
        case rpc_packet_type::call_close:
            receive_close_handle(seq_id, packet);
            return;
        case rpc_packet_type::file_ack:
            // An acknowledgement gets no reply; one that cannot be read is dropped silently.
            if (auto token = read_file_ack(packet))
                reply_channel_.release_handed_file(*token);
            return;
        default:
            GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                            "Unknown rpc_packet_type received. Id: {}, seq_id={}, pckt-size={}", type, seq_id,
                            packet.size());
            return;
        }
    } catch (const std::exception& error) {
        // No room to queue the call (or to hold its block): the caller hears so.
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Failed to accept call with seq_id={}: {}", seq_id,
                        error.what());
        // The parsed fields are out of scope here, so the flags are read again from the raw
        // packet; a call sent with the no-reply flag stays unanswered even now.
        refuse(code_of(status::resource_exhausted), seq_id, header_flags(packet));
    }
}

// Checks run from cheap to costly: header, function lookup, size limits, charge, and only then the
// allocation. A call that is complete in this packet is run or queued at once; a longer one is
// kept in partial_calls_ until its steps arrive.
void rpc_callee_instance::receive_call_start(uint64_t seq_id, std::span<const std::byte> packet)
{
    auto fields = read_call_start(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Failed to find call header in packet with seq_id={}.",
                        seq_id);
        // Without readable fields the flags are unknown, so the error goes out whatever the packet
        // asked for, under the seq_id from the packet header.
        send_ret_err_packet(code_of(status::bad_packet), seq_id, {});
        return;
    }
    // An empty result means that find_function() has already logged and refused the call, so there
    // is nothing left to send.
    std::optional<function_lookup_result> found = find_function(*fields);
    if (!found)
        return;

    const std::span<const std::byte> chunk = fields->chunk;
    // The whole parameter block is here, which includes a call without parameters (total 0, empty
    // chunk). Such a block skips the size limits and the charge below.
    if (chunk.size() >= fields->total) {
        // Runs at once on the receive thread only if the function is marked for it and the task
        // list is idle; otherwise it takes the queue like any other call. The pointer from
        // target.get() stays valid because found holds the object until this method returns.
        if (found->site == call_site::receive_thread && tasks_->idle()) {
            run_inline(fields->seq_id, found->target.get(), *found->function, chunk, fields->flags,
                       fields->reply_cell);
            return;
        }
        // The chunk is copied because the task runs after the slot may have been given back. The
        // empty first element is the charge: blocks of one packet are not charged to the account.
        execute_function_and_send_response(fields->seq_id, std::move(found->target), found->function,
                                           {{}, std::vector<std::byte>(chunk.begin(), chunk.end())}, fields->flags,
                                           fields->reply_cell);
        return;
    }
    // Checked against the announced total, before any step arrives, so an oversized call costs no
    // memory.
    if (fields->total > max_result_block_size) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Call with seq_id={} announces a parameter block of {} bytes; refused.", fields->seq_id,
                        fields->total);
        refuse(code_of(status::block_too_large), fields->seq_id, fields->flags);
        return;
    }
    // Compares with the room that is left instead of adding, so the sum cannot overflow, and min()
    // keeps the subtraction from wrapping. With a limit of 100 and 70 held, 30 are left: a total
    // of 30 passes, 31 is refused.
    if (fields->total > partial_bytes_limit_ - std::min(partial_bytes_, partial_bytes_limit_)) {
        if (warnings_.first(peer_limit::partial_call_bytes))
            GDS_LOG_LIMITED(
                glog::level::warn, glog::channel::def,
                "Client {}: a call announces {} bytes while {} bytes of its half-received calls are held (at "
                "most {}); refused.",
                peer_label(reply_channel_.peer_id(), account_), fields->total, partial_bytes_, partial_bytes_limit_);
        refuse(code_of(status::resource_exhausted), fields->seq_id, fields->flags);
        return;
    }
    // Charged before the block is allocated. If the assembler fails below, the charge is given
    // back when this local goes out of scope.
    held_bytes charge;
    if (!charge_block(fields->seq_id, fields->total, charge)) {
        refuse(code_of(status::resource_exhausted), fields->seq_id, fields->flags);
        return;
    }
    auto block = block_assembler::start(fields->total, chunk, max_result_block_size,
                                        account_.budget ? fields->total : initial_block_reserve);
    if (!block) {
        refuse(block.error().value(), fields->seq_id, fields->flags);
        return;
    }
    // The stall clock starts with the first chunk: last_progress is the time of this packet.
    partial_call call{fields->seq_id,     std::move(found->target), found->function,
                      fields->flags,      fields->total,            fields->reply_cell,
                      std::move(charge),  std::move(*block),        std::chrono::steady_clock::now()};
    add_transaction(std::move(call));
}

// Only a found function is returned. Each other outcome is logged and refused here with its own
// status, and names from the peer go through printable() before they reach the log.
std::optional<function_lookup_result> rpc_callee_instance::find_function(const call_start_fields& fields)
{
    function_lookup_result found = table_root_.find(fields.handle, fields.name());
    switch (found.result) {
    case function_lookup_result::found:
        return found;
    case function_lookup_result::global_function_missing:
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Failed to find global function '{}'.",
                        printable(fields.name()));
        refuse(code_of(status::function_not_found), fields.seq_id, fields.flags);
        break;
    case function_lookup_result::object_missing:
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Failed to find object instance (id={})", fields.handle);
        refuse(code_of(status::object_not_found), fields.seq_id, fields.flags);
        break;
    case function_lookup_result::method_missing:
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Failed to find method (name='{}') on object (id={}).",
                        printable(fields.name()), fields.handle);
        refuse(code_of(status::function_not_found), fields.seq_id, fields.flags);
        break;
    case function_lookup_result::object_expired:
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Object instance for id={} expired", fields.handle);
        refuse(code_of(status::object_expired), fields.seq_id, fields.flags);
        break;
    }
    return std::nullopt;
}

// Joins one step to its call. There are three ends: an error drops the call and answers it, an
// incomplete block only renews the stall clock, and a complete one leaves the list and is queued
// to run.
void rpc_callee_instance::receive_call_step(uint64_t seq_id, std::span<const std::byte> packet)
{
    auto fields = read_step(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Failed to fetch call header from receive_call_step packet.");
        send_ret_err_packet(code_of(status::bad_packet), seq_id, {});
        return;
    }
    auto it = std::find_if(partial_calls_.begin(), partial_calls_.end(),
                           [&](const partial_call& call) { return call.seq_id == fields->seq_id; });
    // Late steps of a call that was dropped earlier, as stalled or to make room, also end here,
    // because its entry is gone.
    if (it == partial_calls_.end()) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Failed to find transaction based on the sequence-id {}.", fields->seq_id);
        send_ret_err_packet(code_of(status::unknown_transaction), fields->seq_id, {});
        return;
    }
    // Steps are sent in order; one at any other offset would overwrite what
    // arrived, leave a hole, or run past the block.
    const std::span<const std::byte> chunk = fields->chunk;
    // Read before add_step() so that the log shows how much had arrived before the rejected step.
    const uint64_t received = it->block.received();
    auto added = it->block.add_step(fields->offset, chunk);
    if (!added) {
        GDS_LOG_LIMITED(
            glog::level::error, glog::channel::ipc,
            "Call step for seq_id={} at offset {} with {} bytes does not follow the {} of {} bytes received.",
            fields->seq_id, fields->offset, chunk.size(), received, it->total);
        // Erased only after the log line, which still reads it->total; from here on the iterator
        // is invalid, so the reply uses fields->seq_id.
        erase_partial(it);
        send_ret_err_packet(added.error().value(), fields->seq_id, {});
        return;
    }
    // False means that the step fitted but bytes are still missing. Only an accepted step moves
    // last_progress, so a peer cannot keep a block alive without sending data that fits.
    if (!*added) {
        it->last_progress = std::chrono::steady_clock::now();
        return;
    }
    // Moved out before the entry is erased. erase_partial() still reads the entry's total
    // afterwards, which is a plain number that the move leaves in place.
    partial_call call = std::move(*it);
    erase_partial(it);
    // The charge travels with the block into the task, so the bytes stay counted against the
    // account until the call has run.
    execute_function_and_send_response(call.seq_id, std::move(call.target), call.function,
                                       {std::move(call.charge), call.block.take_block()}, call.flags,
                                       call.reply_cell);
}

// Only parses here; the object itself is released in a task, so its destructor does not run on the
// receive thread on account of this packet.
void rpc_callee_instance::receive_close_handle(uint64_t seq_id, std::span<const std::byte> packet)
{
    auto fields = read_call_close(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Failed to fetch call header from close_handle packet.");
        send_ret_err_packet(code_of(status::bad_packet), seq_id, {});
        return;
    }
    execute_close_handle(fields->seq_id, fields->handle, fields->flags);
}

// Charges the whole announced total, not just what has arrived. On refusal it only logs, telling
// the bound for one user from the bound for all clients; the caller has to send the refusal.
bool rpc_callee_instance::charge_block(uint64_t seq_id, uint32_t total, held_bytes& charge)
{
    const peer_byte_budget::refusal refused = account_.try_charge(total, charge, held_bytes::memory::heap);
    if (refused == peer_byte_budget::refusal::none)
        return true;
    const bool of_uid = refused == peer_byte_budget::refusal::uid_bound;
    if (warnings_.first(of_uid ? peer_limit::uid_bytes : peer_limit::total_bytes))
        GDS_LOG_LIMITED_PER(
            of_uid ? 0 : 1, 2, glog::level::warn, glog::channel::def,
            "Client {}: call seq_id={} announces {} bytes, more than the service keeps for {} ({} bytes of at "
            "most {} held); refused.",
            peer_label(reply_channel_.peer_id(), account_), seq_id, total, of_uid ? "one user" : "all clients",
            of_uid ? account_.budget->held(account_.uid) : account_.budget->held_total(),
            of_uid ? account_.budget->per_uid_limit() : account_.budget->total_limit());
    return false;
}

// Makes room first if the list has grown past its limit, then appends, so the new call is never
// among those dropped. New entries go to the back, which keeps the oldest at the front.
void rpc_callee_instance::add_transaction(partial_call call)
{
    if (partial_calls_.size() > partial_call_limit) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc,
                        "Call transaction list size == {}, erasing oldest 64 elements.", partial_calls_.size());
        // Their callers would otherwise wait for a reply that never comes.
        for (std::size_t i = 0; i < partial_calls_dropped; ++i) {
            // front() needs an entry in each round, so partial_calls_dropped must not exceed
            // partial_call_limit + 1, the smallest size that gets here. The refusal comes before
            // the erase because it reads the entry.
            refuse(code_of(status::resource_exhausted), partial_calls_.front().seq_id, partial_calls_.front().flags);
            erase_partial(partial_calls_.begin());
        }
    }
    // Added before the move, and in step with the subtraction in erase_partial(): partial_bytes_
    // is the sum of the announced totals in the list, not of the bytes received.
    partial_bytes_ += call.total;
    partial_calls_.push_back(std::move(call));
}

// Walks the whole list, since steps renew last_progress and the oldest entry need not be the first
// to stall. Returns the earliest stall time among the calls that stay, or nothing when none are
// left.
std::optional<std::chrono::steady_clock::time_point> rpc_callee_instance::drop_stalled_calls(
    std::chrono::steady_clock::time_point now)
{
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = partial_calls_.begin(); it != partial_calls_.end();) {
        // Time that the receive thread spent blocked in push_task() does not count. With a limit
        // of 5000 ms, progress at 1000 and receiving resumed at 4000, the call stalls at 9000, not
        // at 6000.
        const auto stalls_at = std::max(it->last_progress, receive_resumed_) + stall_limit_;
        // A call is dropped at exactly its stall time, so a thread that wakes at the returned time
        // finds it due and does not spin.
        if (now < stalls_at) {
            next = next ? std::min(*next, stalls_at) : stalls_at;
            ++it;
            continue;
        }
        if (warnings_.first(peer_limit::stalled_call))
            GDS_LOG_LIMITED(glog::level::warn, glog::channel::def,
                            "Client {}: the parameter block of call seq_id={} gained no byte for {} ms ({} of {} bytes "
                            "received); dropped, its bytes given back.",
                            peer_label(reply_channel_.peer_id(), account_), it->seq_id, stall_limit_.count(),
                            it->block.received(), it->total);
        // The bytes go back before the peer hears of it.
        const uint64_t seq_id = it->seq_id;
        // Copied, like the seq_id, because the entry is gone when the refusal is sent. Erasing
        // returns the next entry, so the loop must not advance on this path.
        const rpc_flags flags = it->flags;
        it = erase_partial(it);
        refuse(code_of(status::resource_exhausted), seq_id, flags);
    }
    return next;
}

// Removals from partial_calls_ go through here so that partial_bytes_ follows the list. min()
// keeps the unsigned count from wrapping below zero. Erasing from a deque can invalidate other
// iterators, so callers go on only with the returned one.
std::deque<rpc_callee_instance::partial_call>::iterator rpc_callee_instance::erase_partial(
    std::deque<partial_call>::iterator it)
{
    partial_bytes_ -= std::min<uint64_t>(partial_bytes_, it->total);
    return partial_calls_.erase(it);
}

// The task owns the target and the block but holds the function as a plain pointer, so the table
// entry it points to must stay in place until the task has run.
void rpc_callee_instance::execute_function_and_send_response(uint64_t seq_id, std::shared_ptr<void> target,
                                                             const rpc_function* function, charged_block block,
                                                             rpc_flags flags, uint32_t reply_cell)
{
    // Shared: the task is copyable and the charge is not.
    push_task([this, seq_id, target = std::move(target), function,
               block = std::make_shared<charged_block>(std::move(block)), flags,
               reply_cell](const std::shared_ptr<rpc_connection_client>& connection) mutable {
        // The block is moved out, so the task can run only once with its parameters.
        run_and_reply(seq_id, target, *function, std::move(block->block), flags, reply_cell, connection);
        block->charge.reset(); // the parameter block is freed with the call's context
    });
}

// Runs one queued call on an executor thread: sets the current caller for the time of the call,
// runs the function, lets go of the object and then replies. A status other than success is sent
// the same way, together with whatever output the function had written.
void rpc_callee_instance::run_and_reply(uint64_t seq_id, std::shared_ptr<void>& target, const rpc_function& function,
                                        std::vector<std::byte> params, rpc_flags flags, uint32_t reply_cell,
                                        const std::shared_ptr<rpc_connection_client>& connection)
{
    // The scope gets raw pointers to the account and the connection; both outlive it, as the
    // account is a member and the task's argument holds the connection.
    impl::current_caller_scope caller(reply_channel_.peer_id(), account_.uid, &account_, connection.get());
    rpc_call_context context{target.get(), rpc_param_reader(std::move(params)), take_call_output(), connection};
    const int32_t code = run_function(function, context, seq_id);
    // The object goes before the reply: a caller that closes it as soon as
    // the reply arrives must find it released (a camera hold, say), not
    // still kept alive by this task until the executor drops it.
    context.target = nullptr;
    target.reset();
    // A call with the no-reply flag still runs in full; its code and output are dropped here.
    if ((flags & rpc_flag_no_reply) == 0)
        reply_channel_.send_reply(seq_id, code, std::move(context.output), reply_cell);
}

// The counterpart of run_and_reply() on the receive thread, without a task or a charge. No packet
// of this connection is read while the function runs, so only short functions belong here.
void rpc_callee_instance::run_inline(uint64_t seq_id, void* target, const rpc_function& function,
                                     std::span<const std::byte> params, rpc_flags flags, uint32_t reply_cell)
{
    std::shared_ptr<rpc_connection_client> connection = connection_getter_ ? connection_getter_() : nullptr;
    if (!connection)
        return; // the connection is going: as a queued task would be, the call is dropped
    impl::current_caller_scope caller(reply_channel_.peer_id(), account_.uid, &account_, connection.get());
    // The parameters are copied out of the slot because the reader takes a vector of its own. The
    // connection is moved into the context, which keeps it alive until the reply has been sent;
    // the scope's raw pointer depends on that.
    rpc_call_context context{target, rpc_param_reader(std::vector<std::byte>(params.begin(), params.end())), {},
                             std::move(connection)};
    const int32_t code = run_function(function, context, seq_id);
    if ((flags & rpc_flag_no_reply) == 0)
        reply_channel_.send_reply(seq_id, code, std::move(context.output), reply_cell);
}

// Unregisters the object in a task and answers with an empty success or object_not_found. With the
// no-reply flag neither is sent, and a missing object is logged as info instead of a warning,
// since nobody waits for the result.
void rpc_callee_instance::execute_close_handle(uint64_t seq_id, object_handle handle, rpc_flags flags)
{
    push_task([this, seq_id, handle, flags](const std::shared_ptr<rpc_connection_client>&) {
        impl::current_caller_scope caller(reply_channel_.peer_id(), account_.uid, &account_);
        const bool released = table_root_.unregister_object(handle);
        const bool reply = (flags & rpc_flag_no_reply) == 0;
        if (released) {
            if (reply)
                send_ret_packets(seq_id, {});
            return;
        }
        GDS_LOG_LIMITED_PER(reply ? 0 : 1, 2, reply ? glog::level::warn : glog::level::info, glog::channel::ipc,
                            "Close-handle: Object not found for handle : {}", handle);
        if (reply)
            send_ret_err_packet(code_of(status::object_not_found), seq_id, {});
    });
}

// Calls and closes that go to the executor pass through here. It reads partial_calls_ without a
// lock, so it must run on the receive thread.
void rpc_callee_instance::push_task(task_list_container::task work)
{
    // The strong reference goes into the list with the task, so the connection cannot be destroyed
    // while the task waits or runs. Without a getter, or once the connection is going, the work is
    // dropped without a reply.
    std::shared_ptr<rpc_connection_client> connection = connection_getter_ ? connection_getter_() : nullptr;
    if (!connection)
        return;
    (void)tasks_->push(std::move(work), std::move(connection));
    // The push may have waited for room, with the peer's steps unread in
    // the ring meanwhile: that wait is not the peer's stall.
    if (!partial_calls_.empty())
        receive_resumed_ = std::chrono::steady_clock::now();
}

// Sends success (code 0). The block is copied because send_reply() takes a vector of its own, and
// the last argument 0 names no reply cell.
void rpc_callee_instance::send_ret_packets(uint64_t seq_id, std::span<const std::byte> block)
{
    reply_channel_.send_reply(seq_id, 0, std::vector<std::byte>(block.begin(), block.end()), 0);
}

// Sends an error whatever the call's flags say; it serves the cases where the flags could not be
// read or have been checked already. Use refuse() when they are known.
void rpc_callee_instance::send_ret_err_packet(int32_t code, uint64_t seq_id, std::span<const std::byte> block)
{
    reply_channel_.send_reply(seq_id, code, std::vector<std::byte>(block.begin(), block.end()), 0);
}

// Refuses a call whose flags are known: one that asked for no reply gets none, as its caller is
// not waiting for that seq_id.
void rpc_callee_instance::refuse(int32_t code, uint64_t seq_id, rpc_flags flags)
{
    if ((flags & rpc_flag_no_reply) == 0)
        send_ret_err_packet(code, seq_id, {});
}

} // namespace ipc_rpc::impl
