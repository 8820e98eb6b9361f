// The process-wide store pointer, version text and service program name.
#include "gds_gentl_producer/producer_globals.h"

#include "gds_helper/property_store_map.h"

#include <atomic>
#include <fmt/format.h>

namespace gds_producer {

namespace {

// Does not own the store. Null means that no factory has published one, or that it was withdrawn.
std::atomic<const gds_helper::property_store_ro*> g_store{nullptr};

std::string& version_text()
{
    // Constructed on first use, so it is ready even for a caller that runs during static
    // initialization.
    static std::string text;
    return text;
}

std::string& service_program()
{
    static std::string text;
    return text;
}

} // namespace

const gds_helper::property_store_ro& get_global_property_store() noexcept
{
    // The acquire pairs with the release in set_global_property_store: a thread that sees the
    // pointer also sees the fully built store behind it.
    if (const auto* store = g_store.load(std::memory_order_acquire))
        return *store;
    static const gds_helper::property_store_map empty;
    return empty;
}

const std::string& get_version_text() noexcept
{
    return version_text();
}

const std::string& get_service_program() noexcept
{
    return service_program();
}

void set_global_property_store(const gds_helper::property_store_ro* store) noexcept
{
    // Passing null makes get_global_property_store return its empty store again.
    g_store.store(store, std::memory_order_release);
}

void set_version_text(std::string_view package_id, std::string_view version)
{
    // For example, package id "abc" and version "1.2" give "srv: abc 1.2".
    version_text() = fmt::format("srv: {} {}", package_id, version);
}

void set_service_program(std::string_view program)
{
    service_program() = std::string(program);
}

} // namespace gds_producer
