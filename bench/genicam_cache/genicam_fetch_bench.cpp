// What the document cache saves: fetching a 512 KiB GenICam file from an
// emulated camera (cold: the cached copy is removed before every fetch, so
// each fetch reads the camera, unpacks a zipped entry and stores the file)
// against fetching it from the cache (one file read and its check, no
// camera traffic). The counter camera_commands_per_fetch shows that a cached
// fetch sends the camera nothing. The emulated USB costs about 0.1 ms per
// usbfs call, far more than a real bus, so the cold figure is an upper
// bound. Run it under umockdev-wrapper.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "gds_helper/log/init_logging.h"
#include "gds_helper/property_store_map.h"
#include "gds_service/genicam_document_cache.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/libusb_u3v_device.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/testbed.h"

namespace {

constexpr std::size_t document_size = 512 * 1024;

void quiet_logging()
{
    static const auto control = [] {
        gds_helper::property_store_map store;
        store.write_int64("log_level", 4);  // errors only
        store.write_int64("service_log_to_console", 0);
        return gds_helper::log::init_logging(store, gds_helper::log::program_log_settings, true);
    }();
}

// The camera's own description grown to 512 KiB with feature nodes of the
// kind a camera lists by the hundred (so the zipped form compresses about as
// a real one does), in a zip and plain.
usb_camera::camera_options large_description_camera()
{
    usb_camera::camera_options options;
    options.serial_number = "FETCHBENCH";
    std::string xml = usb_camera::make_genicam_xml(options);
    const std::size_t end = xml.rfind("</RegisterDescription>");
    std::string nodes;
    for (unsigned i = 0; xml.size() + nodes.size() < document_size - 512; ++i)
        nodes += fmt::format("\t<Integer Name=\"Feature{0}\" NameSpace=\"Custom\">\n"
                             "\t\t<ToolTip>Setting {0} of block {1}.</ToolTip>\n"
                             "\t\t<Visibility>Expert</Visibility>\n"
                             "\t\t<Value>{2}</Value>\n\t\t<Min>0</Min>\n\t\t<Max>{3}</Max>\n"
                             "\t</Integer>\n",
                             i, i / 16, i * 37 % 1000, 1000 + i % 7 * 4096);
    const std::size_t filler = document_size - xml.size() - nodes.size() - 7;
    nodes += "<!--" + std::string(filler, ' ') + "-->";
    xml.insert(end, nodes);
    options.description = usb_camera::description_file{usb_camera::genicam_file_name(options), xml};
    return options;
}

struct bench_camera {
    ~bench_camera()
    {
        std::error_code ignored;
        if (!cache_base.empty())
            std::filesystem::remove_all(cache_base, ignored);
    }

    std::unique_ptr<usb_camera::testbed> bed;
    std::unique_ptr<libusb_wrapper::context> context;
    usb_camera::camera* cam = nullptr;
    std::shared_ptr<u3vdrv::impl::libusb::libusb_u3v_device> device;
    std::shared_ptr<u3vdrv::u3v_device_ref> reference;
    std::filesystem::path cache_base;
    std::unique_ptr<gds_service::genicam_document_cache> cache;
};

// One camera and one cache folder for the whole run; null without the preload.
bench_camera* shared_camera()
{
    static std::unique_ptr<bench_camera> made = []() -> std::unique_ptr<bench_camera> {
        quiet_logging();
        auto camera = std::make_unique<bench_camera>();
        auto bed = usb_camera::testbed::create();  // before the first libusb context
        if (!bed)
            return nullptr;
        camera->bed = std::move(*bed);
        camera->cam = &camera->bed->add_camera(large_description_camera());
        camera->context = libusb_wrapper::context::create();
        if (!camera->context)
            return nullptr;
        auto usb_device = camera->context->open_device_by_serial(0x1209, 0x0001, "FETCHBENCH");
        if (!usb_device)
            return nullptr;
        auto device = u3vdrv::impl::libusb::libusb_u3v_device::open(std::move(*usb_device));
        if (!device || (*device)->claim({}))
            return nullptr;
        camera->device = std::move(*device);
        auto reference = u3vdrv::u3v_device_ref::create(camera->device);
        if (!reference)
            return nullptr;
        camera->reference = std::move(*reference);
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/genicam_fetch_bench.XXXXXX";
        if (::mkdtemp(base.data()) == nullptr)
            return nullptr;
        camera->cache_base = base;
        camera->cache = std::make_unique<gds_service::genicam_document_cache>(camera->cache_base);
        if (camera->cache->directory().empty())
            return nullptr;
        return camera;
    }();
    return made.get();
}

// Argument: manifest entry 0 (plain) or 1 (zipped).
void fetch(benchmark::State& state, bool cached)
{
    bench_camera* camera = shared_camera();
    if (camera == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    const auto index = static_cast<std::uint64_t>(state.range(0));
    const auto& entry = camera->device->get_manifest_entries()[index];
    const std::filesystem::path file =
        camera->cache->directory() /
        gds_service::make_genicam_cache_file_name(fmt::format("{} idx={}", camera->device->model_name(), index),
                                                  entry.file_size, entry.sha1_hash);
    if (cached && !camera->reference->fetch_Genicam_blob(*camera->device, entry, index, *camera->cache)) {
        state.SkipWithError("first fetch failed");
        return;
    }
    const std::uint64_t commands_before = camera->cam->commands_received();
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            std::filesystem::remove(file);
            state.ResumeTiming();
        }
        const auto fetched = camera->reference->fetch_Genicam_blob(*camera->device, entry, index, *camera->cache);
        if (!fetched || fetched->size() != document_size) {
            state.SkipWithError("fetch failed");
            break;
        }
        benchmark::DoNotOptimize(fetched->data());
    }
    state.counters["camera_commands_per_fetch"] =
        static_cast<double>(camera->cam->commands_received() - commands_before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_size));
}

void genicam_fetch_cold(benchmark::State& state)
{
    fetch(state, false);
}
void genicam_fetch_cached(benchmark::State& state)
{
    fetch(state, true);
}

BENCHMARK(genicam_fetch_cold)->ArgName("zipped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(genicam_fetch_cached)->ArgName("zipped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
