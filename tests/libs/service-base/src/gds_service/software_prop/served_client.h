// A client's view of a device held in memory: the served document as text and
// parsed, bound to a port that takes the host's client path, with lookups of
// nodes, elements and register addresses.
#pragma once

#include "colour_camera.h"
#include "gds_helper/log_capture.h"

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace software_prop_test {

struct served_client {
    std::string text;
    pugi::xml_document xml;
    std::unique_ptr<GenICam::IGenICamDoc> document;
    std::unique_ptr<client_port> port;
    std::string log;

    template <class T>
    T& node(std::string_view name)
    {
        auto* found = dynamic_cast<T*>(document->find_node(name));
        if (found == nullptr)
            throw std::runtime_error("missing node " + std::string(name));
        return *found;
    }
    /// The served element of that Name (empty when there is none).
    pugi::xml_node element(std::string_view name) const
    {
        for (auto child : xml.document_element().children())
            if (std::string_view(child.attribute("Name").value()) == name)
                return child;
        return {};
    }
    std::uint64_t address(std::string_view name) const
    {
        return std::stoull(element(name).child("Address").text().get(), nullptr, 0);
    }
};

/// The client of the device's document `index` in its URL list.
inline served_client open_served_client(gds_service::device_with_software_props_base& device,
                                        std::size_t index = 0)
{
    served_client view;
    auto list = device.get_url_info_list();
    if (!list || list->size() <= index)
        return view;
    const auto& url = (*list)[index];
    auto served = device.read_mem(url.register_address, url.file_size, 0, 0);
    if (!served)
        return view;
    view.text.assign(reinterpret_cast<const char*>(served->data()), served->size());
    view.xml.load_string(view.text.c_str());
    log_capture capture;
    view.document = GenICam::create_genicam_doc(view.text, 0);
    view.log = capture.text();
    if (view.document) {
        view.port = std::make_unique<client_port>(device);
        auto* port = dynamic_cast<GenICam::IPort*>(view.document->find_node("Device", GenICam::interface_kind::IPort));
        if (port == nullptr || port->bind(view.port.get(), 0))
            view.document.reset();
    }
    return view;
}

} // namespace software_prop_test
