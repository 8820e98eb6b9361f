// Strings handed to and taken from GLib and umockdev: owned C strings, NULL-
// terminated string arrays and sysfs attribute values.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace usb_camera {

/// The text of a string GLib allocated, which is freed.
inline std::string take_string(gchar* text)
{
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

/// A NULL-terminated array pointing into `items`, which must outlive it.
inline std::vector<gchar*> c_strings(const std::vector<std::string>& items)
{
    std::vector<gchar*> out;
    for (const std::string& item : items) {
        out.push_back(const_cast<gchar*>(item.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

/// Name/value pairs of sysfs attributes with each value ending in a newline,
/// as the kernel writes them.
inline std::vector<std::string> sysfs_attribute_lines(std::vector<std::string> attributes)
{
    for (size_t i = 1; i < attributes.size(); i += 2) {
        attributes[i] += '\n';
    }
    return attributes;
}

} // namespace usb_camera
