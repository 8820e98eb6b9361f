// Runs a libFuzzer-style target without libFuzzer (g++ has none):
//   fuzz_driver FILE|DIR...             replays every file once (the seed test)
//   fuzz_driver --seconds=N [--seed=S] [--work-dir=D] FILE|DIR...
//                                        mutates the files for N seconds; D
//                                        (made when missing) receives the
//                                        input being run (left behind by a
//                                        crash) and new finds
// With ORV_FUZZ the library and the target are built with g++'s
// -fsanitize-coverage=trace-pc; the mutation loop then keeps every input that
// reaches new edges, and reports its progress on stderr every 10 seconds.
// Under AFL++ (built with afl-g++-fast or afl-c++) it runs AFL's persistent
// loop instead.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The target linked with the driver defines this. An empty input comes from an empty vector, so
// data may be null when size is 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

using bytes = std::vector<uint8_t>;

// One slot per edge index. Two edges whose index is the same modulo 65536 share a slot and count
// as one.
constexpr std::size_t coverage_size = 1 << 16;
uint8_t edge_hits[coverage_size];
uintptr_t previous_location;
// Set by the first traced block and not cleared again. It tells an instrumented build from a plain
// one, which decides how mutation_loop picks the inputs to keep.
bool coverage_seen;

} // namespace

// Called by g++'s trace-pc instrumentation at every basic block. Hits are
// kept per (previous block, this block) pair, as edges.
extern "C" void __sanitizer_cov_trace_pc()
{
    const auto location = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const std::size_t index = (location ^ previous_location) % coverage_size;
    // The count stops at 255. Wrapping round to 0 would make a busy edge look as if it had not
    // been hit.
    if (edge_hits[index] != 255)
        ++edge_hits[index];
    // The shift keeps direction apart. Going from 0x1000 to 0x1234 gives 0x1234 ^ 0x800 = 0x1A34,
    // the way back gives 0x1000 ^ 0x91A = 0x191A. Without it both would give the same index, and
    // each block that jumps to itself would land on index 0.
    previous_location = location >> 1;
    coverage_seen = true;
}

