// Sets logging up for an RPC test: the IPC channel at the given level, no
// console and no file, so that only what a test adds (a log_capture) sees
// the messages.
#pragma once

#include "gds_helper/log/init_logging.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_settings.h"
#include "gds_helper/property_store_map.h"
#include "libs/service-base/src/gds_helper/log_capture.h"

#include <memory>

inline std::shared_ptr<gds_helper::log::log_control> set_up_ipc_logging(int level)
{
    gds_helper::property_store_map store;
    store.write_int64("log_level", level);
    store.write_int64("log_level_IPC", level);
    store.write_int64("service_log_to_console", 0);
    return gds_helper::log::init_logging(store, gds_helper::log::program_log_settings, true);
}
