// A block file its sender fills again and again (the service its results,
// the producer its large parameter blocks): a sealed memory file of one
// fixed size, mapped in the sender, whose pages stay allocated from one
// block to the next. Filling it again costs one copy, where a new file costs
// the allocation and zeroing of every page and, once read, the punch that
// frees them: on a 1 MiB result that is most of the call.
//
// The peer receives a read-only descriptor of the file with every block it
// carries (see result_file for what the peer checks). A sender fills a file
// again only once the peer has read the last block in it (the client's
// acknowledgement of a result; the service's reply to the call whose
// parameters it carried), and a file serves one connection only: a peer
// that keeps an old descriptor sees later blocks of its own connection,
// never another's. Sealed against shrinking, the file can never make the
// sender's mapping fault, whatever a peer does with its descriptor.
// Destruction punches the pages out first, so a peer that still holds a
// descriptor then holds an empty file.
#pragma once

#include "ipc_rpc/linux/shm_object.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace ipc_rpc::impl_linux {

class reusable_result_file {
public:
    /// A file of `size` bytes (at least 1); errno values on failure.
    static std::expected<reusable_result_file, std::error_code> create(std::size_t size) noexcept;

    reusable_result_file(reusable_result_file&&) noexcept = default;
    reusable_result_file& operator=(reusable_result_file&& other) noexcept;
    reusable_result_file(const reusable_result_file&) = delete;
    reusable_result_file& operator=(const reusable_result_file&) = delete;
    ~reusable_result_file();

    std::size_t size() const noexcept { return memory_.length(); }
    /// Copies `block` into the file; false (nothing copied) unless the block
    /// has exactly the file's size.
    bool fill(std::span<const std::byte> block) noexcept;
    /// The read-only descriptor to hand to the peer (the socket copies it).
    int peer_descriptor() const noexcept { return for_peer_.get(); }
    /// The owner's read-write descriptor (for tests).
    int own_descriptor() const noexcept { return memory_.fd(); }
    /// Lets the file go without freeing its pages: for a file the peer may
    /// still read, which must find the block it was given.
    void abandon() noexcept;

private:
    reusable_result_file() = default;
    /// Frees the pages (see the file comment); nothing for a moved-from file.
    void punch() noexcept;

    ipc_rpc::impl::shm_object memory_;
    unique_fd for_peer_;
};

} // namespace ipc_rpc::impl_linux
