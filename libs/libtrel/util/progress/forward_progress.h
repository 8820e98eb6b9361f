// A progress adapter that passes everything unchanged to the sink it wraps;
// the base of the adapters that remap only the percentage.
#pragma once

#include "libtrel/util/progress/report_progress.h"

namespace libtrel::util::progress {

class ForwardProgress : public IReportProgress {
public:
    explicit ForwardProgress(IReportProgress& inner) noexcept : inner_(inner) {}

    void report_percent(std::int32_t percent) override;
    void report_stage(std::string_view stage) override;
    void report_status(std::string_view status) override;

protected:
    IReportProgress& inner() noexcept { return inner_; }

private:
    IReportProgress& inner_;
};

} // namespace libtrel::util::progress
