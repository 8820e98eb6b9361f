// How long the service takes to turn a 1 MB camera description into the
// document it serves (parse, schema repair and fixup, generation, SHA-1),
// and how that time splits between the phases.
#include "gds_helper/sha1.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "genicam_fixup/fix_remote_issues.h"
#include "genicam_gen/xml_serialize.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

// About 1 MB: standard features the fixup rules touch, then plain ones.
std::string make_camera_xml()
{
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Bench" VendorName="Bench" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
)";
    // The category's feature list grows in xml while the node definitions collect in a separate
    // string, because the Root category has to be closed before its sibling nodes can follow.
    std::string nodes;
    int index = 0;
    for (const char* name : {"Width", "Height", "OffsetX", "OffsetY", "PayloadSize"}) {
        xml += fmt::format("    <pFeature>{}</pFeature>\n", name);
        // The post-increment in the address argument moves the index on, so registers sit four
        // bytes apart: Width at 0x1000, Height at 0x1004, PayloadSize at 0x1010. The index leaves
        // this loop as 5, so the plain features start at Feature5 with address 0x1014 and don't
        // overlap these.
        nodes += fmt::format(R"(  <Integer Name="{0}" NameSpace="Standard"><pValue>{0}Reg</pValue></Integer>
  <IntReg Name="{0}Reg"><Address>0x{1:X}</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)",
                             name, 0x1000 + 4 * index++);
    }
    // Only the node text counts towards the limit. The header and the Root list come on top, so
    // the finished document is somewhat larger than 1,000,000 bytes.
    while (nodes.size() < 1'000'000) {
        xml += fmt::format("    <pFeature>Feature{}</pFeature>\n", index);
        nodes += fmt::format(
            R"(  <Integer Name="Feature{0}"><ToolTip>Feature number {0} of the bench camera.</ToolTip><Description>Feature number {0} of the bench camera.</Description><pValue>Feature{0}Reg</pValue><Min>0</Min><Max>65535</Max></Integer>
  <IntReg Name="Feature{0}Reg"><Address>0x{1:X}</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)",
            index, 0x1000 + 4 * index);
        ++index;
    }
    xml += "  </Category>\n" + nodes + "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return xml;
}

const std::string& camera_xml()
{
    // Built on the first call and kept until the program ends, so the phases work on identical
    // text and pointers into it stay valid.
    static const std::string xml = make_camera_xml();
    return xml;
}

std::vector<std::byte> camera_file()
{
    const auto* data = reinterpret_cast<const std::byte*>(camera_xml().data());
    // The braces pick the iterator-range constructor, since pointers don't convert to std::byte.
    // The result is a fresh copy without the string's terminating null.
    return {data, data + camera_xml().size()};
}

class bench_camera final : public gds_service::device_with_software_props_base {
public:
    bench_camera() : device_with_software_props_base("bench", nullptr) {}
    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|bench|"; }
    expected<std::uint64_t> read(std::uint64_t, std::span<std::byte> buffer, std::uint32_t, std::uint64_t) override
    {
        // Reports the full length as read but leaves the buffer untouched, so a caller sees
        // whatever it held before.
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        return data.size();
    }

protected:
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    std::error_code init_genicam_url_info_list() override
    {
        // The copy made by camera_file() is part of what this step costs.
        return assemble_device_document(camera_file(), {1, 1, 1, 0, 0});
    }
};

// The whole step as a client's first request runs it, with the parse of the
// runtime document that follows the assembly.
void assemble_document(benchmark::State& state)
{
    for (auto _ : state) {
        // A new camera per iteration keeps a document assembled in one pass from being reused in
        // the next. Its construction and destruction fall inside the timed region.
        bench_camera camera;
        auto list = camera.get_url_info_list();
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * camera_xml().size()));
}

void parse_phase(benchmark::State& state)
{
    for (auto _ : state) {
        pugi::xml_document xml;
        // load_buffer parses a private copy, unlike the in-place variants, so the shared text
        // stays intact for later iterations.
        benchmark::DoNotOptimize(xml.load_buffer(camera_xml().data(), camera_xml().size(), pugi::parse_default));
    }
}

void fixup_phase(benchmark::State& state)
{
    for (auto _ : state) {
        // The repair edits the tree in place, so it needs a newly parsed one each time; reusing
        // the tree would measure a description that is already repaired. The parse is kept off the
        // clock.
        state.PauseTiming();
        pugi::xml_document xml;
        xml.load_buffer(camera_xml().data(), camera_xml().size(), pugi::parse_default);
        state.ResumeTiming();
        // Building the fixup data is timed together with the walk, so this figure covers both.
        const auto data = genicam_fixup::create_fixup_data({});
        genicam_fixup::fix_remote_GenICam_issues(*data, xml.document_element());
    }
}

void generate_phase(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        pugi::xml_document xml;
        xml.load_buffer(camera_xml().data(), camera_xml().size(), pugi::parse_default);
        state.ResumeTiming();
        // The builder gets the tree as parsed, without the fixup pass. It is declared after the
        // tree and is therefore destroyed before it.
        gds_service::device_document_builder builder(0x6F51AA54F2400000, "Device", xml);
        auto registry = builder.generate();
        benchmark::DoNotOptimize(registry);
    }
}

void hash_phase(benchmark::State& state)
{
    for (auto _ : state) {
        // A hasher serves one digest, so a new one is made per pass. It digests the input text,
        // not the generated document.
        gds_helper::sha1 hasher;
        hasher.update(camera_xml().data(), camera_xml().size());
        benchmark::DoNotOptimize(hasher.finalize());
    }
}

BENCHMARK(assemble_document)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_phase)->Unit(benchmark::kMillisecond);
BENCHMARK(fixup_phase)->Unit(benchmark::kMillisecond);
BENCHMARK(generate_phase)->Unit(benchmark::kMillisecond);
BENCHMARK(hash_phase)->Unit(benchmark::kMillisecond);

} // namespace