namespace {

// The hit-count classes of each edge that some run reached, and how many
// edges any run reached.
uint8_t seen[coverage_size];
// Grows when a slot is hit for the first time, not when a further hit-count class of it turns up.
std::size_t edges_seen;

/// True when the last run hit an edge, or a hit-count class of an edge,
/// that no earlier run hit.
bool new_coverage()
{
    // The loop does not stop at the first find: all classes of this run must be recorded in seen,
    // or a later run would be credited with them.
    bool found = false;
    for (std::size_t i = 0; i < coverage_size; ++i) {
        const uint8_t hits = edge_hits[i];
        if (hits == 0)
            continue;
        // Each class is one bit, so seen holds all eight in a byte. An edge hit 5 times sets bit
        // 8; 6 hits later are nothing new, but 9 hits set bit 16 and count as a find.
        const uint8_t bucket = hits == 1 ? 1 : hits == 2 ? 2 : hits == 3 ? 4 : hits < 8 ? 8 : hits < 16 ? 16 : hits < 32 ? 32 : hits < 128 ? 64 : 128;
        if ((seen[i] & bucket) == 0) {
            edges_seen += seen[i] == 0 ? 1 : 0;
            seen[i] |= bucket;
            found = true;
        }
    }
    return found;
}

void run_one(const bytes& input)
{
    // The table must hold this input's hits alone when new_coverage reads it, and the first edge
    // must not depend on where the run before ended.
    std::memset(edge_hits, 0, sizeof edge_hits);
    previous_location = 0;
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

// A failure of the driver itself (an input it cannot read, a work folder it
// cannot write), reported in one line with status 1.
struct driver_error {
    std::string what;
};

bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    bytes content(std::istreambuf_iterator<char>(in), {});
    // A file that did not open reads as empty content, so is_open is what tells it from a file
    // that really is empty.
    if (in.bad() || !in.is_open())
        throw driver_error{"cannot read " + path.string()};
    return content;
}

void write_file(const std::filesystem::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw driver_error{"cannot write " + path.string()};
}

// The files named and the regular files in the folders named, in order.
std::vector<std::filesystem::path> input_files(const std::vector<std::string>& arguments)
{
    std::vector<std::filesystem::path> files;
    for (const auto& argument : arguments) {
        std::error_code error;
        // A path that is missing or cannot be examined counts as a file here, and read_file then
        // reports it.
        if (std::filesystem::is_directory(argument, error)) {
            // Subfolders are not entered, and other entries that are not regular files are
            // skipped.
            for (const auto& entry : std::filesystem::directory_iterator(argument, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            if (error)
                throw driver_error{"cannot list " + argument + ": " + error.message()};
        } else {
            files.emplace_back(argument);
        }
    }
    // Folder listings come in no fixed order. Sorting gives the corpus the same order on each run,
    // which a repeatable seed depends on. A file named twice stays in twice.
    std::sort(files.begin(), files.end());
    return files;
}

// Changes the input in place with 1 to 8 random edits, each one of seven kinds. An edit that needs
// more bytes than the input has is skipped, so the input may come out unchanged. The input must
// not be an element of the corpus, because splicing reads from there while it resizes the input.
void mutate(bytes& input, const std::vector<bytes>& corpus, std::mt19937_64& random)
{
    // An index from 0 to n - 1. The case of n being 0 avoids a division by zero, for instance when
    // the other input of a splice is empty.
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
                // The last start that leaves room for four bytes is size - 4: with 10 bytes the
                // offset runs from 0 to 6. The value goes in with the byte order of the host.
                std::memcpy(input.data() + pick(input.size() - 3), &value, 4);
            }
            break;
        case 3:
            // Inserts 1 to 64 copies of one byte; the + 1 on the size allows the position after
            // the last byte.
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), pick(64) + 1,
                         static_cast<uint8_t>(random()));
            break;
        case 4:
            if (!input.empty()) {
                const std::size_t at = pick(input.size());
                // Removes 1 to 64 bytes, cut off at the end of the input.
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + pick(64) + 1)));
            }
            break;
        case 5:
            if (!corpus.empty()) {
                const bytes& other = corpus[pick(corpus.size())];
                // Splices two inputs: the first `at` bytes of this one, followed by the other from
                // `from` to its end.
                const std::size_t from = pick(other.size());
                const std::size_t at = pick(input.size() + 1);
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
    // Splices and insertions can make an input longer with each generation, so its size is capped
    // to keep runs quick and the corpus small.
    if (input.size() > 80000)
        input.resize(80000);
}

// One line on stderr about a mutation run so far.
void report_progress(double seconds, unsigned long runs, std::size_t corpus_size)
{
    const std::string coverage =
        coverage_seen ? std::to_string(edges_seen) + " edges covered" : "no coverage (not instrumented)";
    std::fprintf(stderr, "fuzz: %.0f s, %lu runs (%.0f/s), %s, corpus %zu inputs\n", seconds, runs,
                 seconds > 0 ? static_cast<double>(runs) / seconds : 0.0, coverage.c_str(), corpus_size);
}

