// The endpoint test functions.
#include "support/ipc_rpc/endpoint_test_functions.h"

#include "genicam_parser/genicam_error_category.h"
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ipc_rpc_test {
namespace {

using ipc_rpc::rpc_call_context;
using ipc_rpc::status;

// Counts itself in the hooks from construction to destruction, so a test can see when the last
// reference to a registered object goes. It keeps only a reference to the hooks, which must
// outlive it.
class tracked_object {
public:
    explicit tracked_object(endpoint_test_hooks& hooks) : hooks_(hooks)
    {
        std::lock_guard lock(hooks_.mutex);
        ++hooks_.live_objects;
        ++hooks_.made_objects;
    }
    ~tracked_object()
    {
        {
            std::lock_guard lock(hooks_.mutex);
            --hooks_.live_objects;
        }
        // Notified after the inner scope has released the mutex, so a woken waiter can take it at
        // once to check its condition.
        hooks_.changed.notify_all();
    }
    tracked_object(const tracked_object&) = delete;
    tracked_object& operator=(const tracked_object&) = delete;

private:
    endpoint_test_hooks& hooks_;
};

} // namespace

bool endpoint_test_hooks::wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    std::unique_lock lock(mutex);
    // A condition that already holds returns at once, and after a timeout the result is whatever
    // done gives then. Since done runs with the mutex held, it must not lock it again.
    return changed.wait_for(lock, limit, done);
}

// Each byte is xored in before the multiplication, which wraps modulo 2^64, so the order of the
// bytes matters. An empty block yields the starting value.
uint64_t block_digest(std::span<const std::byte> block) noexcept
{
    uint64_t digest = 0xcbf29ce484222325ull;
    for (const std::byte value : block)
        digest = (digest ^ std::to_integer<uint64_t>(value)) * 0x100000001b3ull;
    return digest;
}

