// The service's descriptor limit. The service holds a descriptor per client
// connection and per file a client has in flight, for every local user; the
// soft RLIMIT_NOFILE a process starts with (1024 under systemd) is kept low
// only for programs that use select(), which the service does not. So at
// start it raises its soft limit to the hard one (the unit's LimitNOFILE),
// before anything derives its bounds from the limit.
#pragma once

#include <sys/resource.h>

#include <system_error>

namespace unix {

struct descriptor_limit_result {
    rlim_t before = 0;
    rlim_t now = 0;
    std::error_code error; // why the limit could not be raised
};

/// Raises the soft RLIMIT_NOFILE to the hard one (at most to what the
/// kernel's fs.nr_open allows) and says what it was and is.
descriptor_limit_result raise_descriptor_limit() noexcept;
/// raise_descriptor_limit, logged.
descriptor_limit_result raise_and_log_descriptor_limit() noexcept;

/// A few descriptors held from the start and let go at the stop, so that the
/// stop has room to write the settings back even when the table is full
/// (writing a file takes descriptors, and so does a sanitizer's check).
class descriptor_reserve {
public:
    static constexpr int size = 4;

    descriptor_reserve() noexcept;
    ~descriptor_reserve() { release(); }
    descriptor_reserve(const descriptor_reserve&) = delete;
    descriptor_reserve& operator=(const descriptor_reserve&) = delete;

    /// Closes them (the closes cannot wait: they are /dev/null).
    void release() noexcept;

private:
    int held_[size];
};

} // namespace unix