// Runs the given files first, then mutates random corpus members until the time is up. A crash of
// the target ends the process within run_one, so the closing report is reached just by a run
// without one.
int mutation_loop(long seconds, uint64_t seed, const std::string& work_dir, const std::vector<std::string>& paths)
{
    std::vector<bytes> corpus;
    for (const auto& file : input_files(paths)) {
        corpus.push_back(read_file(file));
        run_one(corpus.back());
        // The result is dropped because each given file stays in the corpus anyway. The call
        // records what the files reach, so that a mutated input has to go beyond it.
        new_coverage();
    }
    // Folders without files leave nothing to mutate. One empty input keeps the modulo by
    // corpus.size() valid and can grow by insertion.
    if (corpus.empty())
        corpus.emplace_back();
    std::mt19937_64 random(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    constexpr auto progress_interval = std::chrono::seconds(10);
    auto next_progress = start + progress_interval;
    // Without a work folder this path is built but not used.
    const std::filesystem::path current = std::filesystem::path(work_dir) / "current-input";
    unsigned long runs = 0;
    // The clock is read between runs, so the last run may end after the deadline.
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        if (now >= next_progress) {
            report_progress(std::chrono::duration<double>(now - start).count(), runs, corpus.size());
            // Steps from the planned time, not from now, so the schedule does not drift. If one
            // run lasts from second 9 to second 35, the next three rounds each print a line.
            next_progress += progress_interval;
        }
        // A copy, so the corpus member stays as it was for later rounds.
        bytes input = corpus[random() % corpus.size()];
        mutate(input, corpus, random);
        // The input being run is kept on disk so that a crash leaves it behind.
        if (!work_dir.empty())
            write_file(current, input);
        run_one(input);
        // Without instrumentation every 64th input joins the corpus instead.
        const bool keep = coverage_seen ? new_coverage() : runs % 64 == 0;
        // With 20000 inputs in the corpus, further finds are neither added nor written, which
        // bounds the memory.
        if (keep && corpus.size() < 20000) {
            if (!work_dir.empty())
                write_file(std::filesystem::path(work_dir) / ("cov-" + std::to_string(runs)), input);
            corpus.push_back(std::move(input));
        }
        ++runs;
    }
    // Reached after a run without a crash, so a current-input file that remains points to the
    // input that ended the process.
    if (!work_dir.empty())
        std::filesystem::remove(current);
    report_progress(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), runs,
                    corpus.size());
    std::printf("%lu runs in %ld s, corpus %zu inputs, no crash\n", runs, seconds, corpus.size());
    return 0;
}

} // namespace

