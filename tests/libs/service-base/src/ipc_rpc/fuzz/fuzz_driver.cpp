// Runs a libFuzzer-style target without libFuzzer (g++ has none):
//   fuzz_driver FILE|DIR...             replays every file once (the seed test)
//   fuzz_driver --seconds=N [--seed=S] [--work-dir=D] DIR...
//                                        mutates the files for N seconds; D
//                                        receives the input being run (left
//                                        behind by a crash) and new finds
// With ORV_FUZZ the library and the target are built with g++'s
// -fsanitize-coverage=trace-pc; the mutation loop then keeps every input that
// reaches new edges. Under AFL++ (built with afl-g++-fast or afl-c++) it runs
// AFL's persistent loop instead.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds byte inputs to LLVMFuzzerTestOneInput and leaves the detection of failures to the target,
// whose abort ends the process. The ordinary main either replays the given files or hands them to
// mutation_loop, which copies a corpus entry, mutates it, runs it and may add it to the corpus.
// During a run the instrumentation hook fills edge_hits; run_one clears that map beforehand, so
// new_coverage has to read it before the next run. When AFL's compiler builds the driver, a
// different main takes the inputs from AFL's shared buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

using bytes = std::vector<uint8_t>;

// Edges that hash to the same of these 65536 entries share one counter.
constexpr std::size_t coverage_size = 1 << 16;
uint8_t edge_hits[coverage_size];
uintptr_t previous_location;
// Set by the first hook call and not reset between runs, so mutation_loop can tell an instrumented
// build from a plain one.
bool coverage_seen;

} // namespace

// Called by g++'s trace-pc instrumentation at every basic block. Hits are
// kept per (previous block, this block) pair, as edges.
extern "C" void __sanitizer_cov_trace_pc()
{
    const auto location = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const std::size_t index = (location ^ previous_location) % coverage_size;
    // The counter saturates, since wrapping from 255 to 0 would make a busy edge look untouched.
    if (edge_hits[index] != 255)
        ++edge_hits[index];
    // The shift keeps the direction of an edge: A to B gives B ^ (A >> 1), but B to A gives A ^ (B
    // >> 1). Without it both would share an index, and every block looping to itself would land on
    // 0.
    previous_location = location >> 1;
    coverage_seen = true;
}

namespace {

/// True when the last run hit an edge, or a hit-count class of an edge,
/// that no earlier run hit.
bool new_coverage()
{
    static uint8_t seen[coverage_size];
    bool found = false;
    for (std::size_t i = 0; i < coverage_size; ++i) {
        const uint8_t hits = edge_hits[i];
        if (hits == 0)
            continue;
        // Each class is a single bit, so one byte per edge remembers all classes seen. Five hits
        // give 8, so a later run with seven adds nothing, while nine hits give 16 and count as
        // new.
        const uint8_t bucket = hits == 1 ? 1 : hits == 2 ? 2 : hits == 3 ? 4 : hits < 8 ? 8 : hits < 16 ? 16 : hits < 32 ? 32 : hits < 128 ? 64 : 128;
        if ((seen[i] & bucket) == 0) {
            seen[i] |= bucket;
            // The scan goes on after a find, so that the other new classes of this run are
            // recorded too and not credited to a later input.
            found = true;
        }
    }
    return found;
}

void run_one(const bytes& input)
{
    std::memset(edge_hits, 0, sizeof edge_hits);
    previous_location = 0;
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> input_files(const std::vector<std::string>& arguments)
{
    std::vector<std::filesystem::path> files;
    for (const auto& argument : arguments) {
        if (std::filesystem::is_directory(argument)) {
            for (const auto& entry : std::filesystem::directory_iterator(argument))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.emplace_back(argument);
        }
    }
    // Directory iteration has no fixed order; sorting keeps the corpus order, and with it the
    // choices made from a seed, repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

void mutate(bytes& input, const std::vector<bytes>& corpus, std::mt19937_64& random)
{
    // Gives 0 to n - 1, and 0 for n == 0, which avoids a division by zero when the spliced corpus
    // entry is empty.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    static constexpr uint32_t interesting[] = {0, 1, 15, 16, 17, 24, 31, 32, 95, 96, 97, 511, 512,
                                               4000, 4072, 4096, 4097, 0x6400000, 0xffffffff};
    const int rounds = 1 + static_cast<int>(pick(8));
    for (int round = 0; round < rounds; ++round) {
        switch (pick(7)) {
        case 0:
            if (!input.empty())
                input[pick(input.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1:
            if (!input.empty())
                input[pick(input.size())] = static_cast<uint8_t>(random());
            break;
        case 2:
            if (input.size() >= 4) {
                const uint32_t value = interesting[pick(std::size(interesting))];
                // The offset is at most size - 4, so all four bytes fit: a 4-byte input allows
                // only offset 0.
                std::memcpy(input.data() + pick(input.size() - 3), &value, 4);
            }
            break;
        case 3:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), pick(64) + 1,
                         static_cast<uint8_t>(random()));
            break;
        case 4:
            if (!input.empty()) {
                const std::size_t at = pick(input.size());
                // The end is clipped to the input: with 10 bytes, at = 8 and a length of 5, only
                // the last two are erased.
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + pick(64) + 1)));
            }
            break;
        case 5:
            if (!corpus.empty()) {
                const bytes& other = corpus[pick(corpus.size())];
                const std::size_t from = pick(other.size());
                const std::size_t at = pick(input.size() + 1);
                // Splices a prefix of this input to a suffix of another entry; either part may be
                // empty.
                input.resize(at);
                input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        default:
            if (input.size() >= 2) {
                const std::size_t a = pick(input.size()), b = pick(input.size());
                std::swap(input[a], input[b]);
            }
            break;
        }
    }
    // Inserting and splicing can make entries grow from one generation to the next, so the size is
    // capped here.
    if (input.size() > 80000)
        input.resize(80000);
}

