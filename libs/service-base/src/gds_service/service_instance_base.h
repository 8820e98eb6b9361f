// The one process-wide object of the service program, generic part. It holds
// the description record, the property stores every setting is read through
// (the in-memory system store and the chain over it), the settings file that
// survives restarts, the cache folder, the logging handle and the RPC server.
// It knows nothing of USB: start brings up the backend and then the RPC
// server, stop takes them down in the reverse order, and the technology's
// derived class supplies the backend and the remote functions.
//
// The program entry drives it from the main thread (settings store, start,
// stop); RPC executor threads and the device model read its stores and
// description through the accessors of service_instance.h. The stores are
// written only before start, so those reads take no lock.
#pragma once

#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"
#include "gds_service/service_static_info.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace CLI {
class App;
}
namespace gds_helper::log {
struct log_settings;
class log_control;
} // namespace gds_helper::log
namespace ipc_rpc {
class rpc_function_registrar;
namespace server {
class service;
}
} // namespace ipc_rpc

namespace unix {
class descriptor_reserve;
} // namespace unix

namespace gds_service {

class service_instance_base {
public:
    service_instance_base(const service_static_info& info, const gds_helper::log::log_settings& log_settings);
    virtual ~service_instance_base();
    service_instance_base(const service_instance_base&) = delete;
    service_instance_base& operator=(const service_instance_base&) = delete;

    /// Lets the technology add options to the command line before it is parsed.
    virtual void add_command_line_options(CLI::App& app);
    /// Runs after a successful parse; a value ends the program with that status.
    virtual std::optional<int> after_parse(CLI::App& app);

    /// start_backend, then start_up_rpc_service; reports only the server's error.
    std::error_code start();
    /// A new RPC server on the description's service id with the functions
    /// register_rpc_functions adds; an earlier server is destroyed first. On
    /// failure no server remains and the error is the server's.
    std::error_code start_up_rpc_service();
    /// Settings written back, then the backend's waits interrupted, then the
    /// server destroyed, then the backend stopped, then the logging handle
    /// released. Safe after a failed start.
    void stop();
    /// Sets logging up from the settings, records the cache folder, merges the
    /// settings file into the system store and binds it as the store written
    /// back at stop (an empty path or an unreadable file: settings stay in memory).
    void create_prop_store_for_serialization(const std::filesystem::path& settings_file,
                                             const std::filesystem::path& cache_dir);

    const service_static_info& description() const noexcept { return info_; }
    gds_helper::property_store_map& system_store() noexcept { return system_store_; }
    const gds_helper::property_store_chain& settings_chain() const noexcept { return settings_chain_; }
    const std::filesystem::path& cache_dir() const noexcept { return cache_dir_; }
    bool has_rpc_server() const noexcept { return rpc_server_ != nullptr; }

protected:
    virtual void start_backend() = 0;
    /// Ends at once what the server's calls wait on in the backend (a camera
    /// that does not answer) and what would start such a wait, so that the
    /// server's stop does not wait for it. Lasts until the next start_backend.
    virtual void interrupt_backend() {}
    virtual void stop_backend() = 0;
    virtual void register_rpc_functions(ipc_rpc::rpc_function_registrar& registrar) = 0;

private:
    service_static_info info_;
    const gds_helper::log::log_settings& log_settings_;
    gds_helper::property_store_map system_store_;
    gds_helper::property_store_chain settings_chain_;
    std::unique_ptr<gds_helper::property_store_rw> serialization_store_;
    std::unique_ptr<ipc_rpc::server::service> rpc_server_;
    std::filesystem::path cache_dir_;
    std::shared_ptr<gds_helper::log::log_control> log_handle_;
    // Room for the stop's write of the settings (see descriptor_reserve).
    std::unique_ptr<unix::descriptor_reserve> stop_reserve_;
};

} // namespace gds_service
