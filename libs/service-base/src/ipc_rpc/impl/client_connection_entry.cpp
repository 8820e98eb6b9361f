// Handing objects and result files to the client of one connection.
#include "ipc_rpc/impl/client_connection_entry.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/call_output_cache.h"
#include "ipc_rpc/impl/status_code.h"
#include "ipc_rpc/linux/reusable_result_file.h"

#include <fcntl.h>

#include <cerrno>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

} // namespace

// The ledger takes the connection's own bounds on files and bytes; the account passed along brings
// in the bounds per user and over all clients, which warn_refused tells apart.
client_connection_entry::client_connection_entry(std::string peer_id,
                                                 std::shared_ptr<executor_thread_pool_interface> executor,
                                                 std::shared_ptr<shared_memory_impl> outgoing,
                                                 std::shared_ptr<shared_memory_impl> incoming,
                                                 const function_table_set& tables, const resource_limits& limits,
                                                 peer_account account)
    : connection_endpoint(std::move(peer_id), std::move(executor), std::move(outgoing), std::move(incoming), tables,
                          limits, account),
      handed_files_({limits.handed_result_files, limits.handed_result_bytes}, account)
{
}

client_connection_entry::~client_connection_entry()
{
    // No notification reaches the connection from here on.
    notifications_->detach();
    // The base destructor tears down too, but only after this class's ledger and control callbacks
    // are destroyed, when an executor thread could still be inside hand_result_over using them.
    tear_down();
}

// Checks, charges, duplicates and posts, in that order: a call refused for its charge has opened
// no descriptor and used up no token. The token returned is the one written into the posted
// packet, so the client can match the object to whatever names it.
std::expected<uint64_t, std::error_code> client_connection_entry::hand_over(int descriptor)
{
    if (descriptor < 0)
        return std::unexpected(std::error_code(EBADF, std::system_category()));
    // An empty std::function throws when called, so a connection without a poster is reported like
    // a closed one.
    if (!control_poster_ || outgoing().is_closed())
        return std::unexpected(std::make_error_code(std::errc::connection_aborted));
    // The object costs the service a descriptor until it is sent: charged
    // as a descriptor of a handed file is, so one user's objects waiting for
    // it are bounded.
    held_bytes charge;
    if (const auto refused = callee().account().try_charge(handed_file_ledger::descriptor_charge, charge,
                                                           held_bytes::memory::outside_heap);
        refused != peer_byte_budget::refusal::none) {
        // The refusal is either the user's bound or the one over all clients; each has its own
        // first-warning mark and its own log limit, so one does not silence the other.
        const bool of_uid = refused == peer_byte_budget::refusal::uid_bound;
        if (callee().warnings().first(of_uid ? peer_limit::uid_bytes : peer_limit::total_bytes))
            GDS_LOG_LIMITED_PER(
                of_uid ? 0 : 1, 2, glog::level::warn, glog::channel::def,
                "Client {} has not taken the objects handed to it; one more would pass the bytes the service "
                "keeps for {}; refused.",
                peer_label(peer_id(), callee().account()), of_uid ? "one user" : "all clients");
        return std::unexpected(std::make_error_code(std::errc::no_buffer_space));
    }
    // The poster sends later, on another thread, so it needs a descriptor of its own: the caller
    // may close `descriptor` as soon as this returns. Close-on-exec keeps the duplicate out of
    // programs the process starts.
    impl_linux::unique_fd copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return std::unexpected(std::error_code(errno, std::system_category()));
    // Relaxed order is enough, as only uniqueness counts. Objects and result files draw from the
    // same counter, starting at 1: an object may get 1 and the next result file 2. A failed post
    // or send leaves a gap.
    const uint64_t token = next_token_.fetch_add(1, std::memory_order_relaxed);
    const object_handover_bytes packet = make_object_handover(token);
    // The charge travels with the message as a shared_ptr<void>, so it lasts until the last holder
    // of that pointer lets go, not just until this function returns.
    if (std::error_code failed = control_poster_(std::vector<std::byte>(packet.begin(), packet.end()), std::move(copy),
                                                 std::make_shared<held_bytes>(std::move(charge))))
        return std::unexpected(failed);
    return token;
}

// Unlike hand_over, this sends on the calling thread, so the descriptor is only borrowed: no
// duplicate and no charge is made here, and the caller still owns it afterwards. `limit` bounds
// the wait for room on the socket; zero means not waiting at all.
std::expected<uint64_t, std::error_code> client_connection_entry::send_descriptor(int descriptor,
                                                                                  std::chrono::milliseconds limit)
{
    if (descriptor < 0)
        return std::unexpected(std::error_code(EBADF, std::system_category()));
    if (!control_sender_ || outgoing().is_closed())
        return std::unexpected(std::make_error_code(std::errc::connection_aborted));
    const uint64_t token = next_token_.fetch_add(1, std::memory_order_relaxed);
    const object_handover_bytes packet = make_object_handover(token);
    const int descriptors[] = {descriptor};
    if (std::error_code failed = control_sender_(packet, descriptors, limit))
        return std::unexpected(failed);
    return token;
}

