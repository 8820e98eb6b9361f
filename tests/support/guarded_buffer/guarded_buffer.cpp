// Anonymous mapping with a PROT_NONE page after the buffer's end.
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orv_test {

guarded_buffer::guarded_buffer(std::size_t size, uint8_t fill) : size_(size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, 5000 bytes take 2 data pages, and the guard
    // page makes the mapping 12288 bytes.
    const std::size_t data_pages = (size + page - 1) / page;
    mapping_size_ = (data_pages + 1) * page;
    mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED)
        std::abort();
    auto* base = static_cast<uint8_t*>(mapping_);
    if (mprotect(base + data_pages * page, page, PROT_NONE) != 0)
        std::abort();
    // Puts the buffer's end right at the guard page: in that example it runs from offset 3192 to
    // 8192, so touching the byte after it faults. The start is therefore not aligned in general.
    data_ = base + data_pages * page - size;
    std::memset(data_, fill, size);
}

guarded_buffer::~guarded_buffer()
{
    munmap(mapping_, mapping_size_);
}

} // namespace orv_test
