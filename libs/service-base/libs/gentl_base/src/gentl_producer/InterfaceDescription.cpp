// The interface module's features: its own record, the device list seen
// through DeviceSelector (with the hand-built DeviceVersion and DeviceUserID),
// the node chain of the device-list-changed event, and for GigE Vision
// interfaces the subnet, gateway and device address features.
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/InterfaceImpl.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace GenTL::Producer {
namespace {

using Util::GenApiInterfaceBuilder;

// Reachable in normal use: the selector stores whatever index it is given, and a shorter device
// list can leave an old index past the end.
Error device_selector_past_end()
{
    return {GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices"};
}

// Maps the transport layer's short type to the entry name of the InterfaceType enumeration. Other
// types pass through as a view of the caller's text, so that text must outlive the result.
std::string_view interface_type_entry(std::string_view tl_type)
{
    if (tl_type == "U3V")
        return "USB3Vision";
    if (tl_type == "GEV")
        return "GigEVision";
    return tl_type;
}

// The value is fetched through GetInfo on each read, so the feature and the C query give the same
// answer. The callback holds a reference to the interface, which must outlive the callback.
void addInfoString(InterfaceImpl& iface, GenApiInterfaceBuilder& builder, std::string_view name,
                   INTERFACE_INFO_CMD command, uint64_t max_length)
{
    builder.add_string_feature(name, max_length, [&iface, command](char* buffer, size_t size) {
        INFO_DATATYPE type = 0;
        // GetInfo takes the capacity in and gives the needed size out through this one variable,
        // so it must start as the buffer's size. The size that comes back is not used.
        size_t written = size;
        return iface.GetInfo(command, &type, buffer, &written);
    });
}

/// A selector over `items`: index register (the variable, guarded by
/// `mutex`), maximum, availability and the Integer node. Returns the name of
/// the availability register, which the selected-item features use.
template <typename T>
std::string add_selector(GenApiInterfaceBuilder& builder, std::string_view name, std::mutex& mutex,
                         const std::vector<T>& items, uint32_t& index, const std::string& invalidator,
                         std::optional<uint64_t> event_id)
{
    // The callbacks below capture the mutex, the list and the index by reference, so all three
    // must outlive the register map. Replacing the contents of the list is fine, as
    // UpdateDeviceList does by moving a new vector into the same object under the same mutex.
    const std::string selector(name);
    auto& max_register = builder.add_read_write_uint32(
        selector + "MaxRegister",
        [&mutex, &items](uint32_t& value) -> Error {
            std::lock_guard lock(mutex);
            // Three items give a maximum of 2. The empty case is handled apart because size() - 1
            // would wrap round and be cast to 4294967295; an empty list then differs from a list
            // of one only through the availability register.
            value = items.empty() ? 0 : static_cast<uint32_t>(items.size() - 1);
            return {};
        },
        {});
    auto& available_register = builder.add_read_write_bool(
        selector + "AvailableRegister",
        [&mutex, &items](bool& value) -> Error {
            std::lock_guard lock(mutex);
            value = !items.empty();
            return {};
        },
        {});
    // Any value is stored, also past the last item: the features that read
    // the selected item fail until it is set again.
    auto& index_register = builder.add_read_write_uint32(
        selector + "Register",
        [&mutex, &index](uint32_t& value) -> Error {
            std::lock_guard lock(mutex);
            value = index;
            return {};
        },
        [&mutex, &index](uint32_t value) -> Error {
            std::lock_guard lock(mutex);
            index = value;
            return {};
        });
    // The index can be rejected by nobody here, so clients must see the stored value itself: the
    // node is read from the register each time instead of from a cache.
    index_register.Cachable = GenICam::CachingMode_t::NoCache;
    const std::string max_name = max_register.Name;
    const std::string available_name = available_register.Name;
    const std::string index_name = index_register.Name;
    // Running the invalidator command can change the list, so cached values of these registers
    // have to be dropped after it. Selectors over lists without such a command pass an empty name.
    if (!invalidator.empty()) {
        for (auto* node : {&max_register, &available_register, &index_register})
            node->pInvalidator.push_back({invalidator});
    }
    // The maximum and the availability depend on the list, so they are tied to the event that
    // reports its change. The index register is left out, since a list change does not alter the
    // stored index.
    if (event_id) {
        max_register.EventID = event_id;
        available_register.EventID = event_id;
    }
    // The Integer holds no value of its own: it links by name to the index and maximum registers,
    // so those names must match the registers added above. Only the minimum is a fixed 0.
    auto& integer = builder.get_or_add_node<genicam_gen::Integer>(selector);
    integer.Value = decltype(integer.Value)::from_link(index_name);
    integer.Min = decltype(integer.Min)::from_value(0);
    integer.Max = decltype(integer.Max)::from_link(max_name);
    integer.pIsAvailable.name = available_name;
    if (event_id)
        integer.EventID = event_id;
    return available_name;
}

/// A getter of the selected item's value; past the end -1017 naming the feature.
template <typename Value, typename Item, typename Field>
std::function<Error(Value&)> build_item_query(std::mutex& mutex, const std::vector<Item>& items, uint32_t& index,
                                              std::string name, Field field)
{
    // The name and the field accessor are copied into the getter because it runs long after this
    // call returns; the mutex, list and index stay references so that it sees their current state.
    return [&mutex, &items, &index, name = std::move(name), field](Value& value) -> Error {
        std::lock_guard lock(mutex);
        // The check and the access share one lock, so the list cannot shrink in between. With two
        // subnets and an index of 2, the mask feature answers "GevInterfaceSubnetMask (2) >= num
        // items (2)".
        if (index >= items.size())
            return {GC_ERR_INVALID_INDEX, fmt::format("{} ({}) >= num items ({})", name, index, items.size())};
        value = static_cast<Value>(field(items[index]));
        return {};
    };
}

} // namespace

// Returns a copy of the id, since the record it came from may be replaced by UpdateDeviceList as
// soon as the lock is released.
Expected<std::string> InterfaceImpl::selected_device_id()
{
    std::lock_guard lock(mutex_);
    if (device_selector_ >= devices_.size())
        return std::unexpected(device_selector_past_end());
    return devices_[device_selector_].id;
}

// The reader looks up the selection on each read, not when it is built, so one registered callback
// serves whichever device is selected at the time. It captures this and must not outlive the
// interface.
Util::ReadWriteString::Reader InterfaceImpl::build_device_string_query(DEVICE_INFO_CMD command)
{
    return [this, command](char* buffer, size_t size) -> Error {
        // The id is copied out first: GetDeviceInfo takes the interface's lock itself.
        Expected<std::string> id = selected_device_id();
        if (!id)
            return std::move(id.error());
        INFO_DATATYPE type = 0;
        size_t written = size;
        // The list may be replaced between the two locks. The lookup is then by id, so a reordered
        // list still gives the intended device, and a device that has gone gives an unknown-id
        // error instead of another device's data.
        return GetDeviceInfo(id->c_str(), command, &type, buffer, &written);
    };
}

// Order matters here: the update command comes first because its register name is the device
// selector's invalidator, and the selector comes before the device features because they need the
// name of its availability register.
void InterfaceImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    addInfoString(*this, builder, "InterfaceID", INTERFACE_INFO_ID, 256);
    addInfoString(*this, builder, "InterfaceDisplayName", INTERFACE_INFO_DISPLAYNAME, 256);
    builder.set_enumeration_constant("InterfaceType", interface_type_entry(info_.tl_type));
    builder.add_integer_constant("InterfaceTLVersionMajor", 1);
    builder.add_integer_constant("InterfaceTLVersionMinor", 5);
    const std::string update_register =
        builder.add_command_feature("DeviceUpdateList", [this] { return UpdateDeviceList(nullptr, 1000); }).Name;

    // The event's two data bytes are the register's only source: no map entry.
    genicam_gen::Port event_port;
    event_port.Name = "EventDeviceListChangedPort";
    event_port.EventID = device_list_changed_event_id;
    builder.document().add(std::move(event_port));
    genicam_gen::IntReg event_register;
    event_register.Name = "EventDeviceListChangedRegister";
    // Must match the two data bytes that fire_device_list_changed pushes with the same event id.
    event_register.Length = decltype(event_register.Length)::from_value(2);
    event_register.AccessMode = GenICam::Access_t::RO;
    event_register.pPort.name = "EventDeviceListChangedPort";
    builder.document().add(std::move(event_register));
    auto& event_value = builder.get_or_add_node<genicam_gen::Integer>("EventDeviceListChanged");
    event_value.Value = decltype(event_value.Value)::from_link("EventDeviceListChangedRegister");

    // The selector works on devices_ itself under mutex_, the lock that UpdateDeviceList takes to
    // replace the list. The returned name makes the per-device features below unavailable while
    // the list is empty.
    const std::string available = add_selector(builder, "DeviceSelector", mutex_, devices_, device_selector_,
                                               update_register, device_list_changed_event_id);
    struct string_feature {
        const char* name;
        DEVICE_INFO_CMD command;
    };
    for (const string_feature& feature :
         {string_feature{"DeviceID", DEVICE_INFO_ID}, string_feature{"DeviceVendorName", DEVICE_INFO_VENDOR},
          string_feature{"DeviceModelName", DEVICE_INFO_MODEL},
          string_feature{"DeviceSerialNumber", DEVICE_INFO_SERIAL_NUMBER}})
        builder.add_string_feature(feature.name, 256, build_device_string_query(feature.command)).pIsAvailable.name =
            available;
    add_device_version(builder, available);
    add_device_user_id(builder);

    // The status goes through GetDeviceInfo and not straight from the list record, because a
    // device opened through this interface answers for itself. mutex_ must not be held during that
    // call, which locks it again.
    builder
        .add_enumeration_feature_uint32("DeviceAccessStatus",
                                        [this](uint32_t& value) -> Error {
                                            Expected<std::string> id = selected_device_id();
                                            if (!id)
                                                return std::move(id.error());
                                            int32_t status = 0;
                                            INFO_DATATYPE type = 0;
                                            size_t size = sizeof status;
                                            Error result = GetDeviceInfo(id->c_str(), DEVICE_INFO_ACCESS_STATUS,
                                                                         &type, &status, &size);
                                            // The status is passed on only after a successful
                                            // query; otherwise the initial 0 would be read as a
                                            // real answer.
                                            if (result.failed())
                                                return result;
                                            value = static_cast<uint32_t>(status);
                                            return {};
                                        })
        .pIsAvailable.name = available;
    // Builds one getter per version field from a pointer to member. The number is read straight
    // from the selected record under the lock, so no id has to be copied and looked up again.
    auto tl_version = [this](int32_t DeviceInfo::*field) {
        return [this, field](uint32_t& value) -> Error {
            std::lock_guard lock(mutex_);
            if (device_selector_ >= devices_.size())
                return device_selector_past_end();
            value = static_cast<uint32_t>(devices_[device_selector_].*field);
            return {};
        };
    };
    builder.add_integer_feature_uint32("DeviceTLVersionMajor", tl_version(&DeviceInfo::tl_version_major))
        .pIsAvailable.name = available;
    builder.add_integer_feature_uint32("DeviceTLVersionMinor", tl_version(&DeviceInfo::tl_version_minor))
        .pIsAvailable.name = available;

    // The GigE features read subnets, gateways and GEV addresses, so other transport layers do not
    // get these nodes at all.
    if (info_.tl_type == "GEV")
        add_gige_block(builder, available);
}

// Call this after the device selector has been added: the node is built by hand, so its link to
// the selector has to be made here as well.
void InterfaceImpl::add_device_version(Util::GenApiInterfaceBuilder& builder, const std::string& available)
{
    // The version text is read from the selected record under the lock. The empty last argument
    // supplies no write callback, in line with the read-only access imposed on the node below.
    builder.add_string_func(
        "DeviceVersion_Register", 64,
        [this](std::string& value) -> Error {
            std::lock_guard lock(mutex_);
            if (device_selector_ >= devices_.size())
                return {GC_ERR_INVALID_INDEX, std::string{}};
            value = devices_[device_selector_].version;
            return {};
        },
        {});
    genicam_gen::String version;
    version.Name = "DeviceVersion";
    version.ToolTip = "Version of the remote Device.";
    version.Description = "Version of the remote Device.";
    version.DisplayName = "Device Version";
    version.Visibility = GenICam::Visibility_t::Expert;
    version.ImposedAccessMode = GenICam::Access_t::RO;
    version.pIsAvailable.name = available;
    version.Value = decltype(version.Value)::from_link("DeviceVersion_Register");
    const auto& added = builder.document().add(std::move(version));
    builder.add_to_category(added, "DeviceEnumeration", true);
    // Lists DeviceVersion among the features that DeviceSelector selects. If the selector node is
    // not in the document yet, the link is silently left out.
    if (auto* selector = builder.document().find<genicam_gen::Integer>("DeviceSelector"))
        selector->pSelected.push_back({"DeviceVersion"});
}

// Takes no availability name from the caller, because a listed device may still have no
// user-defined name; the feature needs a narrower condition than the other device strings.
void InterfaceImpl::add_device_user_id(Util::GenApiInterfaceBuilder& builder)
{
    auto& user_id = builder.get_or_add_node<genicam_gen::String>("DeviceUserID");
    builder.add_read_string("DeviceUserIDRegister", 128, build_device_string_query(DEVICE_INFO_USER_DEFINED_NAME));
    user_id.Value = decltype(user_id.Value)::from_link("DeviceUserIDRegister");
    builder.add_read_write_bool(
        "DeviceUserID_AvailableRegister",
        [this](bool& value) -> Error {
            std::lock_guard lock(mutex_);
            // The bounds check must come first, as it guards the indexing after it. With one
            // device and a selector of 1 the result is false and the record is never touched.
            value = device_selector_ < devices_.size() && devices_[device_selector_].user_defined_name.has_value();
            return {};
        },
        {});
    user_id.pIsAvailable.name = "DeviceUserID_AvailableRegister";
}

// Subnets and gateways have selectors of their own, while the device addresses at the end follow
// DeviceSelector and so use the availability name passed in.
void InterfaceImpl::add_gige_block(Util::GenApiInterfaceBuilder& builder, const std::string& device_available)
{
    // Taken once from info_ when the map is built, unlike the callback-backed features below,
    // which look up their value on each read.
    builder.add_integer_constant("GevInterfaceMACAddress", info_.mac_address).Representation =
        GenICam::IntRepresentation_t::MACAddress;

    // No invalidator and no event id are given, so neither the device update command nor the
    // device-list event is tied to this selector.
    const std::string subnet_available = add_selector(builder, "GevInterfaceSubnetSelector", mutex_, info_.subnets,
                                                      subnet_selector_, std::string{}, std::nullopt);
    builder
        .add_integer_feature_ipv4("GevInterfaceSubnetIPAddress",
                                  build_item_query<uint32_t>(mutex_, info_.subnets, subnet_selector_,
                                                             "GevInterfaceSubnetIPAddress",
                                                             [](const GEVSubnet& item) { return item.ip_address; }))
        .pIsAvailable.name = subnet_available;
    builder
        .add_integer_feature_ipv4("GevInterfaceSubnetMask",
                                  build_item_query<uint32_t>(mutex_, info_.subnets, subnet_selector_,
                                                             "GevInterfaceSubnetMask",
                                                             [](const GEVSubnet& item) { return item.subnet_mask; }))
        .pIsAvailable.name = subnet_available;

    // The gateway index is separate from the subnet index: selecting subnet 1 does not select
    // gateway 1, and the two lists may differ in length.
    const std::string gateway_available = add_selector(builder, "GevInterfaceGatewaySelector", mutex_,
                                                       info_.gateways, gateway_selector_, std::string{}, std::nullopt);
    builder
        .add_integer_feature_ipv4("GevInterfaceGateway",
                                  build_item_query<uint32_t>(mutex_, info_.gateways, gateway_selector_,
                                                             "GevInterfaceGateway",
                                                             [](uint32_t item) { return item; }))
        .pIsAvailable.name = gateway_available;

    struct device_address {
        const char* name;
        uint32_t GevDeviceAddress::*field;
    };
    // The three addresses differ only in name and field, so the table pairs them; a wrong pairing
    // would compile, since the fields share one type.
    for (const device_address& feature : {device_address{"GevDeviceIPAddress", &GevDeviceAddress::ip_address},
                                          device_address{"GevDeviceSubnetMask", &GevDeviceAddress::subnet_mask},
                                          device_address{"GevDeviceGateway", &GevDeviceAddress::gateway}}) {
        builder
            .add_integer_feature_ipv4(feature.name,
                                      build_item_query<uint32_t>(mutex_, devices_, device_selector_, feature.name,
                                                                 [field = feature.field](const DeviceInfo& item) {
                                                                     return item.gev.*field;
                                                                 }))
            .pIsAvailable.name = device_available;
    }
    builder
        .add_integer_feature_mac("GevDeviceMACAddress",
                                 build_item_query<int64_t>(mutex_, devices_, device_selector_, "GevDeviceMACAddress",
                                                           [](const DeviceInfo& item) { return item.gev.mac_address; }))
        .pIsAvailable.name = device_available;
}

} // namespace GenTL::Producer
