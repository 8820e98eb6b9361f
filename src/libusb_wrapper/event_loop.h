// The loop of a context's event thread, apart from libusb so that its
// behaviour on failures can be exercised on its own.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace libusb_wrapper {

// A failing event handler is retried after this pause instead of at once, so
// a persistent failure costs no CPU.
inline constexpr std::chrono::milliseconds event_failure_backoff{10};

// Calls handle_events until a stop is requested. A negative result is passed
// to on_failure, then the loop pauses for backoff (a stop request ends the
// pause at once) before the next call.
void run_event_loop(std::stop_token stop, const std::function<int()>& handle_events,
                    const std::function<void(int)>& on_failure, std::chrono::milliseconds backoff);

} // namespace libusb_wrapper
