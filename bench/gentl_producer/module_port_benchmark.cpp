// A module port's first use (the description build: reference lookups,
// register map, XML, hash) and a later register read through the port.
#include "gentl_producer/VirtualPortImpl.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Util;

// A system-like module: nine standard features and a selector register.
class bench_module_port final : public VirtualPortImpl {
public:
    // The last argument is the base address of the register map; later_register_read computes its
    // address from the same number, so the two must change together.
    bench_module_port()
        : VirtualPortImpl("BenchPort", PortInfo{"Vendor", "Model", "U3V", "1.0", "TLPort", PortModule::TLSystem},
                          reference_document_text(ModuleKind::System), 0x0A120000)
    {
    }
    DocumentIdentity get_document_info() override { return {"Vendor", "Model", ""}; }
    // The order of these calls matters: later_register_read expects the seven string registers to
    // come first and GenTLVersionMajor right after them.
    void build_register_map(GenApiInterfaceBuilder& builder) override
    {
        // Clears the whole buffer, then copies at most four characters, so a buffer shorter than
        // the text is not overrun.
        const auto text = [](char* buffer, size_t size) {
            std::memset(buffer, 0, size);
            std::memcpy(buffer, "text", std::min<size_t>(size, 4));
            return Error{};
        };
        // Seven registers of 256 bytes each take 1792 bytes, 0x700, before the first integer.
        for (const char* name : {"TLID", "TLVendorName", "TLModelName", "TLVersion", "TLFileName", "TLDisplayName",
                                 "TLPath"})
            builder.add_string_feature(name, 256, text);
        builder.add_integer_feature_uint32("GenTLVersionMajor", [](uint32_t& value) {
            value = 1;
            return Error{};
        });
        builder.add_integer_feature_uint32("GenTLVersionMinor", [](uint32_t& value) {
            value = 5;
            return Error{};
        });
        builder.add_value_ref_uint32("InterfaceSelectorRegister", selector, {});
    }
    uint32_t selector = 0;
};

void first_use_builds_the_document(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh port in each pass makes every GetNumPortURLs call a first use. Constructing and
        // destroying the port is therefore part of the measured time.
        bench_module_port port;
        uint32_t count = 0;
        benchmark::DoNotOptimize(port.GetNumPortURLs(&count));
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(first_use_builds_the_document);

void later_register_read(benchmark::State& state)
{
    bench_module_port port;
    uint32_t count = 0;
    // Has the description built before timing starts, so the loop measures reads alone.
    port.GetNumPortURLs(&count);
    // Skips the seven strings: 0x0A120000 + 0x700 = 0x0A120700. A string added or removed ahead of
    // the integer, or a new string length, changes the factor here.
    const uint64_t address = 0x0A120000 + 7 * 256; // GenTLVersionMajorRegister
    for (auto _ : state) {
        uint32_t value = 0;
        // Set again in each pass because Read takes the size by pointer and can change it.
        size_t size = sizeof value;
        benchmark::DoNotOptimize(port.Read(address, &value, &size));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(later_register_read);

} // namespace
