// The progress sink of a firmware upload: one overall percentage plus texts
// naming the stage that starts and the status within it.
//
// Sinks are borrowed: an adapter refers to its inner sink, which must outlive
// it. Called on the upload thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace libtrel::util::progress {

class IReportProgress {
public:
    virtual ~IReportProgress() = default;

    virtual void report_percent(std::int32_t percent) = 0;
    virtual void report_stage(std::string_view stage) = 0;
    virtual void report_status(std::string_view status) = 0;

protected:
    IReportProgress() = default;
    IReportProgress(const IReportProgress&) = default;
    IReportProgress& operator=(const IReportProgress&) = default;
};

} // namespace libtrel::util::progress
