// Fuzz target over the USB descriptors a camera reports: its active
// configuration (interfaces, alternate settings, endpoints and the
// class-specific bytes holding the device info descriptor), as libusb hands
// it over, and a string descriptor reply.
//
// Input: the configuration in a compact form (counts stay within what each
// array holds, as libusb guarantees; every value in them is the input's),
// then the string reply. A crash, a sanitizer report, text that is not
// UTF-8 or a layout naming an endpoint its interface lacks is a finding.
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "libusb_wrapper/string_descriptor.h"
#include "u3v_device/u3v_usb_layout.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"
#include "fuzz_input.h"

namespace {

// The configuration's arrays, kept alive while the layout is searched.
struct configuration {
    libusb_config_descriptor config{};
    std::vector<libusb_interface> interfaces;
    std::deque<std::vector<libusb_interface_descriptor>> settings;
    std::deque<std::vector<libusb_endpoint_descriptor>> endpoints;
    std::deque<std::vector<std::uint8_t>> extras;
};

void read_configuration(orv_fuzz::fuzz_input& input, configuration& out)
{
    const int interface_count = input.take<std::uint8_t>() % 9;
    out.interfaces.resize(static_cast<std::size_t>(interface_count));
    for (auto& interface : out.interfaces) {
        const int setting_count = input.take<std::uint8_t>() % 3;
        auto& settings = out.settings.emplace_back(static_cast<std::size_t>(setting_count));
        for (auto& setting : settings) {
            setting.bInterfaceClass = input.take<std::uint8_t>();
            setting.bInterfaceSubClass = input.take<std::uint8_t>();
            setting.bInterfaceProtocol = input.take<std::uint8_t>();
            setting.bInterfaceNumber = input.take<std::uint8_t>();
            setting.bNumEndpoints = input.take<std::uint8_t>() % 5;
            auto& endpoints = out.endpoints.emplace_back(setting.bNumEndpoints);
            for (auto& endpoint : endpoints)
                endpoint.bEndpointAddress = input.take<std::uint8_t>();
            setting.endpoint = endpoints.empty() ? nullptr : endpoints.data();
            const auto extra = input.bytes(input.take<std::uint8_t>() % 48);
            auto& kept = out.extras.emplace_back(extra.begin(), extra.end());
            setting.extra = kept.empty() ? nullptr : kept.data();
            setting.extra_length = static_cast<int>(kept.size());
        }
        interface.altsetting = settings.empty() ? nullptr : settings.data();
        interface.num_altsetting = setting_count;
    }
    out.config.bNumInterfaces = static_cast<std::uint8_t>(interface_count);
    out.config.interface = out.interfaces.empty() ? nullptr : out.interfaces.data();
}

bool has_endpoint(const configuration& in, std::uint8_t interface_number, std::uint8_t address)
{
    for (const auto& interface : in.interfaces)
        for (int s = 0; s < interface.num_altsetting; ++s)
            if (interface.altsetting[s].bInterfaceNumber == interface_number)
                for (int e = 0; e < interface.altsetting[s].bNumEndpoints; ++e)
                    if (interface.altsetting[s].endpoint[e].bEndpointAddress == address)
                        return true;
    return false;
}

bool is_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<std::uint8_t>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    orv_fuzz::fuzz_input input(data, size);
    configuration config;
    read_configuration(input, config);
    if (const auto layout = u3vdrv::impl::u3v_usb_layout::find(config.config)) {
        if (!has_endpoint(config, layout->control_interface, layout->control_in_endpoint) ||
            !has_endpoint(config, layout->control_interface, layout->control_out_endpoint) ||
            !has_endpoint(config, layout->stream_interface, layout->stream_endpoint) ||
            (layout->has_event_interface && !has_endpoint(config, layout->event_interface, layout->event_endpoint)))
            std::abort();
    }
    const auto reply = input.rest().first(std::min<std::size_t>(input.rest().size(),
                                                                 libusb_wrapper::string_descriptor_request_length));
    if (const auto text = libusb_wrapper::decode_string_descriptor(reply); text && !is_utf8(*text))
        std::abort();
    return 0;
}
