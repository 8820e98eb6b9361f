// A child process for the logging tests: sets logging up from the environment
// exactly as a program does at start and writes one line per level, so that
// the parent can check the file and console output byte for byte.
// Usage: log_setup_child service|producer|before-setup
#include "gds_helper/log/init_logging.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/property_init.h"
#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"
#include "genicam_parser/impl/log_hook.h"

#include <spdlog/spdlog.h>

#include <string_view>

namespace {

using namespace gds_helper::log;

// Before any set-up every gate answers with spdlog's own default logger.
int check_before_setup()
{
    spdlog::logger* fallback = spdlog::default_logger_raw();
    const bool ok = !is_logging_initialised() && get_logger_if_enabled(level::info, channel::def) == fallback &&
                    get_logger_if_enabled(level::debug, channel::def) == nullptr &&
                    get_logger_if_enabled(level::error, channel::usb) == fallback &&
                    get_logger_raw(channel::ipc) == fallback && get_logger(channel::ipc) == spdlog::default_logger();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "before-setup")
        return check_before_setup();
    if (mode != "service" && mode != "producer")
        return 2;

    gds_helper::property_store_map store;
    gds_helper::apply_environment_overrides(store, "U3V");
    gds_helper::property_store_chain settings(std::vector<gds_helper::property_store_ro*>{&store});
    auto control = init_logging(settings, program_log_settings, mode == "service");

    for (int lvl = level::trace; lvl <= level::critical; ++lvl) {
        GDS_LOG(lvl, channel::def, "level {}", lvl);
        GDS_LOG(lvl, channel::ipc, "traced {}", lvl);
    }
    // A channel without a logger of its own in this program writes through "def".
    const int unowned = mode == "service" ? channel::stream : channel::usb;
    GDS_LOG(level::warn, unowned, "channel {} falls back", unowned);
    if (GenICam::impl::is_log_enabled(2))
        GenICam::impl::log_message(2, "Node 'Width' warned");
    return 0;
}
