// Manifest readers: package info, the plan for one product, and its ports.
#include "libtrel/firmware_update/package_manifest.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "libtrel/firmware_update/device_port_eeprom.h"
#include "libtrel/firmware_update/device_port_flash.h"
#include "libtrel/firmware_update/erase_block_clash.h"
#include "libtrel/firmware_update/device_port_i2c_machxo3.h"
#include "libtrel/firmware_update/package_archive.h"

namespace libtrel::firmware_update {

namespace {

// Turns the manifest member of a package map into package info or into an upload plan for one
// product. For a plan, the XML is parsed, the ports are built from it, the matching device type is
// looked up, and its groups are read with their bytes taken from the map. One byte budget runs
// through all groups of a plan. The ports must exist before the groups, which look them up by
// name. Inner readers return plain error text, which the outer ones wrap into an upload_status.
constexpr const char* manifest_name = "manifest.xml";
constexpr std::uint64_t control_space = 0x4C52544300000000;

template <typename T>
using result = std::expected<T, std::string>;

upload_status invalid(std::string text) { return {status_invalid_file, std::move(text)}; }

// Parses the manifest bytes; the error is the reader's status.
std::expected<pugi::xml_document*, upload_status> parse_manifest(const std::vector<std::uint8_t>& bytes,
                                                                 pugi::xml_document& doc) {
    // load_buffer works on its own copy of the bytes, so the document stays valid even if the
    // map's members are moved out later.
    const auto parsed = doc.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
        return std::unexpected(
            invalid(fmt::format("Failed to parse manifest.xml. Err: {}, @ {}", parsed.description(), parsed.offset)));
    }
    return &doc;
}

// The standard unsigned conversion in base 0 ("0x" hexadecimal, leading "0"
// octal); fails as it would, with the text "stoull".
result<std::uint64_t> to_ull(const char* text) {
    // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoull(text, &end, 0);
    // No digits leave end at text. A missing attribute arrives here as an empty string and so
    // fails too, rather than reading as 0.
    if (end == text || errno == ERANGE) {
        return std::unexpected(std::string{"stoull"});
    }
    return static_cast<std::uint64_t>(value);
}

// A missing or unreadable attribute is an error here, not 0. The largest value accepted is
// 0xFFFFFFFF; 0x100000000 is refused.
result<std::uint32_t> to_u32(const pugi::xml_node& config, const char* name) {
    const auto value = to_ull(config.attribute(name).as_string());
    if (!value) {
        return std::unexpected(value.error());
    }
    // Silently cutting a block size or unlock code to 32 bits would flash
    // with other values than the package states.
    if (*value > UINT32_MAX) {
        return std::unexpected(fmt::format("PortConfiguration {} does not fit in 32 bits", name));
    }
    return static_cast<std::uint32_t>(*value);
}

// Addresses below 4 GiB are taken as offsets into the control space: 0x1000 becomes
// 0x4C52544300001000. An address of 0x100000000 or more is taken as complete and stays as it is,
// so applying this twice changes nothing.
std::uint64_t in_control_space(std::uint64_t address) {
    return address < (std::uint64_t{1} << 32) ? address + control_space : address;
}

result<std::uint64_t> to_address(const pugi::xml_node& config, const char* name) {
    const auto value = to_ull(config.attribute(name).as_string());
    if (!value) {
        return std::unexpected(value.error());
    }
    return in_control_space(*value);
}

// The CRC registers are optional: a missing, unreadable or zero attribute gives the fallback
// instead of an error.
std::uint64_t crc_register(const pugi::xml_node& config, const char* name, std::uint64_t fallback) {
    const auto value = to_ull(config.attribute(name).as_string());
    return value && *value != 0 ? *value : fallback;
}

result<flash_port_configuration> read_flash_configuration(const pugi::xml_node& config) {
    flash_port_configuration registers;
    const auto base = to_address(config, "BaseAddress");
    const auto length = to_u32(config, "Length");
    const auto block_size = to_u32(config, "BlockSize");
    const auto unlock = to_address(config, "UnlockAddress");
    const auto unlock_code = to_u32(config, "UnlockCode");
    const auto erase = to_address(config, "EraseAddress");
    // All six values are read first, then the first failure in this order is returned. The
    // pointers refer to the local results, which outlive the loop.
    for (const auto* failure : {base ? nullptr : &base.error(), length ? nullptr : &length.error(),
                                block_size ? nullptr : &block_size.error(), unlock ? nullptr : &unlock.error(),
                                unlock_code ? nullptr : &unlock_code.error(), erase ? nullptr : &erase.error()}) {
        if (failure != nullptr) {
            return std::unexpected(*failure);
        }
    }
    // The block size divides every erase offset.
    if (*block_size == 0) {
        return std::unexpected(std::string{"Flash BlockSize must not be 0"});
    }
    registers.base_address = *base;
    registers.length = *length;
    registers.block_size = *block_size;
    registers.unlock_address = *unlock;
    registers.unlock_code = *unlock_code;
    registers.erase_address = *erase;
    // The fallbacks build on the already converted base: a BaseAddress of 0x1000 puts the start
    // register at 0x4C52544300801008.
    registers.crc32_start_address = crc_register(config, "Crc32StartAddress", *base + 0x800008);
    registers.crc32_length_address = crc_register(config, "Crc32LengthAddress", *base + 0x80000C);
    registers.crc32_result_address = crc_register(config, "Crc32ResultAddress", *base + 0x800010);
    return registers;
}

// Hands out member bytes for File uploads: copies, or, when the map may be
// consumed, moves a member out at its last use.
class member_source {
public:
    explicit member_source(const package_files& files) : files_(files) {}
    // The counts must cover each take() that will follow for a path. A count that is too low would
    // move the bytes out while a later upload still needs them; one that is too high just costs a
    // copy.
    member_source(package_files& files, std::map<std::string, std::size_t> uses)
        : files_(files), consumable_(&files), uses_(std::move(uses)) {}

