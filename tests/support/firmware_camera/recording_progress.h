// A progress sink that records what reaches it, in order, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libtrel/util/progress/report_progress.h"

namespace firmware_camera {

// Appends every progress call to one list, so the order across percent, stage and status reports
// is kept. Tests can compare whole entries, or use percents() and texts() to pull out one kind in
// its original order.
class recording_progress : public libtrel::util::progress::IReportProgress {
public:
    enum class kind { percent, stage, status };
    // The field a kind does not use keeps its default, so the defaulted comparison works on whole
    // entries.
    struct entry {
        kind what = kind::percent;
        std::int32_t percent = 0;
        std::string text;
        bool operator==(const entry&) const = default;
    };

    void report_percent(std::int32_t percent) override { entries.push_back({kind::percent, percent, {}}); }
    // The text is copied, since the view may not outlive the call.
    void report_stage(std::string_view stage) override { entries.push_back({kind::stage, 0, std::string{stage}}); }
    void report_status(std::string_view status) override {
        entries.push_back({kind::status, 0, std::string{status}});
    }

    std::vector<std::int32_t> percents() const {
        std::vector<std::int32_t> values;
        for (const auto& e : entries) {
            if (e.what == kind::percent) {
                values.push_back(e.percent);
            }
        }
        return values;
    }
    std::vector<std::string> texts(kind what) const {
        std::vector<std::string> values;
        for (const auto& e : entries) {
            if (e.what == what) {
                values.push_back(e.text);
            }
        }
        return values;
    }

    std::vector<entry> entries;
};

} // namespace firmware_camera
