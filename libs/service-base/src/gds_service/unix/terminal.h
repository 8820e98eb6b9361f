// The service program's wait at a terminal: it asks the user to type 'q' and
// ENTER, reading one character at a time, and ends early when a quit signal
// arrives or the input ends.
#pragma once

namespace unix {

class quit_semaphore;

/// Whether standard input is an open descriptor of a terminal.
bool stdin_is_terminal() noexcept;

/// Repeats: pause 100 ms, write "To quit 'q' + 'ENTER'.\n" to `output`, read
/// one character from `input`; until the character is 'q', the input ends
/// (end of file or a read error) or `quit` is requested.
void wait_for_terminal_quit(int input, int output, const quit_semaphore& quit) noexcept;

} // namespace unix
