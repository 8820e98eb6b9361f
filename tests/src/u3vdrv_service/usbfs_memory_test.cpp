// The usbfs memory set-up against a parameter file of the test's own and a
// RAM size the test chooses: what is written for each environment text and
// RAM size, that a larger value is kept, and what is logged.
#include "u3vdrv_service/usbfs_memory.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace {

using u3vdrv_service::init_usbfs_memory_mb;
using u3vdrv_service::parse_int;
using u3vdrv_service::usbfs_memory_platform;

// Drives the usbfs limit set-up end to end on a throwaway file and checks three results together:
// the returned flag, the text left in the file and the captured log. A fixture call first puts a
// starting value into the file, then hands the set-up a RAM callback that notes when it is
// consulted, so a test can tell which source decided. The environment variable is the other input,
// so each test sets or clears it before the call. The number parser is checked on its own, without
// the fixture.
constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

class usbfs_memory_test : public ::testing::Test {
protected:
    // Clears the variable so that a value exported in the shell running the tests cannot decide
    // the outcome; the RAM test relies on this and never touches the variable itself.
    void SetUp() override
    {
        logging_ = set_up_quiet_logging(0);
        log_.emplace(); // after the set-up, which starts from an empty sink
        env_.unset("ORV_GENTL_U3V_USBFS_MEMORY");
    }

    // Runs the set-up on a parameter holding `current`; the RAM size, when
    // asked for, is `ram` (nothing: sysinfo failed).
    bool run(const std::string& current, std::optional<uint64_t> ram)
    {
        // Rewriting the file on every call keeps table rows independent: a value written for one
        // row would otherwise count as the current value of the next.
        temp_folder::write(parameter_, current);
        // Reset per call, so the flag speaks of this run alone even inside a loop.
        ram_asked_ = false;
        return init_usbfs_memory_mb(usbfs_memory_platform{parameter_, [this, ram] {
                                                              ram_asked_ = true;
                                                              return ram;
                                                          }});
    }
    std::string parameter() const { return temp_folder::read(parameter_); }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    std::optional<log_capture> log_;
    scoped_env env_;
    temp_folder folder_;
    // Built from folder_, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::filesystem::path parameter_ = folder_ / "usbfs_memory_mb";
    bool ram_asked_ = false;
};

