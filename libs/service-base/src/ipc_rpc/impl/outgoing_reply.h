// One reply on its way out, written a packet at a time so that it can stop
// when the peer's ring is full and go on later from where it stopped: a
// ret_start with the first chunk and ret_steps for the rest (code 0), or a
// single ret_err that carries the block only when it fits, or a single
// ret_file that names the memory file in which the block went ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ipc_rpc::impl {

class outgoing_reply {
public:
    outgoing_reply(uint64_t seq_id, int32_t code, std::vector<std::byte> block) noexcept
        : seq_id_(seq_id), code_(code), block_(std::move(block))
    {
    }
    /// The ret_file of a block of `total` bytes handed over under `token`.
    static outgoing_reply for_file(uint64_t seq_id, uint64_t total, uint64_t token) noexcept
    {
        outgoing_reply reply(seq_id, 0, {});
        reply.file_ = file_reference{total, token};
        return reply;
    }

    /// Writes the next packet into a whole slot; true once the reply is complete.
    bool write_next(std::span<std::byte> slot);
    bool complete() const noexcept { return started_ && sent_ >= block_.size(); }
    /// Not started yet and written whole by the next packet.
    bool fits_one_packet() const noexcept;
    /// Bytes of the block not yet written (what waiting costs).
    std::size_t remaining() const noexcept { return block_.size() - sent_; }
    uint64_t seq_id() const noexcept { return seq_id_; }

private:
    struct file_reference {
        uint64_t total = 0;
        uint64_t token = 0; // 0: no file
    };

    uint64_t seq_id_;
    int32_t code_;
    std::vector<std::byte> block_;
    std::size_t sent_ = 0;
    bool started_ = false;
    file_reference file_;
};

} // namespace ipc_rpc::impl
