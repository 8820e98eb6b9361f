// GenICam::impl::arena_meter: a pass-through memory resource that counts the
// bytes its users took. The document hands it to its nodes in front of its
// arena, so the document's memory use can be reported and checked.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace GenICam::impl {

class arena_meter final : public std::pmr::memory_resource {
public:
    explicit arena_meter(std::pmr::memory_resource& upstream)
        : upstream_(&upstream)
    {
    }

    /// Bytes requested so far (an arena never gives them back).
    std::size_t bytes_taken() const { return bytes_taken_; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        void* memory = upstream_->allocate(bytes, alignment);
        bytes_taken_ += bytes;
        return memory;
    }
    void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override
    {
        upstream_->deallocate(memory, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::pmr::memory_resource* upstream_;
    std::size_t bytes_taken_ = 0;
};

} // namespace GenICam::impl
