// A client program for the runner's tests, using plain libusb only. Run by
// u3v_camera_emulator, it shows two processes sharing one emulated camera:
//   probe owner SERIAL  - claims the control interface, reads the camera over
//                         GenCP, then starts "guest" (which must find the
//                         interface busy) and, after releasing it, "control"
//                         (which must be able to use it);
//   probe guest SERIAL  - the control interface is busy, the stream one is free;
//   probe control SERIAL - claims the control interface and reads the serial
//                         number through GenCP.
// Exit status 0 when everything held, otherwise the number of the failed step.
#include <libusb-1.0/libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"

extern char** environ;

namespace {

int fail(int step, const char* what)
{
    std::fprintf(stderr, "u3v_emulator_probe: step %d failed: %s\n", step, what);
    return step;
}

int run_self(const char* mode, const std::string& serial)
{
    char self[] = "/proc/self/exe";
    std::string mode_arg = mode;
    std::string serial_arg = serial;
    char* args[] = {self, mode_arg.data(), serial_arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int probe(const std::string& mode, const std::string& serial)
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        return fail(1, "libusb_init");
    }
    libusb_device* device = usb_camera::plain::find_by_serial(context, serial);
    if (device == nullptr) {
        return fail(2, "no camera with that serial number");
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) {
        return fail(3, "libusb_open");
    }
    int result = 0;
    usb_camera::plain::gencp_client gencp(handle);
    if (mode == "owner") {
        if (libusb_claim_interface(handle, 0) != 0) {
            result = fail(10, "claim of the control interface");
        } else if (gencp.read_string(usb_camera::u3v::abrm::serial_number) != serial) {
            result = fail(11, "GenCP read of the serial number");
        } else if (run_self("guest", serial) != 0) {
            result = fail(12, "guest process");
        } else if (libusb_release_interface(handle, 0) != 0) {
            result = fail(13, "release of the control interface");
        } else if (run_self("control", serial) != 0) {
            result = fail(14, "control process");
        }
    } else if (mode == "guest") {
        if (libusb_claim_interface(handle, 0) != LIBUSB_ERROR_BUSY) {
            result = fail(20, "the control interface is not busy");
        } else if (libusb_claim_interface(handle, 2) != 0) {
            result = fail(21, "claim of the stream interface");
        }
    } else if (mode == "control") {
        if (libusb_claim_interface(handle, 0) != 0) {
            result = fail(30, "claim of the control interface");
        } else if (gencp.read_string(usb_camera::u3v::abrm::serial_number) != serial) {
            result = fail(31, "GenCP read of the serial number");
        }
    } else {
        result = fail(4, "unknown mode");
    }
    libusb_close(handle);
    libusb_unref_device(device);
    libusb_exit(context);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: u3v_emulator_probe owner|guest|control SERIAL\n");
        return 64;
    }
    return probe(argv[1], argv[2]);
}
