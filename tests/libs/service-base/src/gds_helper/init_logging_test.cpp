// The logging set-up: levels and flush level from the settings store, channel
// fallback, sinks, a second set-up in one process, and the GenICam hook.
#include "gds_helper/log/init_logging.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/property_store_map.h"
#include "genicam_parser/impl/log_hook.h"
#include "log_capture.h"
#include "logging_fixture.h"
#include "temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <map>
#include <string>
#include <variant>

namespace {

using namespace gds_helper::log;
using gds_helper::property_store_map;
using testing::HasSubstr;

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

int level_of(int ch)
{
    auto logger = get_logger(ch);
    return logger ? static_cast<int>(logger->level()) : -1;
}

int flush_level_of(int ch)
{
    auto logger = get_logger(ch);
    return logger ? static_cast<int>(logger->flush_level()) : -1;
}

size_t distribution_sink_count()
{
    return get_distribution_sink()->sinks().size();
}

using setting = std::variant<int64_t, double, std::string>;

property_store_map make_store(const std::map<std::string, setting>& settings)
{
    property_store_map store;
    for (const auto& [key, value] : settings) {
        if (const auto* integer = std::get_if<int64_t>(&value))
            store.write_int64(key, *integer);
        else if (const auto* number = std::get_if<double>(&value))
            store.write_double(key, *number);
        else
            store.write_string(key, std::get<std::string>(value));
    }
    return store;
}

struct level_case {
    const char* name;
    bool is_service;
    std::map<std::string, setting> settings;
    std::map<int, int> levels; // channel -> expected level
    int flush_level;
    const char* console_line; // expected on standard output, or empty
};

void PrintTo(const level_case& c, std::ostream* out)
{
    *out << c.name;
}

class level_settings : public testing::TestWithParam<level_case> {};

TEST_P(level_settings, end_in_the_expected_levels)
{
    const auto& c = GetParam();
    const auto store = make_store(c.settings);
    testing::internal::CaptureStdout();
    auto control = init_logging(store, program_log_settings, c.is_service);
    const std::string console = testing::internal::GetCapturedStdout();

    for (const auto& [ch, expected] : c.levels)
        EXPECT_EQ(level_of(ch), expected) << "channel " << ch;
    EXPECT_EQ(flush_level_of(channel::def), c.flush_level);
    if (*c.console_line != '\0')
        EXPECT_THAT(console, HasSubstr(c.console_line));
    else
        EXPECT_EQ(console, "");
}

const int64_t low_bits_3 = (int64_t{1} << 32) + 3;

INSTANTIATE_TEST_SUITE_P(
    init_logging, level_settings,
    testing::Values(
        level_case{"empty_service_store", true, {}, {{0, 5}, {10, 6}, {13, 6}}, 5, ""},
        level_case{"empty_producer_store", false, {}, {{0, 5}, {10, 6}, {11, 6}, {12, 6}}, 5, ""},
        level_case{"seven_keeps_the_row_default", true, {{"log_level", int64_t{7}}}, {{0, 5}}, 5, ""},
        level_case{"only_low_32_bits_count", true, {{"log_level", low_bits_3}}, {{0, 3}}, 5, ""},
        level_case{"trace", true, {{"log_level", int64_t{0}}}, {{0, 0}, {10, 6}}, 5, ""},
        level_case{"off", true, {{"log_level", int64_t{6}}}, {{0, 6}}, 5, ""},
        level_case{"a_double_is_not_a_level", true, {{"log_level", 2.0}}, {{0, 5}}, 5, ""},
        level_case{"a_text_is_not_a_level", true, {{"log_level", std::string("2")}}, {{0, 5}}, 5, ""},
        level_case{"flush_level_seven_flushes_nothing", true, {{"log_flush_level", int64_t{7}}}, {{0, 5}}, 7, ""},
        level_case{"flush_level_of_its_own", true, {{"log_level", int64_t{1}}, {"log_flush_level", int64_t{4}}},
                   {{0, 1}}, 4, ""},
        level_case{"tracing_level_seven_is_its_default", true, {{"log_level_IPC", int64_t{7}}}, {{10, 6}}, 5, ""},
        level_case{"device_tracing_on", true, {{"log_level_DeviceCommunicationTracing", int64_t{1}}},
                   {{13, 1}, {10, 6}}, 5, ""},
        level_case{"producer_tracing_on", false,
                   {{"log_level_GenTLProd", int64_t{0}}, {"log_level_StreamPacketTracing", int64_t{2}}},
                   {{11, 0}, {12, 2}, {10, 6}}, 5, ""},
        level_case{"out_of_range_tracing_level_is_reported", true,
                   {{"log_level", int64_t{2}}, {"log_level_IPC", int64_t{9}}}, {{0, 2}, {10, 6}}, 5,
                   "[orv-u3vsrv       def] [   info] Failed to set log level for logger 'log_level_IPC' to '9'\n"},
        level_case{"negative_levels_keep_the_defaults", true,
                   {{"log_level", int64_t{-1}}, {"log_level_IPC", int64_t{-2}}}, {{0, 5}, {10, 6}}, 5, ""},
        level_case{"negative_level_reported_while_info_enabled", false,
                   {{"log_level", int64_t{1}}, {"log_level_GenTLProd", int64_t{-2}}}, {{0, 1}, {11, 6}}, 5,
                   "[orv-u3vcti       def] [   info] Failed to set log level for logger 'log_level_GenTLProd' to '-2'\n"}),
    [](const testing::TestParamInfo<level_case>& param_info) { return std::string(param_info.param.name); });

TEST(init_logging, empty_store_gives_console_only)
{
    property_store_map store;
    testing::internal::CaptureStdout();
    auto control = init_logging(store, program_log_settings, true);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(control->has_console_sink());
    EXPECT_FALSE(control->has_file_sink());
    EXPECT_EQ(distribution_sink_count(), 1u);
    EXPECT_EQ(control->name(), "orv-u3vsrv");
    EXPECT_EQ(control->definitions().size(), 3u);
}

TEST(init_logging, channels_without_a_logger_fall_back_to_the_default_logger)
{
    auto control = set_up_quiet_logging(level::info);
    spdlog::logger* def = get_logger_raw(channel::def);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->name(), "def");
    for (int ch : {11, 12, 1, 15, -1, 16, 1000}) {
        EXPECT_EQ(get_logger_if_enabled(level::info, ch), def) << "channel " << ch;
        EXPECT_EQ(get_logger_raw(ch), def) << "channel " << ch;
    }
    EXPECT_EQ(get_logger(11), nullptr);
    EXPECT_EQ(get_logger(16), nullptr);

