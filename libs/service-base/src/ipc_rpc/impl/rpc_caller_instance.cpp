// Calls, handle closes and the matching of reply packets to their waiting
// transactions. Results are joined in a block the transaction owns and moved
// to the caller's vector once done, so the receive thread never writes into
// memory a returned caller may already have given up.
#include "ipc_rpc/impl/rpc_caller_instance.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/impl/block_splitter.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/impl/status_code.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/rpc_error_category.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

} // namespace

rpc_caller_instance::rpc_caller_instance(channel_interface& channel, std::chrono::milliseconds close_reply_limit)
    : channel_(channel), close_reply_limit_(close_reply_limit)
{
}

uint64_t rpc_caller_instance::next_seq_id() noexcept
{
    uint64_t id = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id == 0) // after 2^64 - 1 calls: 0 is never an id
        id = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

std::size_t rpc_caller_instance::pending_transactions() const
{
    std::lock_guard lock(mutex_);
    return transactions_.size();
}

rpc_caller_instance::transaction_ptr rpc_caller_instance::add_transaction(uint64_t seq_id, uint32_t reply_cell)
{
    auto entry = std::make_shared<transaction>(seq_id, reply_cell);
    std::lock_guard lock(mutex_);
    if (closed_)
        return nullptr;
    transactions_.push_back(entry);
    return entry;
}

void rpc_caller_instance::remove(const transaction& entry)
{
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [&](const transaction_ptr& listed) { return listed.get() == &entry; });
    if (it != transactions_.end())
        transactions_.erase(it);
}

rpc_caller_instance::transaction_ptr rpc_caller_instance::find(uint64_t seq_id) const
{
    for (const auto& entry : transactions_)
        if (entry->seq_id == seq_id)
            return entry;
    return nullptr;
}

rpc_caller_instance::transaction_ptr rpc_caller_instance::take_transaction(uint64_t seq_id, std::string_view kind)
{
    std::lock_guard lock(mutex_);
    transaction_ptr entry = find(seq_id);
    if (!entry) {
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc,
                        "Failed to find transaction for '{}' packet with seq-id={}", kind, seq_id);
        return nullptr;
    }
    remove(*entry);
    return entry;
}

template <class Complete>
void rpc_caller_instance::complete_named(uint64_t seq_id, std::string_view kind, Complete&& complete)
{
    const transaction_ptr entry = take_transaction(seq_id, kind);
    if (!entry)
        return;
    std::lock_guard entry_lock(entry->mutex);
    if (!entry->done)
        complete(*entry);
}

void rpc_caller_instance::finish(transaction& entry, int code)
{
    if (code != 0 && !entry.done)
        entry.block.clear(); // a failure of our own carries no error block
    entry.code = code;
    mark_done(entry);
}

void rpc_caller_instance::mark_done(transaction& entry)
{
    entry.done = true;
    entry.finished.store(true, std::memory_order_release);
    if (entry.cell != 0)
        cells_->wake_reply_cell(entry.cell - 1);
    else
        entry.woken.notify_one();
}

uint32_t rpc_caller_instance::claim_reply_cell() noexcept
{
    if (cells_ == nullptr)
        return 0;
    uint64_t used = cells_in_use_.load(std::memory_order_relaxed);
    for (;;) {
        if (~used == 0)
            return 0; // every cell is held: this call waits the usual way
        const auto cell = static_cast<uint32_t>(std::countr_one(used));
        if (cells_in_use_.compare_exchange_weak(used, used | (uint64_t{1} << cell), std::memory_order_acquire))
            return cell + 1;
    }
}

void rpc_caller_instance::release_reply_cell(uint32_t cell) noexcept
{
    if (cell != 0)
        cells_in_use_.fetch_and(~(uint64_t{1} << (cell - 1)), std::memory_order_release);
}

int rpc_caller_instance::wait_in_cell(const transaction_ptr& entry,
                                      std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const uint32_t cell = entry->cell - 1;
    for (;;) {
        cells_->wait_reply_cell(cell, [&] {
            return entry->finished.load(std::memory_order_acquire) || cells_->reply_cell_filled(cell) ||
                   cells_->is_closed();
        });
        if (std::optional<std::span<std::byte>> slot = cells_->take_reply_cell(cell)) {
            receive_in_cell(entry, *slot);
            cells_->release_slot(*slot);
            continue; // the packet may have started a reply whose steps follow in the ring
        }
        if (entry->finished.load(std::memory_order_acquire))
            break;
        // A closed channel ends the receive thread, which ends every call;
        // a thread that waits here does not rely on that.
        if (cells_->is_closed()) {
            complete_transaction(entry, code_of(status::connection_closed));
        } else if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            // The cell no longer takes this call's reply (a late one goes
            // through the ring and finds no call); one handed in just before
            // is taken on the next round.
            if (cells_->disarm_reply_cell(cell))
                complete_transaction(entry, code_of(status::reply_timeout));
        }
    }
    std::lock_guard lock(entry->mutex);
    return entry->code;
}

