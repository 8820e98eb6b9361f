// The interface of the image worker pool and the counted reference through
// which transform states and the process-wide shared slot hold it. A pool
// runs submitted work items first in, first out on its worker threads and
// lives until its last reference is released; it then runs what is still
// queued and joins its threads.
#pragma once

#include <cstdint>
#include <utility>

namespace img_pipe::parallel_dutil {

/// One unit of work; a null function marks the end of the queue for a
/// draining worker.
struct work_item {
    uint64_t argument = 0;
    void (*function)(uint64_t argument) = nullptr;
};

class worker_thread_pool {
public:
    virtual ~worker_thread_pool() = default;
    virtual void add_ref() noexcept = 0;
    /// Drops one reference; the last one destroys the pool.
    virtual void release() noexcept = 0;
    /// Queues the items in order; false (nothing queued) once shutdown began.
    virtual bool submit(const work_item* items, uint64_t count) = 0;
    /// Number of worker threads.
    virtual uint64_t thread_count() const noexcept = 0;
};

} // namespace img_pipe::parallel_dutil

namespace img_pipe {

/// Owns one reference to a pool (or none).
class work_pool_ref {
public:
    work_pool_ref() noexcept = default;
    /// Takes over a reference the caller already owns.
    static work_pool_ref adopt(parallel_dutil::worker_thread_pool* pool) noexcept { return work_pool_ref(pool); }
    /// Takes a reference of its own.
    static work_pool_ref share(parallel_dutil::worker_thread_pool* pool) noexcept
    {
        if (pool != nullptr)
            pool->add_ref();
        return work_pool_ref(pool);
    }
    work_pool_ref(const work_pool_ref& other) noexcept : pool_(other.pool_)
    {
        if (pool_ != nullptr)
            pool_->add_ref();
    }
    work_pool_ref(work_pool_ref&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    work_pool_ref& operator=(work_pool_ref other) noexcept
    {
        std::swap(pool_, other.pool_);
        return *this;
    }
    ~work_pool_ref() { reset(); }

    void reset() noexcept
    {
        if (auto* pool = std::exchange(pool_, nullptr))
            pool->release();
    }
    parallel_dutil::worker_thread_pool* get() const noexcept { return pool_; }
    parallel_dutil::worker_thread_pool* operator->() const noexcept { return pool_; }
    parallel_dutil::worker_thread_pool& operator*() const noexcept { return *pool_; }
    explicit operator bool() const noexcept { return pool_ != nullptr; }

private:
    explicit work_pool_ref(parallel_dutil::worker_thread_pool* pool) noexcept : pool_(pool) {}
    parallel_dutil::worker_thread_pool* pool_ = nullptr;
};

} // namespace img_pipe