int mutation_loop(long seconds, uint64_t seed, const std::string& work_dir, const std::vector<std::string>& paths)
{
    std::vector<bytes> corpus;
    for (const auto& file : input_files(paths)) {
        corpus.push_back(read_file(file));
        run_one(corpus.back());
        // The result is ignored because all given files stay in the corpus. The call marks their
        // coverage as seen, so mutants have to go beyond it.
        new_coverage();
    }
    if (corpus.empty())
        corpus.emplace_back();
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::filesystem::path current = std::filesystem::path(work_dir) / "current-input";
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        bytes input = corpus[random() % corpus.size()];
        mutate(input, corpus, random);
        // The input being run is kept on disk so that a crash leaves it behind.
        if (!work_dir.empty()) {
            // The stream closes at the end of this block, before run_one, because an abort in the
            // target would lose buffered bytes.
            std::ofstream out(current, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
        run_one(input);
        // Without instrumentation every 64th input joins the corpus instead.
        const bool keep = coverage_seen ? new_coverage() : runs % 64 == 0;
        if (keep && corpus.size() < 20000) {
            if (!work_dir.empty()) {
                std::ofstream out(std::filesystem::path(work_dir) / ("cov-" + std::to_string(runs)), std::ios::binary);
                out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
            }
            corpus.push_back(std::move(input));
        }
        ++runs;
    }
    if (!work_dir.empty())
        std::filesystem::remove(current);
    std::printf("%lu runs in %ld s, corpus %zu inputs, no crash\n", runs, seconds, corpus.size());
    return 0;
}

} // namespace

#ifdef __AFL_COMPILER
__AFL_FUZZ_INIT();
int main()
{
    __AFL_INIT();
    // AFL expects the buffer to be fetched after __AFL_INIT and before the loop; the length is
    // read again for each test case.
    const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(10000))
        LLVMFuzzerTestOneInput(buffer, static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN));
    return 0;
}
#else
int main(int argc, char** argv)
{
    long seconds = 0;
    uint64_t seed = 1;
    std::string work_dir;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (argument.rfind("--seconds=", 0) == 0)
            seconds = std::stol(argument.substr(10));
        else if (argument.rfind("--seed=", 0) == 0)
            seed = std::stoull(argument.substr(7));
        else if (argument.rfind("--work-dir=", 0) == 0)
            work_dir = argument.substr(11);
        else
            paths.push_back(argument);
    }
    if (seconds > 0)
        return mutation_loop(seconds, seed, work_dir, paths);
    const auto files = input_files(paths);
    for (const auto& file : files) {
        run_one(read_file(file));
    }
    std::printf("replayed %zu inputs\n", files.size());
    // Finding no input counts as a failure, so that an empty seed directory does not pass as a
    // successful replay.
    return files.empty() ? 1 : 0;
}
#endif
