// What the system factory publishes to the rest of the producer: its settings
// store, the version text and the service's program name. Written while the factory is built (under the
// library lock), read afterwards; valid until the factory is destroyed, which
// encloses the life of every system, interface, device and stream.
#pragma once

#include <string>
#include <string_view>

namespace gds_helper {
class property_store_ro;
}

namespace gds_producer {

/// The factory's store chain; an empty store before any factory exists.
const gds_helper::property_store_ro& get_global_property_store() noexcept;
/// "srv: {package id} {version}".
const std::string& get_version_text() noexcept;
/// The service's program (and systemd unit) name, for texts that tell the consumer what to check.
const std::string& get_service_program() noexcept;

/// For the factory only.
void set_global_property_store(const gds_helper::property_store_ro* store) noexcept;
void set_version_text(std::string_view package_id, std::string_view version);
void set_service_program(std::string_view program);

} // namespace gds_producer
