// Starting this test program afresh to run one helper test.
#include "support/service_process/self_start.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <grp.h>
#include <string_view>
#include <unistd.h>

namespace service_test {

namespace {

/// Above the numbers the helper's descriptors move to, so that moving one
/// overwrites none of the others.
constexpr int out_of_the_way = 100;

std::vector<char*> null_terminated(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

[[noreturn]] void fail_in_child(std::string_view why)
{
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, why.data(), why.size());
    ::_exit(127);
}

} // namespace

pid_t start_self(const self_start& start)
{
    // Everything the child needs is made here, before the fork.
    std::array<char, 4096> self{};
    const auto self_length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (self_length <= 0)
        return -1;
    std::vector<std::string> arguments{std::string(self.data(), static_cast<std::size_t>(self_length)),
                                       "--gtest_filter=" + start.test, "--gtest_also_run_disabled_tests",
                                       "--gtest_color=no"};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const bool replaced = std::ranges::any_of(start.variables, [&](const auto& added) {
            return variable.starts_with(added.first) && variable.substr(added.first.size()).starts_with('=');
        });
        if (!replaced)
            variables.emplace_back(variable);
    }
    for (const auto& [name, value] : start.variables)
        variables.push_back(name + '=' + value);
    const auto argv = null_terminated(arguments);
    const auto envp = null_terminated(variables);

    std::vector<int> moved;
    for (const int descriptor : start.descriptors)
        moved.push_back(::fcntl(descriptor, F_DUPFD_CLOEXEC, out_of_the_way));
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = -1;
    if (quiet >= 0 && std::ranges::none_of(moved, [](int descriptor) { return descriptor < 0; }))
        pid = ::fork();
    if (pid == 0) {
        ::alarm(120); // never outlive a broken parent by much
        // dup2 leaves the copies open across the exec; the rest close there.
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const int target = first_handed_descriptor + static_cast<int>(i);
            if (::dup2(moved[i], target) != target)
                fail_in_child("cannot hand a descriptor to the helper\n");
        }
        if (::dup2(quiet, STDOUT_FILENO) != STDOUT_FILENO)
            fail_in_child("cannot quiet the helper's report\n");
        if (start.user != static_cast<uid_t>(-1) &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(start.user, start.user, start.user) != 0 ||
             ::setresuid(start.user, start.user, start.user) != 0))
            fail_in_child("cannot become the helper's user\n");
        ::execve(argv[0], argv.data(), envp.data());
        fail_in_child("cannot start the helper\n");
    }
    for (const int descriptor : moved)
        if (descriptor >= 0)
            ::close(descriptor);
    if (quiet >= 0)
        ::close(quiet);
    return pid;
}

} // namespace service_test
