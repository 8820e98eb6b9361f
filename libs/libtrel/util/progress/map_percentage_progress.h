// Maps 0..100 onto the range [from, to] of the enclosing sink, so a phase of
// an upload (erasing, writing) fills only its own part of the bar.
#pragma once

#include <cstdint>

#include "libtrel/util/progress/forward_progress.h"

namespace libtrel::util::progress {

class MapPercentageProgress : public ForwardProgress {
public:
    MapPercentageProgress(IReportProgress& inner, std::int32_t from, std::int32_t to) noexcept
        : ForwardProgress(inner), from_(from), to_(to) {}

    void report_percent(std::int32_t percent) override;

private:
    std::int32_t from_;
    std::int32_t to_;
};

} // namespace libtrel::util::progress