// Several handlers capture hooks by reference, so the hooks must outlive the registered functions
// and any call still running in them.
void register_endpoint_test_functions(ipc_rpc::rpc_function_registrar& registrar, endpoint_test_hooks& hooks)
{
    registrar.add_function("empty", [](rpc_call_context&) { return status::success; });
    // Answered on the receive thread: a few bytes from memory.
    registrar.add_function(
        "empty_inline", [](rpc_call_context& context) {
            context.output.assign(8, std::byte{0x11});
            return status::success;
        },
        ipc_rpc::call_site::receive_thread);
    registrar.add_function("result_block", [](rpc_call_context& context) {
        uint64_t size = 0;
        // The size comes from the caller, so it is checked against the limit before the resize
        // below allocates that much.
        if (!ipc_rpc::decode(context.params, size) || size > ipc_rpc::impl::max_result_block_size)
            return status::bad_parameter;
        context.output.resize(size);
        // The cast keeps the low 8 bits, so the pattern repeats every 256 bytes: byte 255 is 0xff
        // and byte 256 is 0 again.
        for (std::size_t i = 0; i < size; ++i)
            context.output[i] = std::byte{static_cast<uint8_t>(i)};
        return status::success;
    });
    registrar.add_function("param_digest", [](rpc_call_context& context) {
        std::span<const std::byte> block;
        // Takes everything left in the parameters as the block, so the caller sends raw bytes
        // without a length in front.
        if (!context.params.read_bytes(context.params.remaining(), block))
            return status::bad_parameter;
        ipc_rpc::encode(context.output, uint64_t{block.size()});
        ipc_rpc::encode(context.output, block_digest(block));
        return status::success;
    });
    registrar.add_function("genicam_error", [](rpc_call_context& context) {
        uint32_t value = 0;
        if (!ipc_rpc::decode(context.params, value))
            return status::bad_parameter;
        ipc_rpc::encode(context.output, GenICam::make_error_code(value));
        return status::success;
    });
    registrar.add_function("caller_id", [](rpc_call_context& context) {
        ipc_rpc::encode(context.output, std::string(ipc_rpc::get_current_caller_id()));
        return status::success;
    });
    registrar.add_function("make_object", [&hooks](rpc_call_context& context) {
        // The object is built before the registration is tried, so made_objects counts it even
        // when that fails.
        auto registered =
            context.connection->register_object(ipc_rpc::make_strong_registration(std::make_shared<tracked_object>(hooks)));
        if (!registered)
            return status::null_registration;
        ipc_rpc::encode(context.output, *registered);
        return status::success;
    });
    registrar.add_function("remember_connection", [&hooks](rpc_call_context& context) {
        {
            std::lock_guard lock(hooks.mutex);
            // last_connection is a weak_ptr: remembering the connection does not keep it alive,
            // and a test can see it expire.
            hooks.last_connection = context.connection;
        }
        hooks.changed.notify_all();
        return status::success;
    });
    registrar.add_function("notify_me", [](rpc_call_context& context) {
        const auto id = context.connection->alloc_notification_id();
        if (!id)
            return status::resource_exhausted;
        // Signalled before the id is sent back, so the signal has already been made when the
        // caller learns which id to look for.
        context.connection->signal_notification(*id);
        ipc_rpc::encode(context.output, *id);
        return status::success;
    });
    // Made once at registration, so that every hand-over passes on the same region and its first
    // byte can count across calls and clients.
    if (auto region = gds_helper::shared_memory_region::create(4096, "orv-test-block"))
        hooks.region = std::move(*region);
    registrar.add_function("hand_block", [&hooks](rpc_call_context& context) {
        const int descriptor = gds_helper::shared_memory_region::descriptor(hooks.region);
        auto token = context.connection->hand_over_object(descriptor);
        if (!token)
            return status::resource_exhausted;
        // Under the hooks' lock: two calls of one client may run on two
        // executors, ordered only through the client's round trip, which
        // passes through two mappings of one ring that ThreadSanitizer
        // cannot relate.
        std::lock_guard lock(hooks.mutex);
        std::byte& count = gds_helper::shared_memory_region::span(hooks.region)[0];
        // Reached only once a token was given, so refused hand-overs are not counted. The byte
        // wraps at 256: from 0, 600 hand-overs leave 88.
        count = std::byte{static_cast<uint8_t>(std::to_integer<uint8_t>(count) + 1)};
        ipc_rpc::encode(context.output, *token);
        return status::success;
    });
    registrar.add_function("block", [&hooks](rpc_call_context&) {
        // Read without the mutex, so on_blocked has to be set before a call can arrive.
        if (hooks.on_blocked)
            hooks.on_blocked();
        // pause returns whenever a signal handler has run, hence the loop. The return after it is
        // never reached but gives the lambda its status result type.
        for (;;)
            ::pause();
        return status::success;
    });
    registrar.add_function("gate", [&hooks](rpc_call_context&) {
        std::unique_lock lock(hooks.mutex);
        // Counted under the same lock that the wait then releases, so when "gated" reports this
        // call, it is either waiting or about to leave. With the gate already open, the wait
        // returns at once.
        ++hooks.gated;
        hooks.changed.wait(lock, [&] { return hooks.gate_open; });
        --hooks.gated;
        return status::success;
    });
    registrar.add_function("gated", [&hooks](rpc_call_context& context) {
        std::lock_guard lock(hooks.mutex);
        ipc_rpc::encode(context.output, static_cast<uint32_t>(hooks.gated));
        return status::success;
    });
    registrar.add_function("open_gate", [&hooks](rpc_call_context&) {
        {
            std::lock_guard lock(hooks.mutex);
            hooks.gate_open = true;
        }
        // Wakes every waiter, since one opening must release all "gate" calls and the same
        // condition variable also serves wait_for.
        hooks.changed.notify_all();
        return status::success;
    });
    registrar.add_function("sleep", [](rpc_call_context& context) {
        uint32_t milliseconds = 0;
        if (!ipc_rpc::decode(context.params, milliseconds) || milliseconds > 60000)
            return status::bad_parameter;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return status::success;
    });
}

} // namespace ipc_rpc_test
