// Captures the parser's log lines for the duration of a test.
#pragma once

#include <string>
#include <vector>

namespace genicam_test {

struct log_line {
    int level;
    std::string message;
};

/// Installs a capturing sink (errors and warnings) and restores the default on destruction.
class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    const std::vector<log_line>& lines() const;
    /// The messages only, in order.
    std::vector<std::string> messages() const;
    void clear();
};

} // namespace genicam_test