// True means that a reply is already queued, be it the file or an error, and the caller must send
// nothing more. False means that nothing was queued and `block` is untouched, so send_reply can
// still send it as packets.
bool client_connection_entry::hand_result_over(uint64_t seq_id, std::vector<std::byte>& block, uint32_t reply_cell)
{
    if (!control_sender_)
        return false;
    // Reads the block's size for the log and leaves the bytes to the packets, so it may be used
    // only before the block is given to the cache.
    const auto as_packets = [&](const std::error_code& why) {
        GDS_LOG(glog::level::debug, glog::channel::ipc,
                "Result of seq_id={} ({} bytes) not handed over as a file ({}); sent as packets.", seq_id,
                block.size(), why.message());
        return false;
    };
    // A kept file saves creating one. Only on a miss is room reserved first and a file created
    // after, so a result over the bounds never gets a file.
    std::optional<handed_file_ledger::lease> leased = handed_files_.take_idle(block.size());
    if (!leased) {
        handed_file_ledger::reservation reserved;
        if (const auto refused = handed_files_.reserve(block.size(), reserved);
            refused != handed_file_ledger::refusal::none) {
            warn_refused(refused, block.size());
            // A result over the bounds fails the call with resource_exhausted and does not fall
            // back to packets; returning true keeps send_reply from queueing a second reply.
            queue_reply(outgoing_reply(seq_id, code_of(status::resource_exhausted), {}), reply_cell);
            return true;
        }
        auto file = impl_linux::reusable_result_file::create(block.size());
        if (!file) {
            // No lease will carry this reservation, so it has to be undone here, or it would go on
            // counting against the client.
            handed_files_.cancel(std::move(reserved));
            return as_packets(file.error());
        }
        leased.emplace(handed_file_ledger::lease{std::move(*file), std::move(reserved)});
    }
    (void)leased->file.fill(block); // the file has the block's size
    // No wait for the client's socket: a client that does not read it gets
    // its result as packets, which wait in the reply queue, never here.
    const auto token = send_descriptor(leased->file.peer_descriptor(), std::chrono::milliseconds(0));
    if (!token) {
        // The client never got this token and so cannot acknowledge it; the file and its
        // reservation go back to the ledger now.
        handed_files_.give_back(std::move(*leased));
        return as_packets(token.error());
    }
    // Read before the block is given away, since the reply below still has to state the size.
    const uint64_t total = block.size();
    // Filed under its token before the reply naming it is queued, so that the acknowledgement
    // which follows the reply finds the lease.
    handed_files_.add(*token, std::move(*leased));
    // The bytes are in the file: the block's memory serves the next call.
    keep_call_output(std::move(block));
    // The cache may decline the block and leave it as it was; the caller gets it back empty either
    // way.
    block = {};
    queue_reply(outgoing_reply::for_file(seq_id, total, *token), reply_cell);
    return true;
}

// Reached from the callee through reply_channel::release_handed_file. A token the ledger does not
// know is only logged, and the connection goes on.
void client_connection_entry::result_file_taken(uint64_t token)
{
    if (!handed_files_.acknowledge(token))
        GDS_LOG(glog::level::debug, glog::channel::ipc, "Client {} acknowledged result file {}, which it does not hold.",
                peer_label(peer_id(), callee().account()), token);
}

void client_connection_entry::warn_refused(handed_file_ledger::refusal refused, std::size_t bytes)
{
    using refusal = handed_file_ledger::refusal;
    // Both bounds of the connection, files and bytes, share one peer_limit and therefore one first
    // warning; the text chosen below still names the exact bound.
    const peer_limit limit = refused == refusal::uid_bytes     ? peer_limit::uid_bytes
                             : refused == refusal::total_bytes ? peer_limit::total_bytes
                                                               : peer_limit::handed_result_files;
    if (!callee().warnings().first(limit))
        return;
    const char* bound = refused == refusal::connection_files   ? "result files of one connection"
                        : refused == refusal::connection_bytes ? "result bytes of one connection"
                        : refused == refusal::uid_bytes        ? "bytes of one user"
                                                               : "bytes of all clients";
    // The refusal's value picks one of 5 log limits, so another kind of refusal needs a higher
    // count here.
    GDS_LOG_LIMITED_PER(
        static_cast<std::size_t>(refused), 5, glog::level::warn, glog::channel::def,
        "Client {} has not acknowledged {} result files ({} bytes); a result of {} bytes would pass the {} the "
        "service keeps; refused.",
        peer_label(peer_id(), callee().account()), handed_files_.held_files(), handed_files_.held_bytes_of_connection(),
        bytes, bound);
}

} // namespace ipc_rpc::impl
