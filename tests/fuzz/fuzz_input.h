// The fuzzer's input read front to back as the values a target asks for.
// Past the end every value reads as zero and every byte run as empty, so a
// target never reads outside the input and any input drives it somewhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orv_fuzz {

class fuzz_input {
public:
    fuzz_input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    /// The next sizeof(T) bytes as a T; what the input lacks stays zero.
    template <class T>
    T take()
    {
        T value{};
        const std::size_t count = std::min(sizeof value, size_);
        if (count > 0)
            std::memcpy(&value, data_, count);
        data_ += count;
        size_ -= count;
        return value;
    }
    /// The next `count` bytes, or as many as are left.
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        count = std::min(count, size_);
        const std::span<const std::uint8_t> out(data_, count);
        data_ += count;
        size_ -= count;
        return out;
    }
    std::span<const std::uint8_t> rest() const { return {data_, size_}; }
    bool empty() const { return size_ == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace orv_fuzz
