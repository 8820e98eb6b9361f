// Pass-through progress adapter.
#include "libtrel/util/progress/forward_progress.h"

namespace libtrel::util::progress {

// Hands percentages and texts to the wrapped sink within the same call; a derived adapter can
// override one report and inherit the others.
void ForwardProgress::report_percent(std::int32_t percent) { inner_.report_percent(percent); }

void ForwardProgress::report_stage(std::string_view stage) { inner_.report_stage(stage); }

void ForwardProgress::report_status(std::string_view status) { inner_.report_status(status); }

} // namespace libtrel::util::progress
