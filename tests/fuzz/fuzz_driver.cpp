// A standalone driver for fuzz targets written against the libFuzzer entry
// point, for toolchains without libFuzzer. Always: replays every file named on
// the command line (directories are walked), so seeds run as an ordinary test.
// Built with ORV_FUZZ_LOOP: "--fuzz SECONDS [--seed N]" then runs a random
// mutation loop over those inputs; a sanitizer report writes the input that
// caused it to "crash-<n>.bin" in the working directory. Built with AFL++'s
// compiler and started without arguments: AFL++ persistent mode.
#include "gds_helper/file_io.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using input = std::vector<std::uint8_t>;

const input* g_current = nullptr;

void run_one(const input& bytes)
{
    g_current = &bytes;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    g_current = nullptr;
}

bool collect_inputs(const std::filesystem::path& path, std::vector<input>& inputs)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (!collect_inputs(file, inputs))
                return false;
        }
        return !error;
    }
    const auto bytes = gds_helper::read_file(path);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), std::strerror(bytes.error()));
        return false;
    }
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes->data());
    inputs.emplace_back(first, first + bytes->size());
    return true;
}

#if defined(ORV_FUZZ_LOOP)

#if defined(__SANITIZE_ADDRESS__)
/// Called by the sanitizer runtime just before it ends the process.
void write_current_input()
{
    if (g_current == nullptr)
        return;
    static int count = 0;
    const std::string name = "crash-" + std::to_string(count++) + ".bin";
    if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
        std::fwrite(g_current->data(), 1, g_current->size(), file);
        std::fclose(file);
        std::fprintf(stderr, "input written to %s\n", name.c_str());
    }
}
#endif

/// Pieces of the formula language that random bytes rarely produce.
constexpr std::string_view k_dictionary[] = {
    "**", ">>", "<<", ">=", "<=", "<>", "&&", "||", "(", ")", "?", ":", ",", "-", "~", "%", "/",
    "0x", "0xFFFFFFFFFFFFFFFF", "9223372036854775808", "18446744073709551615", "1e308", "2.5", ".",
    "SQRT(-1)", "ROUND(", "TRUNC(", "SGN(", "NEG(", "ABS(", "round(", "PI", "E", "V1", "V2", "C1", "X",
    "Unknown", " ", "1?2:", "1/0", "-9223372036854775808",
};

class mutator {
public:
    explicit mutator(std::uint64_t seed) : random_(seed) {}

    input mutate(const std::vector<input>& corpus)
    {
        input bytes = corpus[pick(corpus.size())];
        const std::size_t rounds = 1 + pick(4);
        for (std::size_t round = 0; round < rounds; ++round)
            mutate_once(bytes, corpus);
        if (bytes.size() > 4096)
            bytes.resize(4096);
        return bytes;
    }

private:
    std::size_t pick(std::size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

    void mutate_once(input& bytes, const std::vector<input>& corpus)
    {
        switch (pick(7)) {
        case 0: // flip a bit
            if (!bytes.empty())
                bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            break;
        case 1: // random byte
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)),
                         static_cast<std::uint8_t>(pick(256)));
            break;
        case 2: { // delete a range
            if (bytes.empty())
                break;
            const std::size_t start = pick(bytes.size());
            const std::size_t length = 1 + pick(std::min<std::size_t>(8, bytes.size() - start));
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                        bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
            break;
        }
        case 3: { // dictionary word
            const std::string_view word = k_dictionary[pick(std::size(k_dictionary))];
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)), word.begin(), word.end());
            break;
        }
        case 4: { // duplicate a range many times (deep nesting, long programs)
            if (bytes.empty())
                break;
            const std::size_t start = pick(bytes.size());
            const std::size_t length = 1 + pick(std::min<std::size_t>(6, bytes.size() - start));
            const input piece(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                              bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
            const std::size_t copies = 1 + pick(pick(2) == 0 ? 4 : 400);
            for (std::size_t i = 0; i < copies; ++i)
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(start), piece.begin(), piece.end());
            break;
        }
        case 5: { // splice with another input
            const input& other = corpus[pick(corpus.size())];
            const std::size_t cut = pick(bytes.size() + 1);
            const std::size_t from = pick(other.size() + 1);
            bytes.resize(cut);
            bytes.insert(bytes.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        default: // replace a byte with an ASCII formula character
            if (!bytes.empty()) {
                static constexpr std::string_view alphabet = "0123456789+-*/%()?:,.<>=&|^~ eExXVC";
                bytes[pick(bytes.size())] = static_cast<std::uint8_t>(alphabet[pick(alphabet.size())]);
            }
        }
    }

    std::mt19937_64 random_;
};

int run_loop(std::vector<input> corpus, double seconds, std::uint64_t seed)
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(&write_current_input);
#endif
    if (corpus.empty())
        corpus.emplace_back();
    const std::size_t seeds = corpus.size();
    mutator mutate(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int batch = 0; batch < 256; ++batch) {
            input bytes = mutate.mutate(corpus);
            run_one(bytes);
            ++runs;
            // Keep a varied pool to mutate further, replacing older finds once full.
            if (runs % 16 == 0) {
                if (corpus.size() < seeds + 2048)
                    corpus.push_back(std::move(bytes));
                else
                    corpus[seeds + runs % 2048] = std::move(bytes);
            }
        }
    }
    std::printf("fuzzing done: %llu runs in %.0f s, no crash\n", static_cast<unsigned long long>(runs), seconds);
    return 0;
}

#endif

} // namespace

#if defined(__AFL_FUZZ_TESTCASE_LEN)
__AFL_FUZZ_INIT();
#endif

int main(int argc, char** argv)
{
#if defined(__AFL_FUZZ_TESTCASE_LEN)
    if (argc == 1) {
        __AFL_INIT();
        const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
        while (__AFL_LOOP(100000))
            LLVMFuzzerTestOneInput(buffer, static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN));
        return 0;
    }
#endif
    std::vector<input> inputs;
    double fuzz_seconds = 0.0;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--fuzz" && i + 1 < argc) {
            fuzz_seconds = std::strtod(argv[++i], nullptr);
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!collect_inputs(argv[i], inputs)) {
            return 2;
        }
    }
    for (const auto& bytes : inputs)
        run_one(bytes);
    std::printf("replayed %zu inputs\n", inputs.size());
    if (fuzz_seconds > 0.0) {
#if defined(ORV_FUZZ_LOOP)
        return run_loop(std::move(inputs), fuzz_seconds, seed);
#else
        std::fprintf(stderr, "this build has no fuzzing loop (configure with -DORV_FUZZ=ON)\n");
        return 2;
#endif
    }
    (void)seed;
    return 0;
}
