// What a client refused the stream channel learns of its holder: the user
// always, the pid and program only for the same user or a privileged client,
// whether the holder is its own process, and names kept printable.
#include "u3vdrv_service/stream_channel_holder.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using u3vdrv_service::describe_stream_channel_holder;
using u3vdrv_service::peer_credentials;

// This process stands for the holder: its program name is real.
std::string own_program()
{
    std::ifstream cmdline("/proc/self/cmdline");
    std::string name;
    std::getline(cmdline, name, '\0');
    return name;
}

// A process started under a program name of the test's choice (sleep's own
// work does not matter); ended with the object.
class named_process {
public:
    explicit named_process(const std::string& name)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sleep", name.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~named_process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The name once the exec is done (the forked copy still runs this test's program before).
    std::string program_name_after_exec(const std::string& expected_raw) const
    {
        for (int i = 0; i < 500; ++i) {
            std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
            std::string first;
            if (std::getline(cmdline, first, '\0') && first == expected_raw)
                return u3vdrv_service::program_name_of(pid_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "(never started)";
    }

private:
    pid_t pid_ = -1;
};

constexpr uid_t unnamed_uid = 4242; // no entry on a test machine
constexpr pid_t gone_pid = 1 << 30; // above any pid_max

struct disclosure_case {
    const char* name;
    std::optional<peer_credentials> holder;
    std::optional<peer_credentials> asking;
    bool privileged;
    bool user_known;
    bool pid_told;
    bool same_process;
};

TEST(stream_channel_holder, the_holders_user_for_every_asker_its_process_for_its_own_user_and_privileged_ones)
{
    const pid_t self = ::getpid();
    const peer_credentials holder{self, 65534, 65534};
    const disclosure_case rows[] = {
        {"another_user", holder, peer_credentials{self + 1, 1000, 1000}, false, true, false, false},
        {"another_user_privileged", holder, peer_credentials{self + 1, 0, 0}, true, true, true, false},
        {"the_same_user_in_another_process", holder, peer_credentials{self + 1, 65534, 65534}, false, true, true,
         false},
        {"the_same_process", holder, peer_credentials{self, 65534, 65534}, false, true, true, true},
        {"an_asker_without_a_connection", holder, std::nullopt, false, true, false, false},
        {"a_holder_without_a_connection", std::nullopt, peer_credentials{self, 0, 0}, true, false, false, false},
    };
    for (const disclosure_case& r : rows) {
        SCOPED_TRACE(r.name);
        const auto info = describe_stream_channel_holder(r.holder, r.asking, r.privileged);
        EXPECT_TRUE(info.held);
        EXPECT_EQ(info.user_known, r.user_known);
        EXPECT_EQ(info.uid, r.user_known ? 65534u : 0u);
        EXPECT_EQ(info.user_name, r.user_known ? "nobody" : "");
        EXPECT_EQ(info.pid, r.pid_told ? static_cast<std::uint32_t>(self) : 0u);
        EXPECT_EQ(info.program, r.pid_told ? own_program() : "");
        EXPECT_EQ(info.same_process, r.same_process);
    }
}

TEST(stream_channel_holder, names_the_machine_does_not_know_are_empty)
{
    EXPECT_EQ(u3vdrv_service::user_name_of(0), "root");
    EXPECT_EQ(u3vdrv_service::user_name_of(unnamed_uid), "");
    EXPECT_EQ(u3vdrv_service::program_name_of(gone_pid), "");
    EXPECT_EQ(u3vdrv_service::program_name_of(0), "");
    const auto info = describe_stream_channel_holder(peer_credentials{gone_pid, unnamed_uid, 0},
                                                     peer_credentials{1, unnamed_uid, 0}, false);
    EXPECT_EQ(info.uid, unnamed_uid);
    EXPECT_EQ(info.user_name, "");
    EXPECT_EQ(info.pid, static_cast<std::uint32_t>(gone_pid));
    EXPECT_EQ(info.program, "");
}

TEST(stream_channel_holder, a_program_name_the_holder_chose_is_told_printable)
{
    // A process names itself: a line feed or an escape could forge a line of the asker's output.
    const std::string chosen = "grab\x1b[2J\\x";
    const named_process named(chosen);
    EXPECT_EQ(named.program_name_after_exec(chosen), "grab\\x1b[2J\\x5cx");
}

TEST(stream_channel_holder, a_program_name_is_told_whole_not_cut_at_the_kernels_15_characters)
{
    const std::string path = "/opt/vision/bin/inspection-line-grabber";
    const named_process named(path);
    EXPECT_EQ(named.program_name_after_exec(path), path);
}

} // namespace
