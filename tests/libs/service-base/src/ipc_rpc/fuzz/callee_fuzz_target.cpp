// Fuzz target of the callee. Arbitrary bytes become a sequence of call
// packets from a hostile peer (call_start, call_step and call_close with
// chosen fields, raw bytes of any kind and length) interleaved with runs of
// the queued calls. Every reply the callee sends must be a well-formed
// packet within its slot, the half-received calls stay within their limit,
// and every reply belongs to a call that was sent.
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/packet_writer.h"
#include "ipc_rpc/impl/rpc_callee_instance.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "support/ipc_rpc/manual_executor.h"
#include "../ipc_logging.h"
#include "fuzz_input.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using ipc_rpc::rpc_call_context;
using ipc_rpc::status;

class fuzz_object {
public:
    virtual ~fuzz_object() = default;
    virtual std::expected<std::vector<uint32_t>, std::error_code> take(std::string_view text,
                                                                       std::span<const uint16_t> values, bool flag)
    {
        if (!flag)
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        return std::vector<uint32_t>(text.size() % 9 + values.size() % 7, 5);
    }
};

/// The callee's sending side: checks every packet as the caller would read it.
class checking_channel final : public ipc_rpc::impl::channel_interface {
public:
    std::span<std::byte> acquire_send_buffer() override
    {
        slot_.fill(std::byte{0xcd});
        return slot_;
    }
    bool send_packet(std::span<std::byte> slot) override
    {
        auto packet = ipc_rpc::impl::read_packet(slot);
        if (!packet || slot.size() != 4096)
            std::abort();
        const uint8_t type = packet->header.type();
        if (type < 6 || type > 8 || seen_seq_ids.count(packet->header.seq_id) == 0)
            std::abort();
        if (type == 8 && !ipc_rpc::impl::read_ret_err(packet->bytes))
            std::abort();
        if (type != 8 && !ipc_rpc::impl::read_step(packet->bytes)) // ret_start and ret_step share the layout
            std::abort();
        return true;
    }
    std::string_view peer_id() const override { return "fuzz-peer"; }

    std::set<uint64_t> seen_seq_ids;

private:
    std::array<std::byte, 4096> slot_{};
};

class null_connection final : public ipc_rpc::rpc_connection_client {
public:
    explicit null_connection(ipc_rpc::impl::rpc_callee_instance*& callee) : callee_(callee) {}
    std::expected<ipc_rpc::object_handle, std::error_code> register_object(ipc_rpc::object_registration r) override
    {
        return callee_->table_root().register_object(std::move(r));
    }
    std::error_code close_handle(ipc_rpc::object_handle, ipc_rpc::rpc_flags) override { return {}; }
    std::error_code call(ipc_rpc::object_handle, std::string_view, std::span<const std::byte>, std::vector<std::byte>&,
                         ipc_rpc::rpc_flags) override
    {
        return {};
    }
    std::optional<uint64_t> alloc_notification_id() override { return std::nullopt; }

private:
    ipc_rpc::impl::rpc_callee_instance*& callee_;
};

const ipc_rpc::rpc_function_registrar& registrar()
{
    static const ipc_rpc::rpc_function_registrar instance = [] {
        ipc_rpc::rpc_function_registrar r;
        r.add_function("echo", [](rpc_call_context& context) {
            std::span<const std::byte> all;
            context.params.read_bytes(context.params.remaining(), all);
            context.output.assign(all.begin(), all.end());
            return status::success;
        });
        r.add_function("fail", [](rpc_call_context& context) {
            context.output.resize(context.params.remaining() % 5000);
            return status::bad_parameter;
        });
        r.add_function("throw", [](rpc_call_context&) -> status { throw std::runtime_error("thrown"); });
        r.add_function("make", [](rpc_call_context& context) {
            auto handle = context.connection->register_object(
                ipc_rpc::make_strong_registration(std::make_shared<fuzz_object>()));
            context.output.resize(8);
            std::memcpy(context.output.data(), &*handle, 8);
            return status::success;
        });
        r.register_method_("take", &fuzz_object::take);
        return r;
    }();
    return instance;
}

