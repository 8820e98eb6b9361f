// What the discovery tests observe, in the order it happened: log lines (as
// "level|message") and what the listeners heard. Discovery writes from its
// own thread and from libusb's event thread; the test waits for lines.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gds_helper/log/logging_state.h"

namespace discovery_test {

class journal {
public:
    using lines_t = std::vector<std::string>;

    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }

    lines_t lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

    // Lines from index `from` on.
    lines_t since(std::size_t from) const
    {
        std::lock_guard lock(mutex_);
        return lines_t(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size())), lines_.end());
    }

    // Waits until `done` holds for the lines. The limit only keeps a broken
    // build from hanging; it is not what the tests check.
    bool wait_for(const std::function<bool(const lines_t&)>& done) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(lines_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    lines_t lines_;
};

inline std::size_t count_starting_with(const journal::lines_t& lines, std::string_view prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

inline bool contains(const journal::lines_t& lines, std::string_view line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Copies every log message into the journal while it exists.
class journal_log_sink {
public:
    explicit journal_log_sink(journal& out) : sink_(std::make_shared<sink>(out))
    {
        gds_helper::log::get_distribution_sink()->add_sink(sink_);
    }
    ~journal_log_sink() { gds_helper::log::get_distribution_sink()->remove_sink(sink_); }
    journal_log_sink(const journal_log_sink&) = delete;
    journal_log_sink& operator=(const journal_log_sink&) = delete;

private:
    class sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit sink(journal& out) : out_(out) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            const auto level = spdlog::level::to_string_view(msg.level);
            std::string line(level.data(), level.size());
            line += '|';
            line.append(msg.payload.data(), msg.payload.size());
            out_.add(std::move(line));
        }
        void flush_() override {}

    private:
        journal& out_;
    };

    std::shared_ptr<sink> sink_;
};

} // namespace discovery_test