void rpc_caller_instance::receive_in_cell(const transaction_ptr& entry, std::span<const std::byte> slot)
{
    auto packet = read_packet(slot);
    const bool reply_kind = packet && (packet->header.type() == static_cast<uint8_t>(rpc_packet_type::ret_start) ||
                                       packet->header.type() == static_cast<uint8_t>(rpc_packet_type::ret_err) ||
                                       packet->header.type() == static_cast<uint8_t>(rpc_packet_type::ret_file));
    if (!reply_kind || packet->header.seq_id != entry->seq_id) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Bad reply handed over for seq-id={}", entry->seq_id);
        complete_transaction(entry, code_of(status::bad_packet));
        return;
    }
    receive_packet(packet->header.type(), entry->seq_id, packet->bytes);
}

void rpc_caller_instance::complete_transaction(const transaction_ptr& entry, int code)
{
    {
        std::lock_guard lock(mutex_);
        remove(*entry);
    }
    std::lock_guard lock(entry->mutex);
    if (!entry->done)
        finish(*entry, code);
}

int rpc_caller_instance::wait(transaction& entry, const std::chrono::milliseconds* limit)
{
    std::unique_lock lock(entry.mutex);
    if (limit == nullptr) {
        entry.woken.wait(lock, [&] { return entry.done; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        if (!entry.woken.wait_until(lock, deadline, [&] { return entry.done; }))
            return code_of(status::reply_timeout);
    }
    return entry.code;
}

int rpc_caller_instance::call(object_handle handle, std::string_view name, std::span<const std::byte> params,
                              std::vector<std::byte>& result, rpc_flags flags)
{
    const uint64_t seq_id = next_seq_id();
    // No peer takes a larger block; refusing here spares the channel thousands
    // of steps that would each come back as an unknown transaction.
    if (params.size() > max_result_block_size)
        return code_of(status::block_too_large);
    if ((flags & rpc_flag_no_reply) != 0)
        return send_call_block(channel_, seq_id, handle, name, flags, params).value();

    const uint32_t cell = claim_reply_cell();
    transaction_ptr entry = add_transaction(seq_id, cell);
    if (!entry) {
        release_reply_cell(cell);
        return code_of(status::connection_closed);
    }
    if (cell != 0)
        cells_->arm_reply_cell(cell - 1, seq_id);
    if (std::error_code sent = send_call_block(channel_, seq_id, handle, name, flags, params, cell)) {
        complete_transaction(entry, sent.value());
        // Part of the call may have gone: its cell is kept as below.
        if (cell != 0 && sent.value() == code_of(status::reply_timeout))
            (void)cells_->disarm_reply_cell(cell - 1);
        else
            release_reply_cell(cell);
        return sent.value();
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (reply_limit_)
        deadline = std::chrono::steady_clock::now() + *reply_limit_;
    int code = cell != 0 ? wait_in_cell(entry, deadline) : wait(*entry, reply_limit_ ? &*reply_limit_ : nullptr);
    if (code == code_of(status::reply_timeout)) {
        // Off the list, so that a late reply finds no call; a reply that
        // completed it meanwhile stands.
        complete_transaction(entry, code);
        std::lock_guard lock(entry->mutex);
        code = entry->code;
    }
    // A cell given up on stays taken for the connection's life: armed again
    // by a later call, it could take the late reply meant for this one.
    // Calls without a free cell wait in the ring.
    if (code != code_of(status::reply_timeout) || cell == 0)
        release_reply_cell(cell);
    uint64_t file_token = 0;
    uint64_t file_total = 0;
    {
        std::lock_guard lock(entry->mutex);
        file_token = entry->file_token;
        file_total = entry->file_total;
        // A file is read into the caller's own vector, whose memory is
        // already mapped when it is used again: no page faults.
        if (code != 0 || file_token == 0) {
            result = std::move(entry->block);
            entry->block = {};
        }
    }
    if (code == 0 && file_token != 0)
        return read_result_file(file_token, file_total, result);
    return code;
}

int rpc_caller_instance::read_result_file(uint64_t token, uint64_t total, std::vector<std::byte>& result)
{
    int code = 0;
    if (total > max_result_block_size) {
        code = code_of(status::block_too_large);
    } else if (auto file = files_->take(token, result_file_wait); !file) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Result file {} did not arrive: {}", token,
                        file.error().message());
        code = code_of(status::connection_closed);
    } else if (std::error_code failed = impl_linux::read_result_file(file->get(), total, result)) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Result file {} of {} bytes refused: {}", token, total,
                        failed.message());
        code = code_of(status::bad_packet);
    }
    if (code != 0)
        result.clear();
    // Also for a file that failed: the peer lets it go either way.
    (void)send_file_ack(channel_, token);
    return code;
}

