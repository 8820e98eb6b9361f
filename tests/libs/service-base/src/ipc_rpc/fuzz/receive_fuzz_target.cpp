// Fuzz target of the receiving side of the RPC transport. Arbitrary bytes
// become a peer's share of a packet channel (ring indices and entries, the
// notification bitmap) and the contents of its packet slots; everything the
// receiver then pops is read as a packet, joined into blocks and decoded as
// parameters, including through a generated method invoker. A block written
// by the splitter must come back unchanged through the same channel.
#include "ipc_rpc/impl/block_assembler.h"
#include "ipc_rpc/impl/block_splitter.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/linux/shm_channel.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "support/ipc_rpc/shm_channel_sender.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using ipc_rpc::impl::block_assembler;
using ipc_rpc::impl::shm_channel;
using ipc_rpc::impl::shm_control_page;

// Turns one fuzz input into the shared memory state of a channel and drives the receiving path
// over it. The first byte selects the work: an optional round_trip on the fresh channel, then a
// drain of what the overwritten control page and slots hold, then a few sends and a second drain.
// drain joins packets by seq_id and hands joined blocks to decode_block, which picks a decoder by
// the block's first byte. Malformed packets are simply dropped; an abort marks a broken guarantee
// of the channel, the splitter or the assembler.
struct fuzz_record {
    uint32_t id;
    std::string label;
    std::vector<uint16_t> values;
};
// The tuple holds references, so writing through it fills the record itself.
auto rpc_fields(fuzz_record& r)
{
    return std::tie(r.id, r.label, r.values);
}

class fuzz_interface {
public:
    virtual ~fuzz_interface() = default;
    virtual std::expected<std::vector<std::byte>, std::error_code>
    take(std::string_view text, std::span<const uint32_t> numbers, const std::vector<fuzz_record>& records,
         std::error_code code, bool flag, double ratio)
    {
        // The size depends on all three containers yet stays at 6 + 4 + 2 = 12 bytes at most.
        std::vector<std::byte> out(text.size() % 7 + numbers.size() % 5 + records.size() % 3);
        if (flag || ratio > 1.0)
            return out;
        // A decoded code of zero tests false and is replaced, so the error result does not carry a
        // code that means success.
        return std::unexpected(code ? code : std::make_error_code(std::errc::io_error));
    }
};

const ipc_rpc::rpc_function& take_invoker()
{
    static const ipc_rpc::rpc_function invoker = [] {
        ipc_rpc::rpc_function_registrar registrar;
        registrar.register_method_("take", &fuzz_interface::take);
        // The registrar is local to this lambda, so the function is returned as a copy and not as
        // a pointer into its tables.
        return *registrar.tables().find(ipc_rpc::class_key<fuzz_interface>(), "take");
    }();
    return invoker;
}

class input_bytes {
public:
    input_bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Copies at most count bytes and returns how many it copied. When the input runs short, the
    // rest of out keeps its former contents.
    std::size_t take(void* out, std::size_t count)
    {
        count = std::min(count, size_);
        // memcpy must not get a null pointer even for zero bytes, and the data of an empty vector
        // may be null.
        if (count == 0)
            return 0;
        std::memcpy(out, data_, count);
        data_ += count;
        size_ -= count;
        return count;
    }
    // Yields 0 once the input is used up, so callers need no check of their own.
    uint8_t byte()
    {
        uint8_t value = 0;
        take(&value, 1);
        return value;
    }
    std::size_t left() const { return size_; }

private:
    const uint8_t* data_;
    std::size_t size_;
};

void decode_block(std::span<const std::byte> block)
{
    ipc_rpc::rpc_param_reader reader(block);
    uint8_t choice = 0;
    if (!reader.read_u8(choice))
        return;
    switch (choice % 5) {
    case 0: {
        std::expected<std::vector<std::byte>, std::error_code> value;
        (void)ipc_rpc::decode(reader, value);
        break;
    }
    case 1: {
        std::vector<fuzz_record> records;
        (void)ipc_rpc::decode(reader, records);
        break;
    }
    case 2: {
        std::vector<std::vector<std::string>> nested;
        (void)ipc_rpc::decode(reader, nested);
        break;
    }
    case 3: {
        std::error_code code;
        std::string_view view;
        (void)(ipc_rpc::decode(reader, code) && ipc_rpc::decode(reader, view));
        break;
    }
    default: {
        fuzz_interface target;
        // The successful read_u8 above proves that the block has at least one byte, so subspan(1)
        // is valid. It skips the choice byte, and the parameters start right after it.
        ipc_rpc::rpc_call_context context{&target, ipc_rpc::rpc_param_reader(block.subspan(1)), {}, {}};
        (void)take_invoker()(context);
        break;
    }
    }
}

