// The cost of the register path itself: get_val of an IntReg answered from
// the port's register cache, and one that reaches a device port with no
// latency of its own (so what is measured is the node, the access check,
// the address, the binding lock and the byte conversion).
#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// A device that answers every access from its own bytes at once.
class zero_latency_port final : public GenICam::IDevicePort {
public:
    // The start is taken modulo 256 and the storage is 512 bytes, so a read of up to 257 bytes
    // stays inside it wherever it starts. A 4-byte read at 0x10 copies bytes 16 to 19. The full
    // length is returned, so no read is ever short.
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(address % 256), destination.size(),
                    destination.begin());
        return destination.size();
    }
    // Reports success and drops the data, so memory_ stays zero whatever is written.
    std::error_code write(std::uint64_t, std::span<const std::byte>, std::uint32_t) override { return {}; }

private:
    std::array<std::byte, 512> memory_{};
};

// Cached and Field lie over the same four bytes at 0x10, so they differ in the work of the node
// and not in where they read. Field takes bits 4 to 11, eight bits in all.
constexpr std::string_view description = R"(<RegisterDescription><Port Name="Device"/>
    <IntReg Name="Cached"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="Uncached"><Address>0x20</Address><Length>4</Length><pPort>Device</pPort>
      <Cachable>NoCache</Cachable></IntReg>
    <Integer Name="Index"><Value>3</Value></Integer>
    <IntReg Name="Indexed"><Address>0x40</Address><pIndex>Index</pIndex><Length>4</Length>
      <Endianess>BigEndian</Endianess><Sign>Signed</Sign><pPort>Device</pPort></IntReg>
    <MaskedIntReg Name="Field"><Address>0x10</Address><Length>4</Length><LSB>4</LSB><MSB>11</MSB>
      <pPort>Device</pPort></MaskedIntReg>
</RegisterDescription>)";

// The port is handed a pointer to device, so device is declared first and outlives document. For
// the same reason a bound object must stay where it is.
struct bound_document {
    zero_latency_port device;
    std::unique_ptr<GenICam::IGenICamDoc> document = GenICam::create_genicam_doc(description, 0);

    bound_document()
    {
        if (!document || static_cast<GenICam::IPort*>(document->find_node("Device"))->bind(&device, 0)) {
            std::abort();
        }
    }

    // The name must be that of an integer node in the description above, because neither the
    // lookup nor the cast is checked.
    GenICam::IInteger& reg(std::string_view name)
    {
        return *static_cast<GenICam::IInteger*>(document->find_node(name));
    }
};

void read_register(benchmark::State& state, std::string_view name, std::uint32_t flags)
{
    bound_document bound;
    GenICam::IInteger& reg = bound.reg(name);
    // This untimed read shows that the register can be read and gives the cache a chance to fill
    // before the loop. The test asks whether there is a value, not whether it is nonzero: the
    // device's bytes are all zero, and a result of 0 passes.
    if (!reg.get_val(0)) {
        state.SkipWithError("register read failed");
        return;
    }
    for (auto _ : state) {
        // Only these reads carry the caller's flags, so with bypass_cache they pass over whatever
        // the first read left in the cache.
        benchmark::DoNotOptimize(reg.get_val(flags));
    }
}

void int_reg_cached_get_val(benchmark::State& state)
{
    read_register(state, "Cached", 0);
}

void int_reg_uncached_get_val(benchmark::State& state)
{
    // Here the description turns caching off for the node; the bypass benchmark gets the same
    // effect for one call by flag, on a register that may be cached.
    read_register(state, "Uncached", 0);
}

void int_reg_bypass_cache_get_val(benchmark::State& state)
{
    read_register(state, "Cached", GenICam::access_flags::bypass_cache);
}

void int_reg_indexed_cached_get_val(benchmark::State& state)
{
    // Adds to the plain cached read the lookup of Index for the address, the big-endian byte order
    // and the sign.
    read_register(state, "Indexed", 0);
}

void masked_int_reg_cached_get_val(benchmark::State& state)
{
    // Adds the extraction of a bit field: a register value of 0xABC would give 0xAB, the eight
    // bits from bit 4 up.
    read_register(state, "Field", 0);
}

void int_reg_cached_set_val(benchmark::State& state)
{
    bound_document bound;
    GenICam::IInteger& reg = bound.reg("Cached");
    std::int64_t value = 0;
    for (auto _ : state) {
        // The increment comes before the mask, so the values run 1, 2, up to 65535, then 0 and on
        // again. Each differs from the one before, and all fit the 4-byte register.
        benchmark::DoNotOptimize(reg.set_val(++value & 0xFFFF, 0));
    }
}

BENCHMARK(int_reg_cached_get_val);
BENCHMARK(int_reg_uncached_get_val);
BENCHMARK(int_reg_bypass_cache_get_val);
BENCHMARK(int_reg_indexed_cached_get_val);
BENCHMARK(masked_int_reg_cached_get_val);
BENCHMARK(int_reg_cached_set_val);

} // namespace
