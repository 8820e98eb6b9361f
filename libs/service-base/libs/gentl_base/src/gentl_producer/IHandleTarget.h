// The root of everything a GenTL handle can name. The handle map keeps weak
// references to it, the owning module keeps the object. The object carries
// the handle the map gave it last: a handle is a number the map never gives
// twice while the library is loaded, never the object's address, so the
// stale handle of a closed object never names the object that takes its
// place (or the same object opened again).
#pragma once

#include <atomic>
#include <cstdint>

namespace GenTL::Producer {

class HandleMap;

class IHandleTarget {
public:
    virtual ~IHandleTarget() = default;

protected:
    IHandleTarget() = default;
    // A copy is another object: it has no handle until the map gives it one.
    IHandleTarget(const IHandleTarget&) noexcept {}
    IHandleTarget& operator=(const IHandleTarget&) noexcept { return *this; }

private:
    friend class HandleMap;
    /// Set by HandleMap::add, read by HandleMap::handle_of; 0 before the first.
    mutable std::atomic<std::uintptr_t> handle_value_{0};
};

} // namespace GenTL::Producer
