// The GenTL functions a test's consumer program calls, found as a consumer
// finds them (dlopen, dlsym), and the camera such a program looks for: the
// helper processes of the multi-process producer tests share these.
#pragma once

#include "gentl_producer/gentl_api.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace gentl_test {

struct dlopened_producer {
#define DLOPENED_PRODUCER_FUNCTIONS(X)                                                                                 \
    X(GCInitLib) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLUpdateInterfaceList) X(TLGetNumInterfaces)                 \
    X(TLGetInterfaceID) X(TLOpenInterface) X(IFClose) X(IFUpdateDeviceList) X(IFGetNumDevices) X(IFGetDeviceID)        \
    X(IFOpenDevice) X(DevGetPort) X(DevOpenDataStream) X(DSAnnounceBuffer) X(DSQueueBuffer) X(DSStartAcquisition)     \
    X(DSStopAcquisition) X(GCRegisterEvent) X(EventGetData) X(GCReadPort) X(GCWritePort) X(DSClose) X(DevClose)       \
    X(GCCloseLib)
#define DLOPENED_PRODUCER_MEMBER(name) GenTL::P##name name = nullptr;
    DLOPENED_PRODUCER_FUNCTIONS(DLOPENED_PRODUCER_MEMBER)
#undef DLOPENED_PRODUCER_MEMBER

    /// Loads the producer file and resolves every function; false when one is missing.
    bool load(const char* path)
    {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        bool complete = true;
#define DLOPENED_PRODUCER_RESOLVE(name)                                                                                \
    name = reinterpret_cast<GenTL::P##name>(dlsym(library, #name));                                                    \
    complete = complete && name != nullptr;
        DLOPENED_PRODUCER_FUNCTIONS(DLOPENED_PRODUCER_RESOLVE)
#undef DLOPENED_PRODUCER_RESOLVE
        return complete;
    }
};

/// The device id of the camera with this serial and its opened interface (bounded wait for discovery).
inline GenTL::IF_HANDLE find_camera(const dlopened_producer& p, GenTL::TL_HANDLE system, std::string_view serial,
                                    std::string& camera)
{
    using namespace GenTL;
    using namespace std::chrono_literals;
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
            uint32_t devices = 0;
            (void)p.IFUpdateDeviceList(iface, nullptr, 1000);
            (void)p.IFGetNumDevices(iface, &devices);
            for (uint32_t d = 0; d < devices; ++d) {
                char text[256] = {};
                size = sizeof text;
                if (p.IFGetDeviceID(iface, d, text, &size) == GC_ERR_SUCCESS &&
                    std::string_view(text).find(serial) != std::string_view::npos) {
                    camera = text;
                    return iface;
                }
            }
            (void)p.IFClose(iface);
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

} // namespace gentl_test