    result<std::vector<std::uint8_t>> take(const std::string& path) {
        const auto found = files_.find(path);
        if (found == files_.end()) {
            return std::unexpected(fmt::format("Upload file '{}' is not in the package", path));
        }
        if (found->second.empty()) {
            return std::unexpected(fmt::format("Upload file '{}' in the package is empty", path));
        }
        // For a member used twice, the first take lowers the count to 1 and copies, the second
        // lowers it to 0 and moves. Without a consumable map the counts are not touched.
        if (consumable_ != nullptr && --uses_[path] == 0) {
            // The lookup is repeated through the mutable map because files_ yields const bytes,
            // and moving from those would copy. The entry itself stays in the map.
            return std::move(consumable_->find(path)->second);
        }
        return found->second;
    }

    // A missing member counts as 0 bytes, so the budget check passes and the take() that follows
    // reports the missing file by name.
    std::size_t size_of(const std::string& path) const {
        const auto found = files_.find(path);
        return found == files_.end() ? 0 : found->second.size();
    }

private:
    const package_files& files_;
    package_files* consumable_ = nullptr;
    std::map<std::string, std::size_t> uses_;
};

// Reads single Upload elements while keeping a running byte total. One reader must serve a whole
// plan, since a new one would start again with the full budget.
class plan_reader {
public:
    plan_reader(member_source& members, const package_limits& limits) : members_(members), limits_(limits) {}

    // The data source is chosen in the order File, String, U32, and the first attribute present
    // wins. Space is reserved before the bytes are copied or built.
    result<UploadItem> read_upload(const pugi::xml_node& upload) {
        UploadItem item;
        if (const auto file = upload.attribute("File")) {
            const std::string path = file.as_string();
            if (auto room = reserve(members_.size_of(path)); !room) {
                return std::unexpected(room.error());
            }
            auto data = members_.take(path);
            if (!data) {
                return std::unexpected(data.error());
            }
            item.data = std::move(*data);
        } else if (const auto text = upload.attribute("String")) {
            const std::string_view value = text.as_string();
            if (auto room = reserve(value.size()); !room) {
                return std::unexpected(room.error());
            }
            // The text goes in without a terminating zero; "abc" gives three bytes, and the
            // padding below adds a fourth.
            item.data.assign(value.begin(), value.end());
        } else if (const auto word = upload.attribute("U32")) {
            if (auto room = reserve(4); !room) {
                return std::unexpected(room.error());
            }
            const auto value = word.as_uint(0);
            // Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34
            // 12.
            item.data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        } else {
            return std::unexpected(std::string{"Did not find a valid data element in <Upload/> item"});
        }
        item.offset = upload.attribute("Offset").as_uint(0);
        if (const auto length = upload.attribute("Length")) {
            const std::size_t wanted = length.as_uint();
            // Length can extend an item but not cut it, so data that is too long is refused
            // instead of being written in part.
            if (wanted < item.data.size()) {
                return std::unexpected(std::string{"Upload data item is larger than the specified upload length"});
            }
            // The data itself is already reserved, so just the growth is added: 10 bytes with a
            // Length of 16 reserve 6 more.
            if (auto room = reserve(wanted - item.data.size()); !room) {
                return std::unexpected(room.error());
            }
            item.data.resize(wanted, 0);
        }
        // Rounds up to whole 32-bit words: 5 bytes become 8, while 8 stay 8.
        item.data.resize((item.data.size() + 3) / 4 * 4, 0);
        return item;
    }

private:
    // Keeps the plan within the package limits before anything is allocated
    // for it (a manifest can name one large member many times, or ask for a
    // huge Length).
    result<void> reserve(std::size_t bytes) {
        // Subtracting on the limit side avoids an overflow of planned_ + bytes, and planned_
        // cannot exceed the total, so the difference does not wrap. With 100 of 128 MiB planned, a
        // request for 30 MiB is refused because 28 are left.
        if (bytes > limits_.max_member_bytes || bytes > limits_.max_total_bytes - planned_) {
            return std::unexpected(
                fmt::format("The upload items exceed the package limit of {} bytes", limits_.max_total_bytes));
        }
        planned_ += bytes;
        return {};
    }