/// The receive side: pops while there is work and joins blocks per seq_id.
void drain(shm_channel& channel)
{
    shm_control_page& page = channel.direction()->page();
    std::map<uint64_t, block_assembler> partial;
    constexpr uint64_t fuzz_block_limit = 1 << 20;
    // The bound on rounds ends the drain even if the page keeps showing work.
    for (int round = 0; round < 48 && !channel.is_closed(); ++round) {
        // pop blocks when nothing is pending; look first, as a receive thread
        // would simply wait there.
        bool pending = std::atomic_ref<uint32_t>(page.filled_read).load() % 32 !=
                       std::atomic_ref<uint32_t>(page.filled_write).load() % 32;
        // A set notification bit counts as work too, even when the filled ring is empty.
        for (auto& word : page.notification_bits)
            pending = pending || std::atomic_ref<uint64_t>(word).load() != 0;
        if (!pending)
            return;
        ipc_rpc::impl::shm_pop_result popped = channel.pop();
        if (popped.kind != ipc_rpc::impl::shm_pop_result::packet)
            continue;
        if (popped.packet_slot.size() != ipc_rpc::impl::shm_slot_size)
            std::abort();
        auto packet = ipc_rpc::impl::read_packet(popped.packet_slot);
        if (packet) {
            const auto bytes = packet->bytes;
            switch (packet->header.type()) {
            case 4:
                if (auto start = ipc_rpc::impl::read_call_start(bytes)) {
                    // A block that fits in one packet is decoded at once. Otherwise it waits in
                    // partial, where it replaces an unfinished block with the same seq_id.
                    auto joined = block_assembler::start(start->total, start->chunk, fuzz_block_limit);
                    if (joined && joined->complete())
                        decode_block(joined->take_block());
                    else if (joined)
                        partial.insert_or_assign(start->seq_id, std::move(*joined));
                }
                break;
            case 6:
                if (auto start = ipc_rpc::impl::read_ret_start(bytes)) {
                    auto joined = block_assembler::start(start->total, start->chunk, fuzz_block_limit);
                    if (joined && !joined->complete())
                        partial.insert_or_assign(start->seq_id, std::move(*joined));
                }
                break;
            case 5:
            case 7:
                // Both step types share this layout and the same map, so either can continue a
                // block begun by a call or by a return. A step without a start is ignored.
                if (auto step = ipc_rpc::impl::read_step(bytes)) {
                    auto it = partial.find(step->seq_id);
                    if (it == partial.end())
                        break;
                    // A refused step discards the whole block; true means that the last chunk has
                    // arrived, and false leaves the block waiting for more.
                    auto done = it->second.add_step(step->offset, step->chunk);
                    if (!done) {
                        partial.erase(it);
                    } else if (*done) {
                        decode_block(it->second.take_block());
                        partial.erase(it);
                    }
                }
                break;
            case 8:
                if (auto err = ipc_rpc::impl::read_ret_err(bytes))
                    decode_block(err->block);
                break;
            case 3:
                (void)ipc_rpc::impl::read_call_close(bytes);
                break;
            default:
                break;
            }
        }
        // Reached for unreadable packets and ignored steps as well, since each popped slot has to
        // go back to the ring.
        channel.release_slot(popped.packet_slot);
    }
}

