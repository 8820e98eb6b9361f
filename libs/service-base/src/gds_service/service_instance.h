// The program's accessors of its one service instance, for the program entry,
// the RPC objects and the device model. None of them fails: the instance is a
// global object that exists before main runs and until after it returns.
// current_service_instance is defined by the program that defines the
// instance (the USB3 Vision service).
#pragma once

#include "gds_service/service_instance_base.h"

#include <filesystem>

namespace gds_service {

service_instance_base& current_service_instance() noexcept;

const service_static_info& service_description() noexcept;
/// The in-memory store the environment, the command line and the settings file are written into.
gds_helper::property_store_map& system_property_store() noexcept;
/// The chain every reader of settings goes through.
const gds_helper::property_store_ro& service_settings_store() noexcept;
/// create_prop_store_for_serialization on the instance.
void init_serialization_store(const std::filesystem::path& settings_file, const std::filesystem::path& cache_dir);

} // namespace gds_service