    member_source& members_;
    const package_limits& limits_;
    std::size_t planned_ = 0;
};

// A device type without a Description is passed over even when its ProductID matches. The id is
// compared as unsigned, so a negative product_id matches its 32-bit pattern.
std::optional<pugi::xml_node> find_device_type(const pugi::xml_document& doc, std::int32_t product_id) {
    for (const auto& type : doc.select_nodes("//FirmwarePackage/DeviceTypes/DeviceType")) {
        const auto node = type.node();
        if (node.attribute("ProductID").as_uint(0) == static_cast<std::uint32_t>(product_id) &&
            node.attribute("Description")) {
            return node;
        }
    }
    return std::nullopt;
}

// Must select the same elements as read_plan and count File wherever read_upload would use it,
// because member_source decides from these counts when a member can be moved out.
std::map<std::string, std::size_t> count_file_uses(const pugi::xml_node& device_type) {
    std::map<std::string, std::size_t> uses;
    for (const auto& group : device_type.select_nodes("UploadGroup")) {
        for (const auto& upload : group.node().select_nodes("Upload")) {
            if (const auto file = upload.node().attribute("File")) {
                ++uses[file.as_string()];
            }
        }
    }
    return uses;
}

// The first problem in a group or item drops the whole plan. Members already moved out of a
// consumable map by then are not put back.
result<product_firmware> read_plan(const pugi::xml_node& device_type, const device_port_map& ports,
                                   member_source& members, const package_limits& limits) {
    product_firmware plan;
    // Lives across all groups, so the total limit holds for the plan and not per group.
    plan_reader reader{members, limits};
    for (const auto& group_node : device_type.select_nodes("UploadGroup")) {
        const auto node = group_node.node();
        upload_group group;
        group.name = node.attribute("Name").as_string();
        group.version = node.attribute("Version").as_string();
        if (group.version.empty()) {
            return std::unexpected(std::string{"Upload group does not specify version"});
        }
        const auto port = ports.find(node.attribute("Destination").as_string());
        if (port == ports.end()) {
            return std::unexpected(std::string{"DevicePort not found"});
        }
        // Groups with the same Destination share one port object, which the plan keeps alive after
        // the port map is gone.
        group.port = port->second;
        for (const auto& upload : node.select_nodes("Upload")) {
            auto item = reader.read_upload(upload.node());
            if (!item) {
                return std::unexpected(item.error());
            }
            group.items.push_back(std::move(*item));
        }
        group.version_check_register = node.attribute("VersionCheckRegister").as_ullong(0);
        group.defines_device_type = node.attribute("DefinesDeviceType").as_bool(false);
        plan.groups.push_back(std::move(group));
    }
    return plan;
}

// Serves both overloads: the constness of Files decides whether member bytes are copied or moved.
template <typename Files>
std::expected<product_firmware, upload_status> read_for_product(Files&& files, std::int32_t product_id,
                                                                 const package_limits& limits) {
    pugi::xml_document doc;
    {
        const auto found = files.find(manifest_name);
        const std::vector<std::uint8_t> empty;
        // A missing manifest is parsed as an empty buffer and so ends in the ordinary parse error.
        if (auto parsed = parse_manifest(found == files.end() ? empty : found->second, doc); !parsed) {
            return std::unexpected(parsed.error());
        }
    }
    const auto version = doc.select_node("//FirmwarePackage/@FirmwareVersion").attribute();
    if (!version) {
        return std::unexpected(invalid("manifest.xml missing version info"));
    }
    const auto firmware_version = version.as_int(-1);
    // Refusing negative numbers here keeps the later cast to unsigned from turning -1 into
    // 4294967295.
    if (firmware_version < 0) {
        return std::unexpected(invalid("manifest.xml invalid version info"));
    }

    const auto failed = [](const std::string& text) {
        return std::unexpected(invalid(fmt::format("Failed to parse 'manifest.xml'. Error: {}", text)));
    };
    try {
        // Ports are built before the product is looked up, so a malformed port gives
        // status_invalid_file even for a product the package does not serve.
        const auto ports = create_device_port(doc.select_nodes("//FirmwarePackage/DevicePorts/DevicePort"));
        if (!ports) {
            return failed(ports.error());
        }
        const auto device_type = find_device_type(doc, product_id);
        if (!device_type) {
            // Kept apart from the malformed-package status, so a caller can tell a sound package
            // for other models from a broken one.
            return std::unexpected(upload_status{
                status_no_match, fmt::format("Failed to find firmware for product-id: {:X}", product_id)});
        }
        result<product_firmware> plan;
        // Decided at compile time, since the consuming constructor cannot bind to a const map.
        if constexpr (std::is_const_v<std::remove_reference_t<Files>>) {
            member_source members{files};
            plan = read_plan(*device_type, *ports, members, limits);
        } else {
            member_source members{files, count_file_uses(*device_type)};
            plan = read_plan(*device_type, *ports, members, limits);
        }
        if (!plan) {
            return failed(plan.error());
        }
        // Runs after all groups are read, so it sees each one with its port and its padded items.
        if (auto separate = check_erase_block_clashes(plan->groups); !separate) {
            return failed(separate.error());
        }
        plan->firmware_version = static_cast<std::uint32_t>(firmware_version);
        plan->product_id = static_cast<std::uint16_t>(product_id);
        plan->description = device_type->attribute("Description").as_string();
        // The move hands over the item buffers; returning the plain lvalue would copy all the
        // images.
        return std::move(*plan);
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("Unknown error.");
    }
}

} // namespace

