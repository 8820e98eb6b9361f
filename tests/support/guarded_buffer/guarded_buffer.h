// A test buffer whose last byte sits right before an inaccessible page, so a
// kernel or copy that reads or writes one byte past the image faults at once
// instead of corrupting memory silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv_test {

class guarded_buffer {
public:
    /// size bytes, filled with fill; the byte after the last is unmapped.
    explicit guarded_buffer(std::size_t size, uint8_t fill = 0);
    ~guarded_buffer();
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::span<uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace orv_test