/// Sends a block with the splitter and checks that it joins back unchanged.
void round_trip(shm_channel& channel, std::span<const std::byte> block)
{
    ipc_rpc_test::shm_channel_sender sender(channel);
    shm_control_page& page = channel.direction()->page();
    // Only as many packets as there are free slots, so that acquiring never waits.
    const std::size_t packets = 1 + (block.size() > 4000 ? (block.size() - 4000 + 4071) / 4072 : 0);
    const uint32_t free_slots =
        (std::atomic_ref<uint32_t>(page.free_write).load() - std::atomic_ref<uint32_t>(page.free_read).load()) % 32;
    // The first packet carries 4000 bytes and each later one 4072: 8072 bytes need 1 + (4072 +
    // 4071) / 4072 = 2 packets, and 8073 need 3.
    if (packets > free_slots || packets > 16)
        return;
    if (ipc_rpc::impl::send_call_block(sender, 77, 2, "take", 0, block))
        return;
    std::optional<block_assembler> joined;
    for (std::size_t i = 0; i < packets && !channel.is_closed(); ++i) {
        auto popped = channel.pop();
        if (popped.kind != ipc_rpc::impl::shm_pop_result::packet)
            return;
        auto packet = ipc_rpc::impl::read_packet(popped.packet_slot);
        if (!packet)
            std::abort();
        // Only the first packet names the call and gives the total; the others must be steps that
        // continue it.
        if (i == 0) {
            auto start = ipc_rpc::impl::read_call_start(packet->bytes);
            if (!start || start->name() != "take" || start->seq_id != 77)
                std::abort();
            auto begun = block_assembler::start(start->total, start->chunk, 1 << 20);
            if (!begun)
                std::abort();
            joined.emplace(std::move(*begun));
        } else {
            auto step = ipc_rpc::impl::read_step(packet->bytes);
            // Only a refusal aborts here; whether the block is complete is checked after the loop.
            if (!step || !joined->add_step(step->offset, step->chunk))
                std::abort();
        }
        channel.release_slot(popped.packet_slot);
    }
    if (channel.is_closed())
        return;
    if (!joined || !joined->complete())
        std::abort();
    const std::vector<std::byte> back = joined->take_block();
    // The sizes are compared first because this form of std::equal reads as many bytes from block
    // as back holds.
    if (back.size() != block.size() || !std::equal(back.begin(), back.end(), block.begin()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    input_bytes input(data, size);
    // Bit 7 asks for the round trip, bits 3 and 4 give the number of sends and bits 0 to 2 the
    // number of notifications. For example, 0x93 means a round trip, two sends and three
    // notifications.
    const uint8_t control = input.byte();
    auto direction = ipc_rpc::impl::shared_memory_impl::create_anonymous();
    shm_channel channel(direction);

    // Round trips first, on a clean channel whose free ring is intact.
    if (control & 0x80) {
        // The largest block is 255 * 97 = 24735 bytes, or 7 packets. Bytes that the input cannot
        // supply stay zero.
        std::vector<std::byte> block(input.byte() * 97u);
        input.take(block.data(), block.size());
        round_trip(channel, block);
    }

    // The peer's share of the control page: everything up to the end of the
    // wake words except the closed flag, which would end the run at once.
    shm_control_page& page = direction->page();
    auto* raw = reinterpret_cast<uint8_t*>(&page);
    // A short input overwrites only the front of this range and leaves the rest as the channel set
    // it up.
    input.take(raw + 4, offsetof(shm_control_page, reserved3) - 4);
    const std::span<std::byte> slots = direction->slots();
    for (std::size_t slot = 0; slot < 16 && input.left() > 0; ++slot) {
        uint16_t length = 0;
        input.take(&length, sizeof length);
        // The modulus is 4097 and not 4096 so that a completely filled slot is possible.
        input.take(slots.data() + slot * 4096, length % 4097);
    }

    for (int i = 0; i < (control & 7); ++i)
        (void)channel.signal_notification(static_cast<uint64_t>(input.byte()) * 3);
    drain(channel);

    // The writing side against a damaged free ring: never beyond the slots.
    const uint32_t available =
        (std::atomic_ref<uint32_t>(page.free_write).load() - std::atomic_ref<uint32_t>(page.free_read).load()) % 32;
    // The count is capped by what the indices show as free, because acquiring from an empty ring
    // would wait and this thread is the only one that could refill it.
    for (uint32_t i = 0; i < std::min<uint32_t>(available, (control >> 3) & 3); ++i) {
        std::span<std::byte> slot = channel.acquire_send_slot();
        if (slot.empty())
            break;
        // The whole slot has to lie within the slot area, not just its first byte.
        if (slot.size() != 4096 || slot.data() < slots.data() || slot.data() + 4096 > slots.data() + slots.size())
            std::abort();
        slot[0] = std::byte{0};
        (void)channel.push_packet(slot);
    }
    drain(channel);

    channel.close();
    // Packets may still be queued here, as drain stops after 48 rounds; closing must take
    // precedence over them.
    if (channel.pop().kind != ipc_rpc::impl::shm_pop_result::closed || !channel.acquire_send_slot().empty())
        std::abort();
    return 0;
}
