// The terminal quit prompt.
#include "gds_service/unix/terminal.h"

#include "gds_service/unix/quit_semaphore.h"

#include <cerrno>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace unix {

namespace {

constexpr std::string_view prompt = "To quit 'q' + 'ENTER'.\n";
constexpr int pause_ms = 100;

void write_all(int output, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t written = ::write(output, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// Waits up to `timeout_ms` (-1: no limit) for the input (when >= 0) or the
// quit request; true when the quit was requested.
bool wait_for_input_or_quit(int input, const quit_semaphore& quit, int timeout_ms) noexcept
{
    pollfd watched[2] = {{quit.wake_descriptor(), POLLIN, 0}, {input, POLLIN, 0}};
    const nfds_t count = input >= 0 ? 2 : 1;
    for (;;) {
        if (quit.requested())
            return true;
        const int ready = ::poll(watched, count, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue; // a handler ran: look at the request again
        return quit.requested();
    }
}

} // namespace

bool stdin_is_terminal() noexcept
{
    return ::isatty(STDIN_FILENO) != 0;
}

void wait_for_terminal_quit(int input, int output, const quit_semaphore& quit) noexcept
{
    for (;;) {
        if (wait_for_input_or_quit(-1, quit, pause_ms))
            return;
        write_all(output, prompt);
        char character = 0;
        ssize_t got = 0;
        do {
            if (wait_for_input_or_quit(input, quit, -1))
                return;
            got = ::read(input, &character, 1);
        } while (got < 0 && (errno == EINTR || errno == EAGAIN));
        // End of input: nobody can type 'q' any more, so stop as if they had.
        if (got <= 0 || character == 'q')
            return;
    }
}

} // namespace unix