    // In the producer channel 13 has no logger, and 11 and 12 have their own.
    property_store_map producer_store;
    producer_store.write_int64("cti_log_to_console", 0);
    control = init_logging(producer_store, program_log_settings, false);
    def = get_logger_raw(channel::def);
    EXPECT_EQ(get_logger_raw(13), def);
    EXPECT_EQ(get_logger_raw(11)->name(), "GTLProd");
    EXPECT_EQ(get_logger_raw(12)->name(), "strm");
}

TEST(init_logging, gate_compares_the_call_level_with_the_logger_level)
{
    auto control = set_up_quiet_logging(level::warn);
    EXPECT_EQ(get_logger_if_enabled(level::info, channel::def), nullptr);
    EXPECT_NE(get_logger_if_enabled(level::warn, channel::def), nullptr);
    EXPECT_NE(get_logger_if_enabled(level::critical, channel::def), nullptr);
    // The IPC logger is off: even critical messages do not pass.
    EXPECT_EQ(get_logger_if_enabled(level::critical, channel::ipc), nullptr);
    get_logger(channel::ipc)->set_level(spdlog::level::trace);
    EXPECT_EQ(get_logger_if_enabled(level::trace, channel::ipc)->name(), "IPC");
}

struct counted {
    static inline int formatted = 0;
};
int g_evaluated = 0;
int evaluate()
{
    return ++g_evaluated;
}

struct throws_when_formatted {};

} // namespace

template <>
struct fmt::formatter<counted> : fmt::formatter<int> {
    auto format(const counted&, fmt::format_context& ctx) const
    {
        ++counted::formatted;
        return fmt::formatter<int>::format(counted::formatted, ctx);
    }
};

template <>
struct fmt::formatter<throws_when_formatted> : fmt::formatter<int> {
    auto format(const throws_when_formatted&, fmt::format_context&) const -> fmt::format_context::iterator
    {
        throw fmt::format_error("refused");
    }
};

