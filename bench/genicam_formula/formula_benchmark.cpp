// Cost of evaluating a compiled formula of about ten operators, the way a
// SwissKnife or Converter node evaluates on every read. Also counts heap
// allocations per evaluation, which must be zero.
#include "genicam_parser/math_parser/formula_compiler.h"
#include "genicam_parser/math_parser/formula_evaluator.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

using math_parser::tValue;

math_parser::compiled_formula_data compile(std::string_view text)
{
    auto program = math_parser::compile_formula(text, [](std::string_view name) {
        math_parser::variable_lookup_result result;
        if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'D') {
            result.found = true;
            result.variable_id = 1000 + static_cast<std::uint64_t>(name[0] - 'A');
        }
        return result;
    });
    if (!program)
        std::abort();
    return std::move(*program);
}

void run(benchmark::State& state, std::string_view text)
{
    const auto program = compile(text);
    std::array<tValue, 4> registers{tValue::from_integer(1234), tValue::from_integer(0x5A5A),
                                    tValue::from_integer(3), tValue::from_double(17.25)};
    const math_parser::variable_reader reader = [&registers](std::uint64_t id) -> GenICam::expected<tValue> {
        return registers[id - 1000];
    };
    const std::uint64_t allocations_before = orv_bench::allocation_count();
    for (auto _ : state) {
        auto value = math_parser::evaluate_formula(program, reader);
        benchmark::DoNotOptimize(value);
        registers[0].bits += 1;
    }
    const auto evaluations = static_cast<double>(state.iterations());
    state.counters["tokens"] = static_cast<double>(program.size());
    state.counters["allocs_per_eval"] =
        static_cast<double>(orv_bench::allocation_count() - allocations_before) / (evaluations > 0 ? evaluations : 1);
}

// Eleven operators mixing integer, floating point, selection and a function.
void mixed_formula(benchmark::State& state)
{
    run(state, "((A + 1) * 4 - (B >> 2) & 0xFF | (C = 3 ? 10 : 20)) + ROUND(D / 3.0, 1)");
}
BENCHMARK(mixed_formula);

// Ten integer operators, as an IntSwissKnife computing a register address.
void integer_formula(benchmark::State& state)
{
    run(state, "(A << 4) + (B & 0xFFFF) * 2 + C * 0x100 - (A >> 1) % 7 + 1");
}
BENCHMARK(integer_formula);

} // namespace
