// The transport-layer module's features: the producer's own description, the
// GenTL versions, the interface list seen through InterfaceSelector, the
// GigE Vision interface addresses (GigE transports only) and the node chain
// that carries the interface-list-changed event.
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/RegisterEntries.h"
#include "gentl_producer/SystemImpl.h"
#include "gentl_producer/TransportLayerQuery.h"

#include <string_view>

namespace GenTL::Producer {
namespace {

using Util::GenApiInterfaceBuilder;

// Declares the transport-layer module's features and ties each to live data, a constant or an
// event. Producer description values go through query_tl_info, while interface features look up
// the entry at interface_selector_ in the current list, under the interface-list mutex, each time
// they are read. The selector's upper limit is itself a register computed from that list, so it
// follows list updates without rebuilding the description. The last nodes form a chain from event
// port to register to value, fed by the data of the interface-list-changed event. The getters
// capture the system or its info by reference or pointer, so they must not outlive it.
void addInfoString(const TransportLayerInfo& info, GenApiInterfaceBuilder& builder, std::string_view name,
                   TL_INFO_CMD command, uint64_t max_length)
{
    builder.add_string_feature(name, max_length, [&info, command](char* buffer, size_t size) {
        INFO_DATATYPE type = 0;
        // Starts as the buffer's capacity; the resulting length is not passed back to the builder.
        size_t written = size;
        return query_tl_info(info, command, &type, buffer, &written);
    });
}

void addInfoUInt32(const TransportLayerInfo& info, GenApiInterfaceBuilder& builder, std::string_view name,
                   TL_INFO_CMD command)
{
    builder.add_integer_feature_uint32(name, [&info, command](uint32_t& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return query_tl_info(info, command, &type, &value, &size);
    });
}

std::string_view tl_type_entry(std::string_view tl_type)
{
    // Turns the short transport type into the name of the TLType enumeration entry, so "GEV"
    // selects "GigEVision". Other types pass through unchanged and must already be entry names.
    if (tl_type == "GEV")
        return "GigEVision";
    if (tl_type == "U3V")
        return "USB3Vision";
    return tl_type;
}

Error unexpected_selector()
{
    return {GC_ERR_INVALID_INDEX, "Unexpected interface selector"};
}

} // namespace

// The member pointer picks the field, so one getter body serves the MAC and IP features; T follows
// from the field's type.
template <typename T>
std::function<Error(T&)> SystemImpl::build_query_if_info_value(T InterfaceInfo::*field)
{
    return [this, field](T& value) -> Error {
        // Held from the bounds check to the copy, so a list update cannot replace the entry in
        // between.
        std::lock_guard lock(interface_list_mutex_);
        const uint32_t selected = Util::load_register_variable(interface_selector_);
        // The selector is not adjusted when the list shrinks: with two interfaces left, a selector
        // still at 2 ends here.
        if (selected >= interfaces_.size())
            return unexpected_selector();
        value = interfaces_[selected].*field;
        return {};
    };
}

void SystemImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    // The getters outlive no system: the register map that holds them is the system's own.
    addInfoString(info_, builder, "TLID", TL_INFO_ID, 4128);
    addInfoString(info_, builder, "TLVendorName", TL_INFO_VENDOR, 256);
    addInfoString(info_, builder, "TLModelName", TL_INFO_MODEL, 256);
    addInfoString(info_, builder, "TLVersion", TL_INFO_VERSION, 256);
    addInfoString(info_, builder, "TLFileName", TL_INFO_NAME, 256);
    addInfoString(info_, builder, "TLDisplayName", TL_INFO_DISPLAYNAME, 256);
    addInfoString(info_, builder, "TLPath", TL_INFO_PATHNAME, 4096);
    builder.set_enumeration_constant("TLType", tl_type_entry(info_.tl_type));
    addInfoUInt32(info_, builder, "GenTLVersionMajor", TL_INFO_GENTL_VER_MAJOR);
    addInfoUInt32(info_, builder, "GenTLVersionMinor", TL_INFO_GENTL_VER_MINOR);
    builder.add_integer_constant("GenTLSFNCVersionMajor", 1);
    builder.add_integer_constant("GenTLSFNCVersionMinor", 2);
    // A null changed flag is allowed, and the enumeration gets 1000 ms. The result becomes the
    // command's result.
    builder.add_command_feature("InterfaceUpdateList", [this] { return UpdateInterfaceList(nullptr, 1000); });