int rpc_caller_instance::close_handle(object_handle handle, rpc_flags flags)
{
    const uint64_t seq_id = next_seq_id();
    if ((flags & rpc_flag_no_reply) != 0)
        return send_call_close(channel_, seq_id, flags, handle) ? 0 : code_of(status::connection_closed);

    transaction_ptr entry = add_transaction(seq_id, 0);
    if (!entry)
        return code_of(status::connection_closed);
    if (!send_call_close(channel_, seq_id, flags, handle)) {
        complete_transaction(entry, code_of(status::connection_closed));
        return code_of(status::connection_closed);
    }
    (void)wait(*entry, &close_reply_limit_);
    // Out of the list before returning, so that a late reply finds nothing;
    // changes nothing when the reply came in time.
    complete_transaction(entry, code_of(status::connection_closed));
    std::lock_guard lock(entry->mutex);
    return entry->code;
}

void rpc_caller_instance::receive_packet(uint8_t type, uint64_t /*seq_id*/, std::span<const std::byte> packet)
{
    switch (static_cast<rpc_packet_type>(type)) {
    case rpc_packet_type::ret_start:
        parse_ret_start(packet);
        return;
    case rpc_packet_type::ret_step:
        parse_ret_step(packet);
        return;
    case rpc_packet_type::ret_err:
        parse_ret_err(packet);
        return;
    case rpc_packet_type::ret_file:
        parse_ret_file(packet);
        return;
    default:
        break;
    }
    if (type > static_cast<uint8_t>(rpc_packet_type::file_ack))
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Packet with unknown rpc_packet_type == {} received.",
                        type);
    else
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc, "Packet with invalid rpc_packet_type == {} received.",
                        type);
}

void rpc_caller_instance::parse_ret_start(std::span<const std::byte> packet)
{
    auto fields = read_ret_start(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Packet too small: {}", packet.size());
        return;
    }
    std::lock_guard lock(mutex_);
    transaction_ptr entry = find(fields->seq_id);
    if (!entry) {
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc,
                        "Failed to find transaction for 'ret' packet with seq-id={}", fields->seq_id);
        return;
    }
    std::lock_guard entry_lock(entry->mutex);
    if (entry->done) {
        remove(*entry);
        return;
    }
    // The service is trusted with the size of what it sends (it runs as
    // root or as this user): the whole block is reserved at once.
    auto started = block_assembler::start(fields->total, fields->chunk, max_result_block_size);
    if (!started) {
        finish(*entry, started.error().value());
        remove(*entry);
        return;
    }
    if (!started->complete()) {
        entry->joining.emplace(std::move(*started));
        return; // the steps follow
    }
    entry->block = started->take_block();
    finish(*entry, 0);
    remove(*entry);
}

void rpc_caller_instance::parse_ret_step(std::span<const std::byte> packet)
{
    auto fields = read_step(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Packet too small: {}", packet.size());
        return;
    }
    std::lock_guard lock(mutex_);
    transaction_ptr entry = find(fields->seq_id);
    if (!entry) {
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::ipc,
                        "Failed to find transaction for 'ret_step' packet with seq-id={}", fields->seq_id);
        return;
    }
    std::lock_guard entry_lock(entry->mutex);
    if (entry->done) {
        remove(*entry);
        return;
    }
    // Steps come in the order they were sent; one at another offset would
    // leave a hole that reads as zeros, or overwrite what arrived.
    auto added = entry->joining ? entry->joining->add_step(fields->offset, fields->chunk)
                                : std::unexpected(make_error_code(status::bad_packet));
    if (!added) {
        entry->joining.reset();
        finish(*entry, added.error().value());
        remove(*entry);
        return;
    }
    if (*added) {
        entry->block = entry->joining->take_block();
        entry->joining.reset();
        finish(*entry, 0);
        remove(*entry);
    }
}

void rpc_caller_instance::parse_ret_err(std::span<const std::byte> packet)
{
    auto fields = read_ret_err(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Packet too small: {}", packet.size());
        return;
    }
    complete_named(fields->seq_id, "ret_err", [&](transaction& entry) {
        try {
            entry.block.assign(fields->block.begin(), fields->block.end());
        } catch (const std::bad_alloc&) {
            entry.block.clear();
        }
        entry.code = fields->code;
        mark_done(entry);
    });
}

void rpc_caller_instance::parse_ret_file(std::span<const std::byte> packet)
{
    auto fields = read_ret_file(packet);
    if (!fields) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::ipc, "Packet too small: {}", packet.size());
        return;
    }
    complete_named(fields->seq_id, "ret_file", [&](transaction& entry) {
        // This side takes no files (or the peer names none): nothing to read.
        if (files_ == nullptr || fields->token == 0) {
            finish(entry, code_of(status::bad_packet));
            return;
        }
        entry.file_token = fields->token;
        entry.file_total = fields->total;
        entry.block.clear();
        finish(entry, 0);
    });
}

void rpc_caller_instance::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& entry : transactions_) {
        std::lock_guard entry_lock(entry->mutex);
        if (!entry->done)
            finish(*entry, code_of(status::connection_closed));
    }
    transactions_.clear();
}

} // namespace ipc_rpc::impl
