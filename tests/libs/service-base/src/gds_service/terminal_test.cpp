// The quit prompt at a terminal, fed through a pipe: how many prompts each
// input gives, and that the end of input and a quit signal end the wait.
#include "gds_service/unix/terminal.h"

#include "gds_service/unix/quit_semaphore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

// Runs wait_for_terminal_quit on a second thread between two pipes, one standing for the keyboard
// and one for the screen. The tests put input in or release the quit semaphore, wait for the
// thread with a time limit, and count how often this exact text came out. It must therefore match
// what the wait prints, to the letter.
constexpr std::string_view prompt = "To quit 'q' + 'ENTER'.\n";

struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    // If pipe2 fails both ends stay -1, and the destructor then closes nothing.
    pipe_pair()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    ~pipe_pair()
    {
        close_write();
        if (read_end >= 0)
            ::close(read_end);
    }
    void close_write()
    {
        if (write_end >= 0)
            ::close(write_end);
        // Marks the end as closed, so the destructor can call this again without closing a
        // descriptor number that may since have been reused.
        write_end = -1;
    }
};

std::string drain(int descriptor)
{
    ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[256];
    // The descriptor is non-blocking, so an empty pipe ends the loop with -1; otherwise the last
    // read would wait, as the write end is still open.
    for (ssize_t got; (got = ::read(descriptor, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

size_t count_prompts(const std::string& text)
{
    size_t count = 0;
    for (size_t at = text.find(prompt); at != std::string::npos; at = text.find(prompt, at + prompt.size()))
        ++count;
    return count;
}

TEST(terminal_wait, each_character_read_gives_one_prompt_until_q_or_end_of_input)
{
    struct row {
        const char* name;
        std::string typed;
        bool close_input;
        size_t prompts;
    };
    // One prompt comes first, then one for each character before q, line ends included: x,
    // newline, q gives 1 + 2 = 3.
    const row rows[] = {
        {"q_ends_at_once", "q\n", false, 1},
        {"x_gives_two_more_prompts", "x\nq\n", false, 3},
        {"q_in_the_middle_of_a_line", "abq\n", false, 3},
        {"end_of_input_ends", "", true, 1},
        {"end_of_input_after_a_line", "x\n", true, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pipe_pair input;
        pipe_pair output;
        unix::quit_semaphore quit;
        ASSERT_EQ(::write(input.write_end, r.typed.data(), r.typed.size()), static_cast<ssize_t>(r.typed.size()));
        // In the other rows the pipe stays open, so the q alone has to end the wait.
        if (r.close_input)
            input.close_write();
        // Declared after the pipes and the semaphore, so its destructor joins the thread before
        // they go.
        auto waiter = std::async(std::launch::async,
                                 [&] { unix::wait_for_terminal_quit(input.read_end, output.write_end, quit); });
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(count_prompts(drain(output.read_end)), r.prompts);
    }
}

TEST(terminal_wait, quit_request_ends_the_wait_for_input)
{
    pipe_pair input;
    pipe_pair output;
    unix::quit_semaphore quit;
    auto waiter = std::async(std::launch::async,
                             [&] { unix::wait_for_terminal_quit(input.read_end, output.write_end, quit); });
    // The time-out is the expected result: with no input and no request the wait must still be
    // running.
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    quit.release();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // Nothing was typed: the wait never took the request for input.
    EXPECT_EQ(quit.count(), 1);
}

TEST(terminal_wait, standard_input_from_a_pipe_is_no_terminal)
{
    pipe_pair input;
    // Descriptor 0 belongs to the whole process, so it is saved here and put back before the
    // results are checked.
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(input.read_end, STDIN_FILENO), 0);
    const bool terminal = unix::stdin_is_terminal();
    ::close(STDIN_FILENO);
    const bool closed_terminal = unix::stdin_is_terminal();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_FALSE(terminal);
    EXPECT_FALSE(closed_terminal);
}

} // namespace
