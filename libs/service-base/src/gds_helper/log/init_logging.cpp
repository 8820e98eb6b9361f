// The set-up sequence: GenICam hook, default logger, channel loggers, sinks,
// levels. A set-up starts from an empty channel table and an empty
// distribution sink, so that loggers and sinks a previous set-up of the same
// process left behind neither linger nor double every line.
#include "gds_helper/log/init_logging.h"

#include "gds_helper/log/genicam_log_bridge.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/log/rate_limit.h"
#include "gds_helper/property_store.h"
#include "gds_helper/operator_message.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace gds_helper::log {

namespace {

std::span<const logger_definition> used_rows(const log_group& group)
{
    const auto end = std::find_if(group.rows.begin(), group.rows.end(),
                                  [](const logger_definition& row) { return row.logger_name.empty(); });
    return {group.rows.begin(), end};
}

int default_level_of(std::span<const logger_definition> rows)
{
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const logger_definition& r) { return r.channel == channel::def; });
    return row != rows.end() ? row->default_level : level::critical;
}

} // namespace

int read_level(const property_store_ro& store, std::string_view key, int default_level)
{
    int64_t value = 0;
    if (store.read_int64(key, value))
        return default_level;
    const auto low_bits = static_cast<uint32_t>(value);
    return low_bits <= level::keep_default ? static_cast<int>(low_bits) : default_level;
}

void create_default_logger(std::string_view name, int level, int flush_level)
{
    auto logger = std::make_shared<spdlog::logger>(std::string(name), get_distribution_sink());
    if (level != level::keep_default)
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
    register_logger_replacing(logger);
    logger->flush_on(static_cast<spdlog::level::level_enum>(flush_level));
    set_logger(channel::def, std::move(logger));
}

std::shared_ptr<log_control> init_logging(const property_store_ro& store, const log_settings& settings,
                                          bool is_service)
{
    gds_service::rpc::install_genicam_log_hook();

    const log_group& group = is_service ? settings.service : settings.producer;
    const auto rows = used_rows(group);
    const int default_level = default_level_of(rows);
    const int level = read_level(store, "log_level", default_level);
    const int flush_level = read_level(store, "log_flush_level", default_level);

    clear_loggers();
    get_distribution_sink()->set_sinks({});
    // The new sinks see the next hit of every rate-limited line.
    restart_rate_limits();
    create_default_logger("def", level, flush_level);
    auto control = make_log_control(group.app_logger_name, rows, is_service);

    control->add_debugger_output_sink(
        property_store_read_bool(store, "log_to_outputdebug").value_or(settings.log_to_outputdebug_default));
    const std::string log_file =
        read_string_property(store, is_service ? "service_log_file" : "cti_log_file").value_or(std::string());
    const bool to_console = property_store_read_bool(store, is_service ? "service_log_to_console" : "cti_log_to_console")
                                .value_or(settings.log_to_console_default);

    control->add_console_sink(to_console);
    control->create_file_sink(log_file);
    control->apply_levels(store);
    // Settings sources read before the loggers existed (the level may come from them).
    log_kept_operator_messages();
    return control;
}

} // namespace gds_helper::log
