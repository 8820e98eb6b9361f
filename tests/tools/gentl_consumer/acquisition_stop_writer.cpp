// A second GenTL consumer that tries to stop another consumer's acquisition:
// it loads the producer file as a consumer does (dlopen, dlsym), opens the
// camera with this device id for control and writes 1 to the command
// register at the given address through the camera's port, as a GenICam
// library executing AcquisitionStop does. Prints one line,
//   write: <GCWritePort's answer> <GCGetLastError's text>
// and exits 0 once the write was tried, 2 when a step before it failed.
// Usage: acquisition_stop_writer <producer file> <device id> <register address, hexadecimal>
#include "gentl_producer/gentl_api.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;

struct producer {
#define STOP_WRITER_FUNCTIONS(X)                                                                                       \
    X(GCInitLib) X(GCGetLastError) X(TLOpen) X(TLUpdateInterfaceList) X(TLGetNumInterfaces) X(TLGetInterfaceID)        \
    X(TLOpenInterface) X(IFUpdateDeviceList) X(IFOpenDevice) X(IFClose) X(DevGetPort) X(GCWritePort) X(DevClose)      \
    X(TLClose) X(GCCloseLib)
#define STOP_WRITER_MEMBER(name) P##name name = nullptr;
    STOP_WRITER_FUNCTIONS(STOP_WRITER_MEMBER)
#undef STOP_WRITER_MEMBER

    bool load(const char* path)
    {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        bool complete = true;
#define STOP_WRITER_RESOLVE(name)                                                                                      \
    name = reinterpret_cast<P##name>(dlsym(library, #name));                                                           \
    complete = complete && name != nullptr;
        STOP_WRITER_FUNCTIONS(STOP_WRITER_RESOLVE)
#undef STOP_WRITER_RESOLVE
        return complete;
    }
};

int failed(const char* step)
{
    std::printf("failed: %s\n", step);
    std::fflush(stdout);
    return 2;
}

/// The camera opened for control on whichever interface lists it (bounded wait for discovery).
DEV_HANDLE open_for_control(const producer& p, TL_HANDLE system, const char* device_id)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
        uint32_t interfaces = 0;
        (void)p.TLUpdateInterfaceList(system, nullptr, 1000);
        (void)p.TLGetNumInterfaces(system, &interfaces);
        for (uint32_t i = 0; i < interfaces; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            IF_HANDLE iface = nullptr;
            if (p.TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS ||
                p.TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
                continue;
            (void)p.IFUpdateDeviceList(iface, nullptr, 1000);
            DEV_HANDLE device = nullptr;
            if (p.IFOpenDevice(iface, device_id, DEVICE_ACCESS_CONTROL, &device) == GC_ERR_SUCCESS)
                return device;
            (void)p.IFClose(iface);
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return failed("usage: acquisition_stop_writer <producer file> <device id> <register address, hexadecimal>");
    char* end = nullptr;
    const uint64_t address = std::strtoull(argv[3], &end, 16);
    if (end == argv[3] || *end != '\0')
        return failed("reading the register address");
    producer p;
    if (!p.load(argv[1]))
        return failed("loading the producer");
    if (p.GCInitLib() != GC_ERR_SUCCESS)
        return failed("GCInitLib");
    TL_HANDLE system = nullptr;
    if (p.TLOpen(&system) != GC_ERR_SUCCESS)
        return failed("TLOpen");
    DEV_HANDLE device = open_for_control(p, system, argv[2]);
    if (device == nullptr)
        return failed("IFOpenDevice");
    PORT_HANDLE remote = nullptr;
    if (p.DevGetPort(device, &remote) != GC_ERR_SUCCESS)
        return failed("DevGetPort");

    const uint32_t execute = 1;
    size_t size = sizeof execute;
    const GC_ERROR written = p.GCWritePort(remote, address, &execute, &size);
    GC_ERROR last = GC_ERR_SUCCESS;
    char text[1024] = {};
    size_t text_size = sizeof text;
    if (written == GC_ERR_SUCCESS || p.GCGetLastError(&last, text, &text_size) != GC_ERR_SUCCESS)
        text[0] = '\0';
    std::printf("write: %d %s\n", written, text);
    std::fflush(stdout);
    (void)p.DevClose(device);
    (void)p.TLClose(system);
    (void)p.GCCloseLib();
    return 0;
}
