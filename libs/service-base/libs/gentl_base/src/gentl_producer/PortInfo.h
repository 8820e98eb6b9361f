// The identity of a port as PORT_INFO queries answer it, and the URL records
// of its list (shared with the remote device port, which fills them from the
// service).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace GenTL::Producer {

/// PORT_INFO_MODULE: the kind of module a port belongs to.
enum class PortModule : uint8_t {
    TLSystem = 0,
    TLInterface = 1,
    TLDevice = 2,
    TLDataStream = 3,
    TLBuffer = 4,
    Device = 5,
};

/// "TLSystem" … "Device"; a value above 5 answers "TLSystem".
const char* port_module_text(PortModule module) noexcept;

struct PortInfo {
    std::string vendor;
    std::string model;
    std::string tl_type;
    std::string version;
    std::string port_name;
    PortModule module = PortModule::TLSystem;
};

struct URLInfo {
    std::string url;
    int32_t schema_version_major = 1;
    int32_t schema_version_minor = 1;
    int32_t file_version_major = 1;
    int32_t file_version_minor = 0;
    int32_t file_version_subminor = 0;
    /// URL_SCHEME_IDS: 0 local, 1 http, 2 file.
    std::optional<int32_t> scheme;
    std::optional<std::array<uint8_t, 20>> sha1_hash;
    std::optional<uint64_t> register_address;
    std::optional<uint64_t> file_size;
    std::optional<std::string> file_name;

    /// A plain URL text: schema 1.1, file version 1.0.0, no optional field.
    static URLInfo from_url(std::string text)
    {
        URLInfo info;
        info.url = std::move(text);
        return info;
    }
};

} // namespace GenTL::Producer