namespace {

TEST(log_call, disabled_call_neither_evaluates_nor_formats_its_arguments)
{
    auto control = set_up_quiet_logging(level::critical);
    log_capture capture;
    counted::formatted = 0;
    g_evaluated = 0;

    GDS_LOG(level::error, channel::def, "{} {}", counted{}, evaluate());
    GDS_LOG(level::critical, channel::ipc, "{} {}", counted{}, evaluate());
    EXPECT_EQ(counted::formatted, 0);
    EXPECT_EQ(g_evaluated, 0);
    EXPECT_EQ(capture.text(), "");

    GDS_LOG(level::critical, channel::def, "{} {}", counted{}, evaluate());
    EXPECT_EQ(counted::formatted, 1);
    EXPECT_EQ(g_evaluated, 1);
    EXPECT_EQ(capture.text(), "critical|1 1\n");
}

TEST(log_call, failing_formatter_does_not_reach_the_caller)
{
    auto control = set_up_quiet_logging(level::info);
    log_capture capture;
    // spdlog's error handler reports it on standard error (at most once a second).
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(GDS_LOG(level::error, channel::def, "{}", throws_when_formatted{}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.text(), "");
    GDS_LOG(level::error, channel::def, "after {}", 1);
    EXPECT_EQ(capture.text(), "error|after 1\n");
}

TEST(log_call, carries_the_source_location)
{
    auto control = set_up_quiet_logging(level::info);
    std::ostringstream where;
    auto located = std::make_shared<spdlog::sinks::ostream_sink_mt>(where);
    located->set_pattern("%s:%# %!");
    get_distribution_sink()->add_sink(located);
    const int line = __LINE__ + 1;
    GDS_LOG(level::info, channel::def, "here");
    get_distribution_sink()->remove_sink(located);
    EXPECT_EQ(where.str(), fmt::format("init_logging_test.cpp:{} TestBody\n", line));
}

TEST(log_sinks, console_off_and_no_file_leaves_no_sink_but_the_gate_still_passes)
{
    property_store_map store;
    store.write_int64("service_log_to_console", 0);
    auto control = init_logging(store, program_log_settings, true);
    EXPECT_FALSE(control->has_console_sink());
    EXPECT_FALSE(control->has_file_sink());
    EXPECT_EQ(distribution_sink_count(), 0u);
    EXPECT_NE(get_logger_if_enabled(level::critical, channel::def), nullptr);
}

TEST(log_sinks, console_uses_the_console_pattern_and_can_be_removed)
{
    EXPECT_EQ(console_pattern("x"), "[x %9n] [%^%7l%$] %v");
    EXPECT_EQ(file_pattern("x"), "[%T.%f][x %9n] [%^%7l%$] [%28s:%-4#] %v");

    property_store_map store;
    store.write_int64("log_level", level::trace);
    testing::internal::CaptureStdout();
    auto control = init_logging(store, program_log_settings, false);
    GDS_LOG(level::warn, channel::def, "first {}", 1);
    control->add_console_sink(true); // a second console sink is never made
    GDS_LOG(level::info, channel::def, "second");
    control->add_console_sink(false);
    GDS_LOG(level::info, channel::def, "gone");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[orv-u3vcti       def] [warning] first 1\n"
              "[orv-u3vcti       def] [   info] second\n");
    EXPECT_EQ(distribution_sink_count(), 0u);
}

TEST(log_sinks, file_sink_creates_its_folder_appends_and_keeps_its_first_path)
{
    temp_folder folder;
    const auto file = folder / "new/sub/service.log";
    property_store_map store;
    store.write_int64("service_log_to_console", 0);
    store.write_int64("log_level", level::info);
    store.write_string("service_log_file", file.string());
    std::filesystem::create_directories(file.parent_path());
    temp_folder::write(file, "kept\n");

    auto control = init_logging(store, program_log_settings, true);
    ASSERT_TRUE(control->has_file_sink());
    GDS_LOG(level::info, channel::def, "appended");
    control->create_file_sink((folder / "other.log").string());
    GDS_LOG(level::info, channel::def, "still here");
    control->create_file_sink("");
    EXPECT_FALSE(control->has_file_sink());
    GDS_LOG(level::info, channel::def, "not written");
    control.reset();

    const std::string text = temp_folder::read(file);
    EXPECT_TRUE(text.starts_with("kept\n"));
    EXPECT_EQ(count_of(text, "] appended\n"), 1u);
    EXPECT_EQ(count_of(text, "] still here\n"), 1u);
    EXPECT_EQ(count_of(text, "not written"), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "other.log"));
}

TEST(log_sinks, unopenable_file_is_reported_and_leaves_no_file_sink)
{
    temp_folder folder;
    temp_folder::write(folder / "plain", "");
    property_store_map store;
    store.write_string("cti_log_file", (folder / "plain/x.log").string());
    store.write_int64("log_level", level::info);
    testing::internal::CaptureStdout();
    auto control = init_logging(store, program_log_settings, false);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(control->has_file_sink());
    EXPECT_EQ(distribution_sink_count(), 1u);
    EXPECT_THAT(console, HasSubstr("[orv-u3vcti       def] [warning] The log file '" + (folder / "plain/x.log").string() +
                                   "' cannot be made or written ("));
    EXPECT_THAT(console, HasSubstr("): logging goes on without it; name a file in a folder the producer may write (the "
                                   "_DEBUG_FILE variable or the setting cti_log_file)"));
}

