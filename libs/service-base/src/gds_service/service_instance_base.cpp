// Start, stop and settings of the generic service instance.
#include "gds_service/service_instance_base.h"

#include "gds_helper/log/init_logging.h"
#include "gds_helper/log/log.h"
#include "gds_helper/property_file.h"
#include "gds_helper/property_store_json_rw.h"
#include "gds_service/device_settings.h"
#include "gds_service/genicam_cache_dir.h"
#include "gds_service/log_channel.h"
#include "gds_service/rpc/adopted_firmware_uploads.h"
#include "gds_service/rpc/genicam_error_registration.h"
#include "gds_service/rpc/service_pipe_id.h"
#include "gds_service/unix/descriptor_limit.h"
#include "gds_service/unix/run_folder.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/service_id.h"

namespace gds_service {

namespace {
namespace level = gds_helper::log::level;
} // namespace

service_instance_base::service_instance_base(const service_static_info& info,
                                             const gds_helper::log::log_settings& log_settings)
    : info_(info), log_settings_(log_settings), settings_chain_(std::vector<gds_helper::property_store_ro*>{&system_store_})
{
    set_device_settings_store(&settings_chain_);
}

service_instance_base::~service_instance_base()
{
    set_device_settings_store(nullptr);
}

void service_instance_base::add_command_line_options(CLI::App&) {}

std::optional<int> service_instance_base::after_parse(CLI::App&)
{
    return std::nullopt;
}

std::error_code service_instance_base::start()
{
    stop_reserve_ = std::make_unique<unix::descriptor_reserve>();
    start_backend();
    return start_up_rpc_service();
}

std::error_code service_instance_base::start_up_rpc_service()
{
    const ipc_rpc::service_id id = rpc::make_service_pipe_id(info_);
    rpc_server_.reset();
    rpc_server_ = std::make_unique<ipc_rpc::server::service>();

    ipc_rpc::rpc_function_registrar registrar;
    rpc::register_genicam_error_category();
    register_rpc_functions(registrar);

    // The socket's folder is the service's own (the program made it before
    // it took its lock; made here too for an instance started without it).
    if (const std::error_code error = unix::prepare_run_folder(unix::run_folder(info_.package_id))) {
        rpc_server_.reset();
        return error;
    }
    if (const std::error_code error = rpc_server_->start(id, registrar)) {
        rpc_server_.reset();
        return error;
    }
    GDS_LOG(level::info, log_channel, "Opened pipe for id '{}'", id.path);
    return {};
}

void service_instance_base::stop()
{
    // The settings first, while the clients are still served: nothing a
    // client does can delay them. Room for their file even when the
    // descriptor table is full.
    stop_reserve_.reset();
    if (serialization_store_)
        serialization_store_->flush_back();
    // A call inside a camera access that gets no answer would hold its
    // executor, and with it the server's stop, for the access's whole timeout.
    interrupt_backend();
    rpc_server_.reset();
    // The uploads whose clients left (or that the ended connections left):
    // with no transfer reaching a camera, each runs out at once.
    rpc::end_adopted_firmware_uploads();
    stop_backend();
    log_handle_.reset();
}

void service_instance_base::create_prop_store_for_serialization(const std::filesystem::path& settings_file,
                                                                const std::filesystem::path& cache_dir)
{
    cache_dir_ = cache_dir;
    // Camera descriptions fetched from now on are cached below the same folder.
    set_genicam_cache_base_dir(cache_dir);
    std::unique_ptr<gds_helper::property_store_rw> store;
    if (!settings_file.empty()) {
        // A file that cannot be read or parsed is reported here, once, and
        // not merged below either.
        store = gds_helper::property_store_json_rw::open_or_create(settings_file);
        // After the command line was written, so a key of the file wins in the store.
        if (store)
            gds_helper::load_property_store_from_json_file(system_store_, settings_file);
    }
    // Once the settings file is merged, so that its log keys (level, file,
    // console) take effect as the command line's do.
    log_handle_ = gds_helper::log::init_logging(settings_chain_, log_settings_, true);
    if (store)
        GDS_LOG(level::debug, log_channel, "Added serialization store at '{}'.", settings_file.string());
    else
        store = std::make_unique<gds_helper::property_store_map>();
    serialization_store_ = std::move(store);
}

} // namespace gds_service
