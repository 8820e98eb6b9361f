// A second GenTL consumer that tries to stop another consumer's acquisition:
// it loads the producer file as a consumer does (dlopen, dlsym), opens the
// camera with this serial for control and writes 1 to the command
// register at the given address through the camera's port, as a GenICam
// library executing AcquisitionStop does. Prints one line,
//   write: <GCWritePort's answer> <GCGetLastError's text>
// and exits 0 once the write was tried, 2 when a step before it failed.
// Usage: acquisition_stop_writer <producer file> <camera serial> <register address, hexadecimal>
#include "gentl_producer/dlopened_producer.h"
#include "gentl_producer/gentl_api.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace GenTL;

int failed(const char* step)
{
    std::printf("failed: %s\n", step);
    std::fflush(stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return failed("usage: acquisition_stop_writer <producer file> <camera serial> <register address, hexadecimal>");
    char* end = nullptr;
    const uint64_t address = std::strtoull(argv[3], &end, 16);
    if (end == argv[3] || *end != '\0')
        return failed("reading the register address");
    gentl_test::dlopened_producer p;
    if (!p.load(argv[1]))
        return failed("loading the producer");
    if (p.GCInitLib() != GC_ERR_SUCCESS)
        return failed("GCInitLib");
    TL_HANDLE system = nullptr;
    if (p.TLOpen(&system) != GC_ERR_SUCCESS)
        return failed("TLOpen");
    std::string id;
    IF_HANDLE iface = gentl_test::find_camera(p, system, argv[2], id);
    if (iface == nullptr)
        return failed("finding the camera");
    DEV_HANDLE device = nullptr;
    if (p.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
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