TEST(log_setup_twice, replaces_loggers_and_sinks_without_duplicated_lines)
{
    temp_folder folder;
    const auto file = folder / "twice.log";
    property_store_map store;
    store.write_int64("log_level", level::info);
    store.write_string("service_log_file", file.string());

    testing::internal::CaptureStdout();
    auto first = init_logging(store, program_log_settings, true);
    GDS_LOG(level::info, channel::def, "from the first set-up");
    auto first_default = get_logger(channel::def);
    // The owner keeps the first control while setting up again, as a library
    // initialised twice without being closed would.
    std::shared_ptr<log_control> second;
    EXPECT_NO_THROW(second = init_logging(store, program_log_settings, true));
    GDS_LOG(level::info, channel::def, "from the second set-up");
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_NE(get_logger(channel::def), first_default);
    EXPECT_EQ(spdlog::get("def"), get_logger(channel::def));
    EXPECT_EQ(spdlog::get("IPC"), get_logger(channel::ipc));
    EXPECT_EQ(distribution_sink_count(), 2u);
    EXPECT_EQ(count_of(console, "from the first set-up\n"), 1u);
    EXPECT_EQ(count_of(console, "from the second set-up\n"), 1u);
    first.reset();
    second.reset();
    get_logger(channel::def)->flush();
    const std::string text = temp_folder::read(file);
    EXPECT_EQ(count_of(text, "from the first set-up\n"), 1u);
    EXPECT_EQ(count_of(text, "from the second set-up\n"), 1u);
}

TEST(log_setup_twice, init_close_init_writes_each_line_once)
{
    temp_folder folder;
    const auto file = folder / "cycle.log";
    property_store_map store;
    store.write_int64("log_level", level::info);
    store.write_int64("cti_log_to_console", 0);
    store.write_string("cti_log_file", file.string());

    for (int round = 1; round <= 3; ++round) {
        auto control = init_logging(store, program_log_settings, false);
        GDS_LOG(level::info, channel::def, "round {}", round);
        GDS_LOG(level::info, channel::gentl_producer, "not traced {}", round);
        control.reset(); // the library is closed: its control goes
        GDS_LOG(level::info, channel::def, "after close {}", round);
    }
    get_logger(channel::def)->flush();
    const std::string text = temp_folder::read(file);
    for (int round = 1; round <= 3; ++round) {
        EXPECT_EQ(count_of(text, fmt::format("] round {}\n", round)), 1u) << text;
        EXPECT_EQ(count_of(text, fmt::format("] after close {}\n", round)), 1u) << text;
    }
    EXPECT_EQ(count_of(text, "not traced"), 0u);
}

TEST(log_flush, set_flush_level_reaches_every_channel)
{
    auto control = set_up_quiet_logging(level::info);
    set_flush_level(level::warn);
    for (int ch : {0, 10, 13})
        EXPECT_EQ(flush_level_of(ch), level::warn) << "channel " << ch;
}

class genicam_hook : public testing::Test {
protected:
    void TearDown() override { GenICam::impl::set_log_handler(nullptr, 2); }
};

TEST_F(genicam_hook, filter_follows_the_default_logger_level)
{
    struct row {
        int logger_level;
        bool errors;
        bool warnings;
    };
    const row rows[] = {{0, true, true}, {2, true, true}, {3, true, true}, {4, true, false},
                        {5, true, false}, {6, false, false}};
    for (const auto& r : rows) {
        auto control = set_up_quiet_logging(r.logger_level);
        EXPECT_EQ(GenICam::impl::is_log_enabled(1), r.errors) << "level " << r.logger_level;
        EXPECT_EQ(GenICam::impl::is_log_enabled(2), r.warnings) << "level " << r.logger_level;
        EXPECT_FALSE(GenICam::impl::is_log_enabled(3));
        EXPECT_FALSE(GenICam::impl::is_log_enabled(0));
    }
}

TEST_F(genicam_hook, messages_reach_the_default_logger_with_their_level)
{
    auto control = set_up_quiet_logging(level::warn);
    log_capture capture;
    GenICam::impl::log_message(2, "Node 'Gain' ('Integer') has no value");
    GenICam::impl::log_message(1, "broken");
    GenICam::impl::log_message(3, "unknown kind");
    EXPECT_EQ(capture.text(), "warning|GenICam: Node 'Gain' ('Integer') has no value\n"
                              "error|GenICam: broken\n");

    get_logger(channel::def)->set_level(spdlog::level::err);
    capture.clear();
    GenICam::impl::log_message(2, "filtered by the logger");
    EXPECT_EQ(capture.text(), "");
}

TEST(read_level, accepts_zero_to_seven_by_the_low_32_bits)
{
    property_store_map store;
    const std::pair<int64_t, int> rows[] = {{0, 0}, {7, 7}, {8, 4}, {-1, 4}, {(int64_t{5} << 32) + 6, 6},
                                            {INT64_MIN, 0}, {int64_t{1} << 32, 0}};
    for (const auto& [value, expected] : rows) {
        store.write_int64("k", value);
        EXPECT_EQ(read_level(store, "k", 4), expected) << value;
    }
    EXPECT_EQ(read_level(store, "absent", 4), 4);
}

} // namespace