constexpr const char* names[] = {"echo", "fail", "throw", "make", "take", "missing", ""};
constexpr uint32_t totals[] = {0, 1, 3999, 4000, 4001, 8072, 8073, 0x6400000, 0x6400001, 0xffffffff};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_ipc_logging(gds_helper::log::level::off);
    orv_fuzz::fuzz_input input(data, size);
    checking_channel channel;
    auto executor = std::make_shared<ipc_rpc_test::manual_executor>();
    ipc_rpc::impl::rpc_callee_instance* callee_pointer = nullptr;
    auto connection = std::make_shared<null_connection>(callee_pointer);
    ipc_rpc::impl::rpc_callee_instance callee(channel, executor, registrar().tables(), [&] { return connection; });
    callee_pointer = &callee;
    auto short_lived = std::make_shared<fuzz_object>();
    const auto expired = callee.table_root().register_object(ipc_rpc::make_weak_registration(short_lived));
    short_lived.reset();
    const uint64_t handles[] = {0, 2, 3, 77, expired.value_or(0)};

    std::array<std::byte, 4096> slot{};
    // A packet queues at most one task, and a full task list makes the
    // receive side wait for room that only a run of the executor makes: on
    // this single thread that would never come, so the queue is drained
    // before it can fill.
    const std::size_t drain_every = ipc_rpc::resource_limits{}.queued_calls - 1;
    std::size_t since_drain = 0;
    for (int packets = 0; packets < 400 && !input.empty(); ++packets) {
        if (++since_drain >= drain_every) {
            executor->run_all();
            since_drain = 0;
        }
        const auto kind = input.take<uint8_t>();
        const uint64_t seq_id = input.take<uint8_t>();
        channel.seen_seq_ids.insert(seq_id);
        const uint32_t flags = (kind >> 7) & 1;
        std::size_t length = 0;
        switch (kind % 5) {
        case 0: {
            const auto choice = input.take<uint16_t>();
            const uint32_t total = (choice & 0x100) ? input.take<uint32_t>() : totals[choice % std::size(totals)];
            const auto chunk = std::as_bytes(input.bytes(std::min<std::size_t>(input.take<uint16_t>() % 4001, total)));
            length = ipc_rpc::impl::write_call_start(slot, seq_id, flags, handles[(choice >> 4) % std::size(handles)],
                                                     names[(choice >> 9) % std::size(names)], total, chunk);
            break;
        }
        case 1: {
            const auto offset = input.take<uint32_t>();
            const auto chunk = std::as_bytes(input.bytes(input.take<uint16_t>() % 4073));
            length = ipc_rpc::impl::write_step(slot, ipc_rpc::impl::rpc_packet_type::call_step, seq_id,
                                               offset % 0x20000, chunk);
            break;
        }
        case 2:
            length = ipc_rpc::impl::write_call_close(slot, seq_id, flags, handles[input.take<uint8_t>() % 5]);
            break;
        case 3: {
            const auto raw = input.bytes(input.take<uint16_t>() % 4097);
            std::memcpy(slot.data(), raw.data(), raw.size());
            length = raw.size();
            break;
        }
        default:
            executor->run_all();
            since_drain = 0;
            continue;
        }
        if (length >= 16) { // a raw packet names a seq_id of its own
            uint64_t raw_seq_id = 0;
            std::memcpy(&raw_seq_id, slot.data() + 8, sizeof raw_seq_id);
            channel.seen_seq_ids.insert(raw_seq_id);
        }
        const uint8_t type = length > 0 ? static_cast<uint8_t>(slot[0]) : input.take<uint8_t>();
        callee.receive_rpc_packet(type, seq_id, std::span<const std::byte>(slot.data(), length));
        if (callee.partial_call_count() > ipc_rpc::impl::rpc_callee_instance::partial_call_limit + 1)
            std::abort();
    }
    executor->run_all();
    callee.close();
    executor->run_all();
    return 0;
}
