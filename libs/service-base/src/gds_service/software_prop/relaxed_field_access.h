// Relaxed reads and writes of the device property block's fields: the
// producer reads the block concurrently from another process.
#pragma once

#include <atomic>
#include <cstdint>

namespace gds_service::software_prop {

inline std::uint32_t load(const std::uint32_t& value)
{
    return std::atomic_ref(const_cast<std::uint32_t&>(value)).load(std::memory_order_relaxed);
}
inline void store(std::uint32_t& target, std::uint32_t value)
{
    std::atomic_ref(target).store(value, std::memory_order_relaxed);
}
inline float load(const float& value)
{
    return std::atomic_ref(const_cast<float&>(value)).load(std::memory_order_relaxed);
}
inline void store(float& target, float value)
{
    std::atomic_ref(target).store(value, std::memory_order_relaxed);
}
inline std::uint8_t load(const std::uint8_t& value)
{
    return std::atomic_ref(const_cast<std::uint8_t&>(value)).load(std::memory_order_relaxed);
}
inline void store(std::uint8_t& target, std::uint8_t value)
{
    std::atomic_ref(target).store(value, std::memory_order_relaxed);
}

} // namespace gds_service::software_prop
