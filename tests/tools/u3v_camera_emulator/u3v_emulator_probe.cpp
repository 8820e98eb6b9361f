// A client program for the runner's tests, using plain libusb only. Run by
// u3v_camera_emulator, it shows two processes sharing one emulated camera:
//   probe owner SERIAL  - claims the control interface, reads the camera over
//                         GenCP, then starts "guest" (which must find the
//                         interface busy) and, after releasing it, "control"
//                         (which must be able to use it);
//   probe guest SERIAL  - the control interface is busy, the stream one is free;
//   probe control SERIAL - claims the control interface and reads the serial
//                         number through GenCP;
//   probe description SERIAL FILE - reads every file the manifest lists with
//                         exact-length reads and finds FILE's text in each
//                         (unzipped where the manifest says zip);
//   probe strict SERIAL  - a READMEM of 3 bytes at an odd address is refused
//                         with bad alignment.
// Exit status 0 when everything held, otherwise the number of the failed step.
#include <libusb-1.0/libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "usb_camera/genicam_description.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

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

// Every file the manifest lists holds `expected` (zip files once unzipped).
int check_description(usb_camera::plain::gencp_client& gencp, const std::string& expected_path)
{
    namespace u3v = usb_camera::u3v;
    const auto expected_file = usb_camera::load_description_file(expected_path);
    const std::string expected = expected_file ? expected_file->xml : std::string{};
    const auto table = gencp.read_u64(u3v::abrm::manifest_table_address);
    const auto count = table ? gencp.read_u64(*table) : std::nullopt;
    if (expected.empty() || !count || *count == 0 || *count > 64) {
        return fail(40, "no expected text or no manifest");
    }
    for (uint64_t i = 0; i < *count; ++i) {
        const auto entry = gencp.read_block(*table + 8 + i * u3v::manifest_entry_size, u3v::manifest_entry_size);
        if (!entry) {
            return fail(41, "manifest entry");
        }
        const auto type = (usb_camera::wire::get<uint32_t>(*entry, 4) >> 10) & 0x3F;
        const auto file = gencp.read_block(usb_camera::wire::get<uint64_t>(*entry, 8),
                                           usb_camera::wire::get<uint64_t>(*entry, 16), 1012);
        if (!file) {
            return fail(42, "read of a description file");
        }
        std::string text(file->begin(), file->end());
        if (type == u3v::manifest_file_zip) {
            auto unzipped = usb_camera::unzip_description(*file);
            if (!unzipped) {
                return fail(43, "unzip of the zipped description");
            }
            text = std::move(unzipped->xml);
        }
        if (text != expected) {
            return fail(44, "the served description differs from the file");
        }
    }
    return 0;
}

int probe(const std::string& mode, const std::string& serial, const std::string& argument)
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
    } else if (mode == "description") {
        if (libusb_claim_interface(handle, 0) != 0) {
            result = fail(30, "claim of the control interface");
        } else {
            result = check_description(gencp, argument);
        }
    } else if (mode == "strict") {
        const auto answer = libusb_claim_interface(handle, 0) == 0
                                ? gencp.read(usb_camera::u3v::abrm::model_name + 1, 3)
                                : std::nullopt;
        if (!answer || answer->status != usb_camera::u3v::status::bad_alignment) {
            result = fail(50, "an unaligned read was not refused with bad alignment");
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
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: u3v_emulator_probe owner|guest|control|strict SERIAL\n"
                             "       u3v_emulator_probe description SERIAL FILE\n");
        return 64;
    }
    return probe(argv[1], argv[2], argc == 4 ? argv[3] : "");
}
