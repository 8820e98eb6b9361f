// Fuzz target over the JSON files the programs read at start: the settings
// file (opened as a writable store, read, changed and written back) and a
// property file merged into a store.
//
// Input: the file's bytes, written to a file of this process's own folder.
// A crash, a sanitizer report, an exception or a written-back file that does
// not read back is a finding.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "gds_helper/property_file.h"
#include "gds_helper/property_store_json_rw.h"
#include "gds_helper/property_store_map.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"

namespace {

const std::filesystem::path& work_folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("orv_property_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

constexpr const char* keys[] = {"a", "b", "k", "log_level", "", "_note", "a.b", "0"};

void read_everything(const gds_helper::property_store_ro& store, int depth)
{
    for (const char* key : keys) {
        std::string text;
        std::int64_t integer = 0;
        double number = 0;
        (void)store.read_string(key, text);
        (void)store.read_int64(key, integer);
        (void)store.read_double(key, number);
        (void)store.has_entry(key);
        if (depth < 3)
            if (const auto sub = store.get_sub_store(key))
                read_everything(*sub, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    const auto file = work_folder() / "settings.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    gds_helper::property_store_map merged;
    (void)gds_helper::load_property_store_from_json_file(merged, file);

    if (auto store = gds_helper::property_store_json_rw::open(file)) {
        read_everything(*store, 0);
        if (auto sub = store->get_or_create_sub_store("a")) {
            (void)sub->write_string("written", "text");
            (void)sub->remove_entry("b");
        }
        const bool written = !store->write_int64("k", 5);
        store->flush_back();
        // What was written back must read again.
        const auto again = gds_helper::property_store_json_rw::open(file);
        std::int64_t value = 0;
        if (!again || (written && (again->read_int64("k", value) || value != 5)))
            std::abort();
    }
    return 0;
}
