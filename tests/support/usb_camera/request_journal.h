// The emulated bus's journal of USB requests, for finding a request that
// got lost under load. Off unless ORV_USB_JOURNAL names a file: then every
// request an emulated node takes is written there with the file that sent
// it (umockdev's client), that file's connection, process and readiness
// FIFOs, the node, the request itself, and whether and when it was answered
// and reaped. A request still unanswered or unreaped when its file goes or
// its camera leaves is named again with all of its lines, under a heading
// that starts with "LEFT", so that one search finds every loss.
//
// One journal per process (every process of the bus that emulates a node
// appends to the same file; each line is one write of its own, so lines of
// processes and threads never mix). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace usb_camera {

class request_journal {
public:
    /// The process's journal, or nullptr when ORV_USB_JOURNAL is unset or its file cannot be opened.
    static request_journal* get();

    /// Writes one line, with the time (wall clock, for matching other logs,
    /// and the monotonic clock) and the process and thread first; returns it.
    std::string write(std::string_view text);
    /// Writes a heading and lines written before, indented, in one write.
    void write_group(std::string_view heading, const std::vector<std::string>& lines);

    request_journal(const request_journal&) = delete;
    request_journal& operator=(const request_journal&) = delete;

private:
    explicit request_journal(int fd) : fd_(fd) {}
    // The line with its time, process and thread, ending in a newline.
    static std::string stamped(std::string_view text);
    void append(const std::string& text);

    int fd_;
};

} // namespace usb_camera
