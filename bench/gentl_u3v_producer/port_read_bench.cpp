// GCReadPort on the system module: a register of the producer's own (answered
// in the process) against a register of the service's merged system document
// (one RPC round trip to the service). Reports microseconds per call, median
// and 99th percentile over the benchmark's iterations.
#include "gentl_producer/gentl_api.h"

#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace GenTL;

// Member order sets the teardown: the destructor's body closes the library while the service still
// exists, then the service is destroyed, and the sandbox it was started with goes last.
struct producer_session {
    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;
    TL_HANDLE system = nullptr;
    uint64_t local_address = 0;
    uint64_t remote_address = 0;
    bool ready = false;

    // Each step needs the one before: the service must be listening and the test root set before
    // the library starts and opens the system. A failed step returns early and leaves ready false,
    // which the benchmarks check. The destructor still runs in that case, since the constructor
    // itself has completed.
    producer_session()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "4"}});
        if (!service->wait_listening())
            return;
        service_test::point_test_root(sandbox.root());
        if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS)
            return;
        const std::string xml = read_document();
        pugi::xml_document document;
        if (!document.load_string(xml.c_str()))
            return;
        local_address = register_address(document, "InterfaceSelectorRegister");
        remote_address = register_address(document, "ServiceLogLevel_Register");
        // register_address returns 0 for a register it does not find, so a document lacking either
        // one leaves the session not ready.
        ready = local_address != 0 && remote_address != 0;
    }

    ~producer_session()
    {
        (void)GCCloseLib();
        service_test::clear_test_root();
    }

    // Fetches the module's XML through the port itself, first the URL and then the bytes it points
    // to. Returns an empty string when either call fails.
    std::string read_document()
    {
        char url[1024] = {};
        size_t size = sizeof url;
        if (GCGetPortURL(system, url, &size) != GC_ERR_SUCCESS)
            return {};
        // "local:{name};{address};{length}"
        std::string text(url);
        // The fields are found from the end, so a semicolon in the name would do no harm. For
        // "local:a.xml;F000;1A0" the address is 0xF000 and the length 0x1A0, or 416 bytes; both
        // are read as hexadecimal with or without a 0x prefix.
        const auto last = text.rfind(';');
        const auto before = text.rfind(';', last - 1);
        const uint64_t address = std::stoull(text.substr(before + 1, last - before - 1), nullptr, 16);
        size_t length = std::stoull(text.substr(last + 1), nullptr, 16);
        std::string xml(length, '\0');
        if (GCReadPort(system, address, xml.data(), &length) != GC_ERR_SUCCESS)
            return {};
        // GCReadPort receives length by pointer, so the string is cut to the count it reports.
        xml.resize(length);
        return xml;
    }

    // Finds the element by its Name attribute, whatever its type, and reads its Address child.
    // Base 0 lets the prefix decide: "0x10" gives 16 and "10" gives 10. The name goes between
    // single quotes in the XPath, so it must not contain one.
    static uint64_t register_address(const pugi::xml_document& document, const char* name)
    {
        const auto node = document.select_node(
            (std::string("//*[@Name='") + name + "']/Address").c_str());
        return node ? std::stoull(node.node().text().as_string(), nullptr, 0) : 0;
    }
};

producer_session& session()
{
    // Built on the first call and shared by both benchmarks, so the service starts once.
    // read_register calls this ahead of its loop, which keeps the start out of the samples.
    static producer_session made;
    return made;
}

void read_register(benchmark::State& state, bool remote)
{
    producer_session& producer = session();
    if (!producer.ready) {
        state.SkipWithError("no producer session");
        return;
    }
    const uint64_t address = remote ? producer.remote_address : producer.local_address;
    std::vector<double> samples;
    // Room for 65536 samples is taken up front, and the loop stops storing when it is full. The
    // vector thus never reallocates between calls, and in a longer run the percentiles describe
    // the earliest calls only.
    samples.reserve(1 << 16);
    for (auto _ : state) {
        uint32_t value = 0;
        size_t size = sizeof value;
        // The clock is read right around the call, so the result check and the storing of the
        // sample stay out of each figure.
        const auto start = std::chrono::steady_clock::now();
        const GC_ERROR result = GCReadPort(producer.system, address, &value, &size);
        const auto stop = std::chrono::steady_clock::now();
        if (result != GC_ERR_SUCCESS) {
            state.SkipWithError("GCReadPort failed");
            return;
        }
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    // The percentiles are picked by position, so the samples must be in order. With 200 samples
    // the median is element 100 and the 99th percentile element 198; a single sample serves as
    // both.
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

void BM_read_local_register(benchmark::State& state)
{
    read_register(state, false);
}
void BM_read_service_register(benchmark::State& state)
{
    read_register(state, true);
}

BENCHMARK(BM_read_local_register);
BENCHMARK(BM_read_service_register);

} // namespace
