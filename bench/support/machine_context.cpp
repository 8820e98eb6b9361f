// The machine a benchmark's figures come from, printed in its context: the
// processor (model name, vendor, family and model numbers, which tell an AMD
// Zen 3 from an Intel Ice Lake where a virtual machine shortens the name)
// and the load average when the program starts. Each interleaved figure
// carries the load at its end as a counter (interleaved.h).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

namespace {

std::string processor()
{
    std::ifstream in("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(in, line) && !line.empty();) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        fields.emplace(key, colon + 2 <= line.size() ? line.substr(colon + 2) : std::string());
    }
    if (fields.empty())
        return "unknown";
    return fields["model name"] + " (" + fields["vendor_id"] + ", family " + fields["cpu family"] + ", model " +
           fields["model"] + ")";
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

[[maybe_unused]] const bool added = [] {
    benchmark::AddCustomContext("processor", processor());
    benchmark::AddCustomContext("load_average_at_start", load_average());
    return true;
}();

} // namespace
