// What a GenTL call may answer, and a log of the calls that answered
// anything else, for tests whose threads call the producer at once.
#pragma once

#include "gentl_producer/gentl_api.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace gentl_test {

/// Success or one of the GenTL error values (the standard's range and the custom "device lost").
inline bool is_gentl_answer(GenTL::GC_ERROR result)
{
    return result == GenTL::GC_ERR_SUCCESS || (result <= GenTL::GC_ERR_ERROR && result >= GenTL::GC_ERR_AMBIGUOUS) ||
           result == GenTL::GC_ERR_CUSTOM_ID;
}

/// Counts the answers outside GenTL and keeps the first few, from any thread.
class odd_answer_log {
public:
    void check(GenTL::GC_ERROR result, const char* call)
    {
        if (is_gentl_answer(result))
            return;
        std::lock_guard lock(mutex_);
        if (answers_.size() < 20)
            answers_.push_back(fmt::format("{} answered {}", call, result));
        ++count_;
    }

    long count() const { return count_.load(); }

    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return fmt::format("{}", fmt::join(answers_, "\n"));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    std::atomic<long> count_{0};
};

} // namespace gentl_test
