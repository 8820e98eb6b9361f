// Cost of repairing a camera description the way the service does once per
// description it loads: building the fixup data (which parses the SFNC
// reference for its templates), and the repair walk over a description of
// some thousand nodes, most of them standard features that get texts filled.
#include "genicam_fixup/fix_remote_issues.h"
#include "genicam_fixup/reference_document.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>

namespace {

/// A description of `count` groups, each with the standard features the
/// repair touches and vendor features it leaves alone.
std::string synthetic_description(int count)
{
    std::string xml = "<RegisterDescription><Integer Name='TLParamsLocked'><Value>0</Value></Integer>"
                      "<Category Name='Root'><pFeature>AnalogControls</pFeature></Category>";
    for (int i = 0; i < count; ++i) {
        const auto n = std::to_string(i);
        xml += "<Group Comment='g" + n + "'>"
               "<Integer Name='Width'><pValue>W" + n + "</pValue></Integer>"
               "<Float Name='Gamma'><pValue>G" + n + "</pValue><DisplayPrecision>2</DisplayPrecision></Float>"
               "<Enumeration Name='PtpStatus'><EnumEntry Name='PtpStatus_Master'><Value>5</Value></EnumEntry>"
               "<EnumEntry Name='PtpStatus_Slave'><Value>8</Value></EnumEntry><pValue>P" + n + "</pValue>"
               "</Enumeration>"
               "<Integer Name='Vendor" + n + "'><ToolTip>v</ToolTip><pValue>V" + n + "</pValue></Integer>"
               "<IntReg Name='W" + n + "'><Address>0x" + n + "</Address><Length>4</Length>"
               "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>"
               "</Group>";
    }
    return xml + "</RegisterDescription>";
}

void create_fixup_data(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(genicam_fixup::create_fixup_data({}));
}
BENCHMARK(create_fixup_data)->Unit(benchmark::kMillisecond);


// Parsing is timed too (pausing the timer per iteration costs more than the
// repair of a small description); parse_description is the baseline to subtract.
void parse_description(benchmark::State& state)
{
    const auto xml = synthetic_description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document document;
        document.load_string(xml.c_str());
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(parse_description)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void parse_and_repair_description(benchmark::State& state)
{
    const auto data = genicam_fixup::create_fixup_data({});
    const auto xml = synthetic_description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document document;
        document.load_string(xml.c_str());
        genicam_fixup::fix_remote_GenICam_issues(*data, document.child("RegisterDescription"));
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(parse_and_repair_description)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void lookup_in_reference(benchmark::State& state)
{
    const auto& reference = genicam_gen::get_sfnc_reference_document();
    for (auto _ : state)
        benchmark::DoNotOptimize(reference.find_Float("ColorTransformationValue"));
}
BENCHMARK(lookup_in_reference)->Unit(benchmark::kMicrosecond);

} // namespace
