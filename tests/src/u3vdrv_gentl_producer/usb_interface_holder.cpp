// A program that uses a camera through libusb directly, outside the service:
// it opens the device at the bus number and address given, claims the
// interface given, prints "holding the interface" and keeps the claim until it is killed.
// When it cannot, it prints "not claimed: " and the step that failed, and
// exits 1. Started as a program of its own, not forked from a test: a child
// forked from a test process inherits every lock that another thread held at
// that moment (the emulated camera's, which its ioctl thread takes for each
// request; the umockdev preload's, which every path call takes; libusb's,
// glib's) and hangs at its first use of one.
// Usage: usb_interface_holder <bus number> <device address> <interface>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace {

// A decimal argument from 0 to `most`, or -1.
int small_number(std::string_view text, int most)
{
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
        return -1;
    return value;
}

int fail(const char* step, int code)
{
    std::printf("not claimed: %s: %s\n", step, libusb_error_name(code));
    std::fflush(stdout);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int bus = argc == 4 ? small_number(argv[1], 255) : -1;
    const int address = argc == 4 ? small_number(argv[2], 255) : -1;
    const int interface = argc == 4 ? small_number(argv[3], 255) : -1;
    if (bus < 0 || address < 0 || interface < 0) {
        std::fprintf(stderr, "usage: usb_interface_holder <bus number> <device address> <interface>\n");
        return 2;
    }
    libusb_context* context = nullptr;
    if (const int error = libusb_init(&context); error != 0)
        return fail("libusb_init", error);
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0)
        return fail("libusb_get_device_list", static_cast<int>(count));
    libusb_device* device = nullptr;
    for (ssize_t i = 0; i < count && device == nullptr; ++i)
        if (libusb_get_bus_number(devices[i]) == bus && libusb_get_device_address(devices[i]) == address)
            device = devices[i];
    if (device == nullptr)
        return fail("no such device", LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* handle = nullptr;
    if (const int error = libusb_open(device, &handle); error != 0)
        return fail("libusb_open", error);
    if (const int error = libusb_claim_interface(handle, interface); error != 0)
        return fail("libusb_claim_interface", error);
    std::printf("holding the interface\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