TEST(usbfs_parse_int, leading_digits_with_optional_minus)
{
    struct row {
        const char* text;
        std::optional<int32_t> value;
    };
    // The limits are those of int32_t: 2147483647 passes and one more gives nothing, not a wrapped
    // or clamped number. The last text exceeds even 64 bits, so a parser that accumulates digits
    // has to stop before its own total overflows. The minimum is spelled -2147483647 - 1 because
    // 2147483648 alone does not fit an int.
    const row rows[] = {
        {"4096\n", 4096},       {"4096MB", 4096},          {"2048 MB", 2048},    {"-5", -5},
        {"0", 0},               {"", std::nullopt},        {"-", std::nullopt},  {"abc", std::nullopt},
        {"+5", std::nullopt},   {" 5", std::nullopt},      {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, {"-2147483648", -2147483647 - 1}, {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_int(r.text), r.value);
    }
}

TEST_F(usbfs_memory_test, environment_text_decides_the_value)
{
    // The variable's whole text is the number, and alone decides.
    for (const char* text : {"1000", "16", "2147483647"}) {
        SCOPED_TRACE(text);
        env_.set("ORV_GENTL_U3V_USBFS_MEMORY", text);
        log_->clear();
        // A quarter of 16 GiB would be 4096, which none of the texts equal, so the RAM size cannot
        // produce the expected result by accident. The starting 8 is below even the smallest text,
        // 16, so each one is written and not held back as a lowering.
        EXPECT_TRUE(run("8\n", 16 * GiB));
        EXPECT_EQ(parameter(), std::string(text) + "\n");
        EXPECT_NE(log_->text().find(fmt::format("Wrote value of '{}' (MB) to usbfs_memory_mb.", text)),
                  std::string::npos)
            << log_->text();
        EXPECT_NE(log_->text().find("info|Current value of usbfs_memory_mb is '8'."), std::string::npos);
        EXPECT_FALSE(ram_asked_);
    }
    // Anything else is reported (whatever the log level) and the quarter of
    // the RAM (16 GiB: 4096) applies.
    for (const char* text : {"2048 MB", "200x", "300.7", " 300", "+300", "12", "0", "-5", "", "abc", "2147483648",
                             "99999999999999999999"}) {
        SCOPED_TRACE(text);
        env_.set("ORV_GENTL_U3V_USBFS_MEMORY", text);
        log_->clear();
        // Still true: the rejected text does not stop the set-up, and 4096 is above the current 8,
        // so it is written. Texts such as "2048 MB" are refused here although parse_int would take
        // their leading digits.
        EXPECT_TRUE(run("8\n", 16 * GiB));
        EXPECT_EQ(parameter(), "4096\n");
        EXPECT_NE(log_->text().find(fmt::format("warning|ORV_GENTL_U3V_USBFS_MEMORY={} is not a whole number of MiB "
                                                "from 16 to 2147483647: the usbfs limit becomes a quarter of the "
                                                "RAM instead.",
                                                text)),
                  std::string::npos)
            << log_->text();
        EXPECT_TRUE(ram_asked_);
    }
}

TEST_F(usbfs_memory_test, variable_below_the_current_value_is_said_to_be_kept_not_invalid)
{
    // 1000 is inside the accepted range, so only the comparison with the current 4096 stops it;
    // the call returns false because nothing was written.
    env_.set("ORV_GENTL_U3V_USBFS_MEMORY", "1000");
    EXPECT_FALSE(run("4096\n", 16 * GiB));
    EXPECT_EQ(parameter(), "4096\n");
    EXPECT_NE(log_->text().find("Kept value of '4096' (MB) of usbfs_memory_mb, not lowered to '1000' "
                                "(ORV_GENTL_U3V_USBFS_MEMORY)."),
              std::string::npos)
        << log_->text();
    // Without this check, a valid but smaller number could be reported as malformed and the test
    // would still pass.
    EXPECT_EQ(log_->text().find("warning|"), std::string::npos) << log_->text();
}

TEST_F(usbfs_memory_test, ram_size_gives_a_quarter_in_mib)
{
    struct row {
        const char* name;
        std::optional<uint64_t> ram;
        const char* parameter_after;
        const char* message;
    };
    // The quarter is counted in MiB: 8 GiB is 8192 MiB and gives 2048, while the trace line shows
    // the same RAM in KiB, 8 * 1048576 = 8388608. 60 MiB gives 15, under the minimum of 16, so the
    // starting 8 stays. With no RAM size at all, 256 is written.
    const row rows[] = {
        {"8_GiB", 8 * GiB, "2048\n", "trace|sysinfo.totalram = 8388608 KiB."},
        {"16_GiB", 16 * GiB, "4096\n", "Wrote value of '4096' (MB) to usbfs_memory_mb."},
        {"512_MiB", 512 * MiB, "128\n", "Wrote value of '128' (MB) to usbfs_memory_mb."},
        {"60_MiB", 60 * MiB, "8\n", "warning|A quarter of the RAM is 15 MiB, below 16: usbfs_memory_mb is left as it is"},
        {"sysinfo_failed", std::nullopt, "256\n", "warning|Failed to fetch totalram from sysinfo call."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_->clear();
        // The result is not checked because it differs between rows: the 60 MiB row writes
        // nothing. The file's text covers both cases.
        run("8\n", r.ram);
        EXPECT_TRUE(ram_asked_);
        EXPECT_EQ(parameter(), r.parameter_after);
        EXPECT_NE(log_->text().find(r.message), std::string::npos) << log_->text();
    }
}

TEST_F(usbfs_memory_test, larger_or_unlimited_value_of_the_administrator_is_kept)
{
    struct row {
        const char* current;
        const char* environment; // null: from the RAM size
        bool written;
        const char* parameter_after;
    };
    // A new value has to be strictly greater to be written, so an equal one leaves the file alone
    // and returns false. Zero needs its own case, since a plain comparison would replace no limit
    // with 1000. Text that is not a number does not hold the new value back.
    const row rows[] = {
        {"4096\n", "16", false, "4096\n"},
        {"4096\n", nullptr, false, "4096\n"}, // 16 GiB of RAM gives exactly 4096
        {"0\n", "1000", false, "0\n"},        // 0 means no limit at all
        {"100\n", "1000", true, "1000\n"},
        {"garbage", "1000", true, "1000\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.current);
        // Unsetting matters as much as setting: the second row would otherwise still see the 16
        // left by the first.
        if (r.environment != nullptr)
            env_.set("ORV_GENTL_U3V_USBFS_MEMORY", r.environment);
        else
            env_.unset("ORV_GENTL_U3V_USBFS_MEMORY");
        EXPECT_EQ(run(r.current, 16 * GiB), r.written);
        EXPECT_EQ(parameter(), r.parameter_after);
    }
}

TEST_F(usbfs_memory_test, parameter_that_cannot_be_written_is_reported_and_never_claimed_written)
{
    env_.set("ORV_GENTL_U3V_USBFS_MEMORY", "1000");
    // The parent folders are never created, so opening fails before there is any value to read or
    // compare.
    const auto missing = folder_ / "no/module/usbfs_memory_mb";
    EXPECT_FALSE(init_usbfs_memory_mb(usbfs_memory_platform{missing, [] { return std::optional<uint64_t>(GiB); }}));
    EXPECT_NE(log_->text().find("warning|Failed to open '" + missing.string() + "'"), std::string::npos) << log_->text();
    EXPECT_EQ(log_->text().find("Current value"), std::string::npos);

    // A file the kernel refuses at the write: /dev/full fails every write.
    log_->clear();
    // Opening this device succeeds, so the failure comes a step later than in the first case. With
    // buffered output such an error may surface only at the flush or close, and success may not be
    // logged before that.
    EXPECT_FALSE(init_usbfs_memory_mb(usbfs_memory_platform{"/dev/full", [] { return std::optional<uint64_t>(GiB); }}));
    EXPECT_NE(log_->text().find("warning|Failed to write '1000\n' to '/dev/full'"), std::string::npos) << log_->text();
    EXPECT_EQ(log_->text().find("Wrote value"), std::string::npos);
}

} // namespace
