// A consumer that ends its process without GCCloseLib while its threads are
// inside the producer: it streams from the camera named on the command line,
// starts threads that wait for buffers without a time limit, read the
// camera's registers, stop and start the acquisition and update the device
// list, and then ends the process while they run, in one of these ways:
//   main     main returns (the static destructors run under the threads)
//   thread   a worker thread calls exit while main waits for a buffer
//   cleanup  without those threads, main returns and a handler the
//            consumer registered before it loaded the producer stops the
//            acquisition and closes the stream, the device and the library,
//            as the destructor of a consumer's global object does: after
//            the producer's own static objects are gone
//   busy-cleanup  the same clean-up, with those threads still calling
//   closing  main returns while a worker thread is inside GCCloseLib, and a
//            handler registered before the producer was loaded waits for
//            that worker (which prints "closed: " and GCCloseLib's answer)
//   lost-cleanup  the same clean-up of a camera that was lost: prints
//            "streaming" and waits (15 s at most) for the device's error
//            event before main returns
// Prints "leaving" just before; exit status 0 unless a step failed (2).
// Usage: busy_exit_consumer <producer file> <camera serial> main|thread|closing|cleanup|busy-cleanup|lost-cleanup
#include "gentl_producer/dlopened_producer.h"
#include "gentl_producer/gentl_api.h"
#include "usb_camera/u3v_protocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// This program ends with the producer's threads inside on purpose: a stream
// thread that has just ended is then unjoined at the exit, which the thread
// sanitizer would report as a leak. Races still count.
extern "C" const char* __tsan_default_options()
{
    return "report_thread_leaks=0";
}
#endif

