// An spdlog logger that writes into memory, one entry per line, so tests can
// compare trace and log lines exactly.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace gentl_test {

class trace_capture {
public:
    /// A logger named `name` at `level` (spdlog numbering) whose lines use `pattern`.
    explicit trace_capture(std::string_view name, int level = 0, std::string_view pattern = "%v");
    ~trace_capture();

    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    /// The lines written so far, without line ends.
    std::vector<std::string> lines() const;
    void clear();

private:
    struct sink;
    std::shared_ptr<sink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace gentl_test
