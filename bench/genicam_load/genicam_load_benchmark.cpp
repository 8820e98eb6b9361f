// Load time and memory of large descriptions: parse, build and resolve. The
// counters report the input size, the node count, the bytes the nodes took
// from the document's arena (and the part of it that holds the invalidation
// lists), the bytes of the XML tree (and the part of it its prefaulted block
// could not hold), all heap bytes the document holds after loading and the
// prefaulted blocks its arena and its tree start in (mapped apart from the
// heap; the arena's holds the text the tree points into).
#include "synthetic_description.h"

#include "genicam_parser/impl/genicam_doc.h"
#include "genicam_parser/impl/ieval.h"
#ifdef ORV_BENCH_WITH_STAND_INS
#include "support/test_node_kinds.h"
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <new>

namespace {

std::atomic<std::int64_t> g_heap_bytes{0};

// Heap use is measured by size headers in front of each block.
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_allocate(std::size_t size, std::atomic<std::int64_t>& counter)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    counter.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return block + header;
}

// GCC cannot see that every block passed here came from counted_allocate.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void counted_free(void* memory, std::atomic<std::int64_t>& counter)
{
    if (memory == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(memory) - header;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    counter.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    std::free(block);
}
#pragma GCC diagnostic pop

const std::string& description()
{
    static const std::string text = genicam_bench::make_synthetic_description(1000);
    return text;
}

// 1000 features, 32 selectors, 12 selectors named by each feature: each
// selector is an invalidator of about 375 nodes.
const std::string& selector_heavy_description()
{
    static const std::string text = genicam_bench::make_selector_heavy_description(1000, 32, 12);
    return text;
}

void load(benchmark::State& state, GenICam::impl::node_factory factory, const std::string& text)
{
    // Keep freed memory in the process: otherwise the figure depends on when
    // glibc happens to hand pages back to the kernel and fault them in again.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    std::size_t nodes = 0;
    std::size_t arena = 0;
    std::size_t closures = 0;
    std::size_t prefaulted = 0;
    std::int64_t heap = 0;
    std::size_t xml = 0;
    std::size_t xml_on_heap = 0;
    for (auto _ : state) {
        const std::int64_t heap_before = g_heap_bytes.load();
        auto document = GenICam::impl::genicam_doc::parse(bytes, 0, factory);
        if (!document) {
            state.SkipWithError("the description did not load");
            break;
        }
        heap = g_heap_bytes.load() - heap_before;
        xml = document->xml_tree_bytes();
        xml_on_heap = document->xml_tree_heap_bytes();
        arena = document->arena_bytes();
        closures = document->closure_bytes();
        prefaulted = document->prefaulted_bytes();
        nodes = 0;
        document->for_each_node([&](GenICam::INode*) { ++nodes; });
        benchmark::DoNotOptimize(document.get());
    }
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["arena_bytes"] = static_cast<double>(arena);
    state.counters["closure_bytes"] = static_cast<double>(closures);
    state.counters["xml_tree_bytes"] = static_cast<double>(xml);
    state.counters["xml_tree_heap_bytes"] = static_cast<double>(xml_on_heap);
    state.counters["heap_bytes_total"] = static_cast<double>(heap);
    state.counters["prefaulted_bytes"] = static_cast<double>(prefaulted);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_load_with_parser_node_kinds(benchmark::State& state)
{
    load(state, GenICam::impl::default_node_factory(), description());
}
BENCHMARK(BM_load_with_parser_node_kinds)->Unit(benchmark::kMillisecond);

void BM_load_selector_heavy(benchmark::State& state)
{
    load(state, GenICam::impl::default_node_factory(), selector_heavy_description());
}
BENCHMARK(BM_load_selector_heavy)->Unit(benchmark::kMillisecond);

// The invalidation lists are built on first need. This builds every node's
// change list and every event node's affected list of the selector-heavy
// description after loading, as a session that changed every node would: the
// worst case, which loading no longer pays.
void BM_every_invalidation_list_of_selector_heavy(benchmark::State& state)
{
    const std::string& text = selector_heavy_description();
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    std::size_t closures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = GenICam::impl::genicam_doc::parse(bytes, 0, GenICam::impl::default_node_factory());
        state.ResumeTiming();
        if (!document) {
            state.SkipWithError("the description did not load");
            break;
        }
        document->for_each_node([](GenICam::INode* node) {
            node->get_eval()->build_change_list();
            node->get_eval()->build_affected_list();
        });
        closures = document->closure_bytes();
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.counters["closure_bytes"] = static_cast<double>(closures);
}
BENCHMARK(BM_every_invalidation_list_of_selector_heavy)->Unit(benchmark::kMillisecond);

#ifdef ORV_BENCH_WITH_STAND_INS
void BM_load_with_stand_in_node_kinds(benchmark::State& state)
{
    load(state, genicam_test::test_node_factory(), description());
}
BENCHMARK(BM_load_with_stand_in_node_kinds)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// Counting replacements of the global allocation functions; GCC cannot see
// that the replaced new and delete belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (void* memory = counted_allocate(size == 0 ? 1 : size, g_heap_bytes)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    counted_free(memory, g_heap_bytes);
}

void operator delete(void* memory, std::size_t) noexcept
{
    counted_free(memory, g_heap_bytes);
}

#pragma GCC diagnostic pop