namespace {

using namespace GenTL;
using namespace std::chrono_literals;

using producer = gentl_test::dlopened_producer;
using gentl_test::find_camera;

int failed(const char* step)
{
    std::printf("failed: %s\n", step);
    std::fflush(stdout);
    return 2;
}

/// What the cleanup at exit closes; set once everything is open.
struct opened_modules {
    producer p;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
};
opened_modules cleanup_target;

/// The thread that closes the library while main returns; the clean-up at exit waits for it.
std::thread closer;

void join_closer_at_exit()
{
    if (closer.joinable())
        closer.join();
}

void clean_up_at_exit()
{
    const opened_modules& m = cleanup_target;
    if (m.stream == nullptr)
        return;
    const GC_ERROR stopped = m.p.DSStopAcquisition(m.stream, ACQ_STOP_FLAGS_DEFAULT);
    const GC_ERROR stream_closed = m.p.DSClose(m.stream);
    const GC_ERROR device_closed = m.p.DevClose(m.device);
    const GC_ERROR library_closed = m.p.GCCloseLib();
    std::printf("cleaned up: stop %d, stream close %d, device close %d, library close %d\n", stopped, stream_closed,
                device_closed, library_closed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return failed("usage: busy_exit_consumer <producer file> <camera serial> main|thread|closing|cleanup|busy-cleanup|lost-cleanup");
    const std::string_view mode = argv[3];
    // Registered before the producer is loaded: runs after its static objects are destroyed.
    const bool cleans_up = mode == "cleanup" || mode == "busy-cleanup" || mode == "lost-cleanup";
    if (cleans_up)
        std::atexit(clean_up_at_exit);
    if (mode == "closing")
        std::atexit(join_closer_at_exit);
    producer p;
    if (!p.load(argv[1]))
        return failed("loading the producer");
    if (p.GCInitLib() != GC_ERR_SUCCESS)
        return failed("GCInitLib");
    TL_HANDLE system = nullptr;
    if (p.TLOpen(&system) != GC_ERR_SUCCESS)
        return failed("TLOpen");
    std::string id;
    IF_HANDLE iface = find_camera(p, system, argv[2], id);
    if (iface == nullptr)
        return failed("finding the camera");
    DEV_HANDLE device = nullptr;
    if (p.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
        return failed("IFOpenDevice");
    PORT_HANDLE remote = nullptr;
    if (p.DevGetPort(device, &remote) != GC_ERR_SUCCESS)
        return failed("DevGetPort");
    DS_HANDLE stream = nullptr;
    if (p.DevOpenDataStream(device, (id + "/Stream0").c_str(), &stream) != GC_ERR_SUCCESS)
        return failed("DevOpenDataStream");
    EVENT_HANDLE event = nullptr;
    if (p.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS)
        return failed("GCRegisterEvent");
    uint32_t payload = 0;
    size_t size = sizeof payload;
    if (p.GCReadPort(remote, usb_camera::u3v::feature::payload_size, &payload, &size) != GC_ERR_SUCCESS || payload == 0)
        return failed("reading the payload size");
    for (int i = 0; i < 8; ++i) {
        auto* memory = new uint8_t[payload]; // never freed: the stream fills it until the process is gone
        BUFFER_HANDLE buffer = nullptr;
        if (p.DSAnnounceBuffer(stream, memory, payload, nullptr, &buffer) != GC_ERR_SUCCESS ||
            p.DSQueueBuffer(stream, buffer) != GC_ERR_SUCCESS)
            return failed("announcing and queueing");
    }
    if (p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return failed("DSStartAcquisition");
    uint32_t one = 1;
    size = sizeof one;
    if (p.GCWritePort(remote, usb_camera::u3v::feature::acquisition_start, &one, &size) != GC_ERR_SUCCESS)
        return failed("AcquisitionStart");
    for (int frame = 0; frame < 2; ++frame) {
        EVENT_NEW_BUFFER_DATA record{};
        size_t record_size = sizeof record;
        if (p.EventGetData(event, &record, &record_size, 10000) != GC_ERR_SUCCESS)
            return failed("waiting for the first frames");
        (void)p.DSQueueBuffer(stream, record.BufferHandle);
    }

    if (cleans_up)
        cleanup_target = {p, device, stream};
    if (mode == "lost-cleanup") {
        EVENT_HANDLE lost = nullptr;
        if (p.GCRegisterEvent(device, EVENT_ERROR, &lost) != GC_ERR_SUCCESS)
            return failed("GCRegisterEvent(EVENT_ERROR)");
        std::printf("streaming\n");
        std::fflush(stdout);
        char record[512] = {};
        size_t record_size = sizeof record;
        if (p.EventGetData(lost, record, &record_size, 15000) != GC_ERR_SUCCESS)
            return failed("waiting for the camera's loss");
    }
    if (mode == "cleanup" || mode == "lost-cleanup") {
        std::printf("leaving\n");
        std::fflush(stdout);
        return 0;
    }

    // Captured by value: main's frame is gone while the threads still run.
    const auto grab = [p, event, stream] {
        for (;;) {
            EVENT_NEW_BUFFER_DATA record{};
            size_t record_size = sizeof record;
            if (p.EventGetData(event, &record, &record_size, GENTL_INFINITE) == GC_ERR_SUCCESS)
                (void)p.DSQueueBuffer(stream, record.BufferHandle);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(grab);
    threads.emplace_back(grab);
    threads.emplace_back([p, remote] {
        for (;;) {
            uint32_t value = 0;
            size_t value_size = sizeof value;
            (void)p.GCReadPort(remote, usb_camera::u3v::feature::width, &value, &value_size);
        }
    });
    threads.emplace_back([p, stream, remote] {
        for (;;) {
            (void)p.DSStopAcquisition(stream, ACQ_STOP_FLAGS_KILL);
            (void)p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
            uint32_t start = 1;
            size_t start_size = sizeof start;
            (void)p.GCWritePort(remote, usb_camera::u3v::feature::acquisition_start, &start, &start_size);
        }
    });
    threads.emplace_back([p, iface] {
        for (;;)
            (void)p.IFUpdateDeviceList(iface, nullptr, 10);
    });
    std::this_thread::sleep_for(300ms);
    if (mode == "thread") {
        threads.emplace_back([] {
            std::this_thread::sleep_for(100ms);
            std::printf("leaving\n");
            std::fflush(stdout);
            std::exit(0);
        });
        for (std::thread& thread : threads)
            thread.detach();
        grab();
    }
    if (mode == "closing") {
        // main returns while a worker's GCCloseLib takes the streaming modules
        // down; the consumer's clean-up at exit waits for that worker.
        static std::atomic<bool> closing{false};
        closer = std::thread([p] {
            closing = true;
            const GC_ERROR closed = p.GCCloseLib();
            std::printf("closed: %d\n", closed);
            std::fflush(stdout);
        });
        while (!closing.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(2ms);
    }
    for (std::thread& thread : threads)
        thread.detach();
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}
