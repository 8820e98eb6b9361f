// Mapping, huge-page advice and prefaulting of a document's first arena block.
#include "genicam_parser/impl/prefaulted_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace GenICam::impl {

namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

prefaulted_memory::prefaulted_memory(std::size_t bytes) noexcept
{
    if (bytes == 0 || bytes > SIZE_MAX / 2) {
        return;
    }
    const bool huge = bytes >= huge_page_bytes / 2;
    const std::size_t size = round_up(bytes, huge ? huge_page_bytes : std::size_t{4096});
    // A huge page needs an aligned 2 MiB range: map one unit more and trim.
    const std::size_t mapped = huge ? size + huge_page_bytes : size;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    auto* start = static_cast<std::byte*>(memory);
    if (huge) {
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        const std::size_t lead = round_up(address, huge_page_bytes) - address;
        if (lead != 0) {
            munmap(start, lead);
        }
        if (huge_page_bytes - lead != 0) {
            munmap(start + lead + size, huge_page_bytes - lead);
        }
        start += lead;
        (void)madvise(start, size, MADV_HUGEPAGE);
    }
    // Best effort: an older kernel refuses the advice, and the pages then
    // fault in on first touch.
    (void)madvise(start, size, MADV_POPULATE_WRITE);
    data_ = start;
    size_ = size;
}

prefaulted_memory::~prefaulted_memory()
{
    if (data_ != nullptr) {
        munmap(data_, size_);
    }
}

} // namespace GenICam::impl
