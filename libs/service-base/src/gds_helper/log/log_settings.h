// The constant description of both programs' loggers: per program an app
// logger name (written into the sink patterns), the keys of its log file and
// console switch, and up to five channel loggers with the property key of
// their level. Compiled identically into the service and the producer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gds_helper::log {

struct logger_definition {
    std::string_view logger_name; // an empty name ends the row list
    std::string_view level_key;
    int32_t channel = 0;
    int32_t default_level = 6;
};

struct log_group {
    std::string_view app_logger_name;
    std::array<logger_definition, 5> rows;
};

struct log_settings {
    bool log_to_console_default = true;
    bool log_to_outputdebug_default = false;
    log_group service;
    log_group producer;
};

inline constexpr log_settings program_log_settings{
    .log_to_console_default = true,
    .log_to_outputdebug_default = false,
    .service = {"orv-u3vsrv",
                {{{"def", "log_level", 0, 5},
                  {"IPC", "log_level_IPC", 10, 6},
                  {"USB", "log_level_DeviceCommunicationTracing", 13, 6},
                  {"", "", 0, 6},
                  {"", "", 0, 6}}}},
    .producer = {"orv-u3vcti",
                 {{{"def", "log_level", 0, 5},
                   {"IPC", "log_level_IPC", 10, 6},
                   {"GTLProd", "log_level_GenTLProd", 11, 6},
                   {"strm", "log_level_StreamPacketTracing", 12, 6},
                   {"", "", 0, 6}}}},
};

} // namespace gds_helper::log
