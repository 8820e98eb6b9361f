// GenICam::impl::prefaulted_memory: one block of fresh memory whose pages are
// made resident in a single call before anything is written to it. Loading a
// large description touches a few megabytes of new memory (the text the XML
// tree points into and the nodes' arena); touched page by page, a fresh
// process takes a fault for every 4 KiB, and on a virtual machine each fault
// costs tens of microseconds, several times the load itself. Blocks of 2 MiB
// and more start on a 2 MiB boundary and are offered to the kernel for huge
// pages. Where the kernel
// refuses either request the block still works, with faults taken on first
// touch as usual. Owned by the document whose arena starts in it; freed with it.
#pragma once

#include <cstddef>

namespace GenICam::impl {

class prefaulted_memory {
public:
    /// An empty block for 0 bytes or when no memory could be mapped.
    explicit prefaulted_memory(std::size_t bytes) noexcept;
    ~prefaulted_memory();
    prefaulted_memory(const prefaulted_memory&) = delete;
    prefaulted_memory& operator=(const prefaulted_memory&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace GenICam::impl