// Unlike the lookup for one product, a single device type without a Description fails the whole
// read here, so the returned list leaves none out. A missing ProductID is listed as 0.
std::expected<usbfirmware_update::package_info, upload_status> read_package_info(const package_files& files) {
    try {
        const auto found = files.find(manifest_name);
        if (found == files.end() || found->second.empty()) {
            return std::unexpected(invalid("Failed to extract manifest.xml from archive."));
        }
        pugi::xml_document doc;
        if (auto parsed = parse_manifest(found->second, doc); !parsed) {
            return std::unexpected(parsed.error());
        }
        usbfirmware_update::package_info info;
        info.family = "trel";
        const auto version = doc.select_node("//FirmwarePackage/@FirmwareVersion").attribute();
        if (!version) {
            return std::unexpected(invalid("manifest.xml missing version info"));
        }
        info.firmware_version = version.as_uint(0);
        for (const auto& type : doc.select_nodes("//FirmwarePackage/DeviceTypes/DeviceType")) {
            const auto description = type.node().attribute("Description");
            if (!description) {
                return std::unexpected(invalid("Failed to parse '//FirmwarePackage/DeviceTypes/DeviceType'"));
            }
            info.device_types.push_back({type.node().attribute("ProductID").as_uint(0), description.as_string()});
        }
        return info;
    } catch (const std::exception& e) {
        return std::unexpected(invalid(fmt::format("Failed to parse 'manifest.xml'. Error: {}", e.what())));
    } catch (...) {
        return std::unexpected(invalid("Failed to parse 'manifest.xml'. Error: Unknown error."));
    }
}

std::expected<product_firmware, upload_status> read_package_for_product(const package_files& files,
                                                                        std::int32_t product_id,
                                                                        const package_limits& limits) {
    return read_for_product(files, product_id, limits);
}

// A named rvalue reference is an lvalue, so Files deduces to a non-const reference and the moving
// branch is used. The caller's map should be treated as used up even after a failure.
std::expected<product_firmware, upload_status> read_package_for_product(package_files&& files,
                                                                        std::int32_t product_id,
                                                                        const package_limits& limits) {
    return read_for_product(files, product_id, limits);
}

// One unknown Type or bad flash configuration fails the whole map, including when no group uses
// that port.
std::expected<device_port_map, std::string> create_device_port(const pugi::xpath_node_set& ports) {
    device_port_map map;
    for (const auto& port_node : ports) {
        const auto node = port_node.node();
        const std::string type = node.attribute("Type").as_string();
        std::string name = node.attribute("Name").as_string();
        std::shared_ptr<IDevicePort> port;
        if (type == "Flash") {
            // Without a PortConfiguration child the node is null, its attributes read as empty
            // text, and the number conversion fails.
            const auto registers = read_flash_configuration(node.select_node("PortConfiguration").node());
            if (!registers) {
                return std::unexpected(registers.error());
            }
            port = std::make_shared<DevicePortFlash>(name, *registers);
        } else if (type == "EEPROM") {
            port = std::make_shared<DevicePortEEPROM>(name);
        } else if (type == "I2CMachXO3") {
            port = std::make_shared<DevicePortI2CMachXO3>(name);
        } else {
            return std::unexpected(std::string{"Unexpected port_type"});
        }
        // emplace keeps an existing entry, so a later port of the same name is built, checked and
        // then dropped. The name is moved here, after the port constructors have used it.
        map.emplace(std::move(name), std::move(port));
    }
    return map;
}

} // namespace libtrel::firmware_update