#ifdef __AFL_COMPILER
// Declares the shared test case buffer and so has to stand at file scope.
__AFL_FUZZ_INIT();
int main()
{
    __AFL_INIT();
    // The buffer has to be fetched after __AFL_INIT and before the loop. Its length changes with
    // each test case and is therefore read inside the loop.
    const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    // After 10000 inputs the process ends and AFL++ starts a new one, which limits what state can
    // build up between inputs.
    while (__AFL_LOOP(10000))
        LLVMFuzzerTestOneInput(buffer, static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN));
    return 0;
}
#else
namespace {

constexpr const char* usage_line = "usage: %s [--seconds=N [--seed=S] [--work-dir=DIR]] FILE|DIR...";
constexpr const char* help_details = "  without --seconds: runs every input once (FILE, or every file in DIR)\n"
                                     "  --seconds=N       mutates the inputs for N seconds (1 to 31536000, a year)\n"
                                     "  --seed=S          seed of the mutations (default 1)\n"
                                     "  --work-dir=DIR    keeps the input being run and new finds in DIR (made when missing)\n";

constexpr long max_seconds = 365L * 24 * 3600;

// A value of 0 seconds means replay, and parse_options refuses 0 as an argument, so the two cannot
// be confused.
struct options {
    long seconds = 0;
    uint64_t seed = 1;
    std::string work_dir;
    std::vector<std::string> paths;
    bool help = false;
};

template <class T>
std::optional<T> whole_number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" stops at the x and is refused, as is an empty text.
    // A leading plus sign or space is refused too.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The options, or the reason they are wrong.
struct usage_error {
    std::string what;
};

// Reads the options in any order; a later value replaces an earlier one. Checks that depend on
// several options wait until the loop is done. Throws usage_error for the first fault found.
options parse_options(int argc, char** argv)
{
    options parsed;
    bool mutation_option = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value_of = [&](std::string_view option) -> std::optional<std::string_view> {
            if (argument.substr(0, option.size()) != option)
                return std::nullopt;
            return argument.substr(option.size());
        };
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on, so a wrong argument after --help is still reported as an error.
            parsed.help = true;
        } else if (argument == "--seconds" || argument == "--seed" || argument == "--work-dir") {
            throw usage_error{std::string(argument) + " takes its value after '=' (" + std::string(argument) + "=...)"};
        } else if (const auto seconds = value_of("--seconds=")) {
            // At most a year: the deadline is computed from it.
            const auto value = whole_number<long>(*seconds);
            // from_chars accepts a minus sign for a long, so "-5" arrives here as a number and the
            // range check refuses it.
            if (!value || *value <= 0 || *value > max_seconds)
                throw usage_error{"--seconds takes a whole number of seconds from 1 to 31536000, not '" +
                                  std::string(*seconds) + "'"};
            parsed.seconds = *value;
        } else if (const auto seed = value_of("--seed=")) {
            const auto value = whole_number<uint64_t>(*seed);
            if (!value)
                throw usage_error{"--seed takes a whole number, not '" + std::string(*seed) + "'"};
            parsed.seed = *value;
            // A flag of its own, because comparing with the defaults would miss an explicit
            // --seed=1.
            mutation_option = true;
        } else if (const auto work_dir = value_of("--work-dir=")) {
            if (work_dir->empty())
                throw usage_error{"--work-dir takes a folder"};
            parsed.work_dir = *work_dir;
            mutation_option = true;
        } else if (argument.starts_with("-")) {
            // A file whose name starts with a dash has to be given with a folder, as in ./-name.
            throw usage_error{"unknown option " + std::string(argument)};
        } else {
            std::error_code error;
            if (!std::filesystem::exists(argument, error))
                throw usage_error{"no such file or folder: " + std::string(argument)};
            parsed.paths.emplace_back(argument);
        }
    }
    // Help needs no input, so it leaves before the checks for missing ones.
    if (parsed.help)
        return parsed;
    if (mutation_option && parsed.seconds == 0)
        throw usage_error{"--seed and --work-dir belong to a mutation run: give --seconds=N"};
    if (parsed.paths.empty())
        throw usage_error{"no input file or folder given"};
    return parsed;
}

// The work folder, made when missing; the reason when it cannot be used.
void prepare_work_dir(const std::string& work_dir)
{
    std::error_code error;
    std::filesystem::create_directories(work_dir, error);
    // If creating the folder failed, the second call is skipped and cannot overwrite the error
    // that the message prints.
    if (error || !std::filesystem::is_directory(work_dir, error))
        throw driver_error{"cannot use --work-dir=" + work_dir + (error ? ": " + error.message() : ": not a folder")};
}

} // namespace

// Exit status 0 means the run finished, 1 that the driver could not do its work, and 2 that the
// command line was wrong.
int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "fuzz_driver";
    options parsed;
    try {
        parsed = parse_options(argc, argv);
    } catch (const usage_error& error) {
        std::fprintf(stderr, usage_line, program);
        std::fprintf(stderr, " (%s)\n", error.what.c_str());
        return 2;
    }
    if (parsed.help) {
        std::printf(usage_line, program);
        std::printf("\n%s", help_details);
        return 0;
    }
    try {
        if (parsed.seconds > 0) {
            if (!parsed.work_dir.empty())
                prepare_work_dir(parsed.work_dir);
            return mutation_loop(parsed.seconds, parsed.seed, parsed.work_dir, parsed.paths);
        }
        const auto files = input_files(parsed.paths);
        for (const auto& file : files)
            run_one(read_file(file));
        std::printf("replayed %zu inputs\n", files.size());
        // An empty replay counts as a failure; otherwise a seed test pointed at an empty folder
        // would pass without testing anything.
        if (files.empty()) {
            std::fprintf(stderr, "%s: the folders given hold no input\n", program);
            return 1;
        }
        return 0;
    } catch (const driver_error& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what.c_str());
        // Folder listing can throw this from the iterator's step or the file type query, as can
        // removing current-input.
        return 1;
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}
#endif