    builder.add_string_feature("InterfaceID", 256, [this](char* buffer, size_t size) {
        size_t written = size;
        // No lock is taken here because GetInterfaceID locks the list mutex itself, and that mutex
        // is not recursive.
        return GetInterfaceID(Util::load_register_variable(interface_selector_), buffer, &written);
    });
    builder.add_string_feature("InterfaceDisplayName", 256, [this](char* buffer, size_t size) -> Error {
        // Reads interfaces_ directly, so unlike the InterfaceID getter it has to take the lock
        // itself.
        std::lock_guard lock(interface_list_mutex_);
        const uint32_t selected = Util::load_register_variable(interface_selector_);
        if (selected >= interfaces_.size())
            return unexpected_selector();
        size_t written = size;
        return Util::copy_info_string_untyped(buffer, &written, interfaces_[selected].display_name);
    });

    auto& selector = builder.get_or_add_node<genicam_gen::Integer>("InterfaceSelector");
    // The selector's value lives in this register; the Integer node links to it by name, so both
    // strings must stay the same.
    builder.add_value_ref_uint32("InterfaceSelectorRegister", interface_selector_, {});
    selector.Value = decltype(selector.Value)::from_link("InterfaceSelectorRegister");
    selector.Min = decltype(selector.Min)::from_value(0);
    builder.add_read_write_uint32(
        "InterfaceSelectorMaxRegister",
        [this](uint32_t& value) -> Error {
            std::lock_guard lock(interface_list_mutex_);
            // Three interfaces give a maximum of 2. The empty case is split off because size() - 1
            // would wrap to a huge number; the selector may then still be 0, but the getters
            // answer with an index error.
            value = interfaces_.empty() ? 0 : static_cast<uint32_t>(interfaces_.size() - 1);
            return {};
        },
        {});
    selector.Max = decltype(selector.Max)::from_link("InterfaceSelectorMaxRegister");
    // Same id as the event port below, which ties the selector to the interface-list-changed
    // event.
    selector.EventID = interface_list_changed_event_id;

    // Decided once, when the description is built: other transports do not have these nodes at
    // all.
    if (info_.tl_type == "GEV") {
        builder.add_integer_feature_mac("GevInterfaceMACAddress",
                                        build_query_if_info_value(&InterfaceInfo::mac_address));
        builder.add_integer_feature_ipv4("GevInterfaceDefaultIPAddress",
                                         build_query_if_info_value(&InterfaceInfo::default_ip_address));
        builder.add_integer_feature_ipv4("GevInterfaceDefaultSubnetMask",
                                         build_query_if_info_value(&InterfaceInfo::default_subnet_mask));
        builder.add_integer_feature_ipv4("GevInterfaceDefaultGateway",
                                         build_query_if_info_value(&InterfaceInfo::default_gateway));
    }

    // The event's two data bytes are the register's only source: no map entry.
    genicam_gen::Port event_port;
    // The register below refers to the port by this name, and the event id must match the one
    // fire_interface_list_changed sends.
    event_port.Name = "EventInterfaceListChangedPort";
    event_port.EventID = interface_list_changed_event_id;
    builder.document().add(std::move(event_port));
    genicam_gen::IntReg event_register;
    event_register.Name = "EventInterfaceListChangedRegister";
    // Address 0 is an offset into the event's data, not a place in the module's register map.
    event_register.Address = {0};
    // Matches the two data bytes sent by fire_interface_list_changed; change both together.
    event_register.Length = decltype(event_register.Length)::from_value(2);
    event_register.AccessMode = GenICam::Access_t::RO;
    event_register.pPort.name = "EventInterfaceListChangedPort";
    builder.document().add(std::move(event_register));
    auto& event_value = builder.get_or_add_node<genicam_gen::Integer>("EventInterfaceListChanged");
    event_value.Value = decltype(event_value.Value)::from_link("EventInterfaceListChangedRegister");
}

} // namespace GenTL::Producer
