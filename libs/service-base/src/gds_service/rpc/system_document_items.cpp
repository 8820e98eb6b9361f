// The features of the system document: the service's log level and its two
// tracing switches, read and set live on the service's loggers, and the
// driver version with its source revision.
#include "gds_service/rpc/system_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_service/log_level_enum_entries.h"
#include "gds_service/rpc/guarded_register.h"
#include "genicam_gen/category.h"
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"

#include <spdlog/logger.h>

namespace gds_service::rpc {

namespace {

using GenICam::NameSpace_t;
using GenICam::Visibility_t;
using GenICam::YesNo_t;

// Adds the logging and version features to the system document and ties the logging ones to live
// loggers. Each logging feature gets an integer register whose getter and setter work on a
// logger's level, then a node that links to that register by name. The version features are fixed
// texts with no register. Categories then collect the features by name and are themselves listed
// under the root. The register callbacks capture at most a channel number and the privilege flag,
// never the system object.
constexpr int highest_level = gds_helper::log::level::off;

template <class Node>
void describe(Node& node, std::string name, std::string display_name, std::string text)
{
    node.Name = std::move(name);
    node.NameSpace = NameSpace_t::Custom;
    // Copied here and moved into Description on the next line; in the other order the tooltip
    // would take a moved-from string.
    node.ToolTip = text;
    node.Description = std::move(text);
    node.DisplayName = std::move(display_name);
    node.Visibility = Visibility_t::Guru;
}

// Adds the register node and returns its name, after the register map gave
// it its address and port. The service's settings are the machine owner's:
// the access table lets only a privileged client change them.
template <class T>
std::string add_function_register(genicam_gen::document_registry_generator& generator, std::string name,
                                  std::uint64_t length, bool privileged, genicam_gen::register_getter<T> getter,
                                  genicam_gen::register_setter<T> setter)
{
    genicam_gen::IntReg node;
    node.Name = std::move(name);
    // From here on only the stored node counts: node was moved from, and the address and port must
    // land on the one the generator keeps.
    genicam_gen::IntReg& stored = generator.add(std::move(node));
    genicam_gen::set_default_length(stored, length);
    // The privilege is copied into the callback, so the rights stay as they were when the document
    // was built.
    add_guarded_func_rw<T>(
        generator.register_map(), stored, document_name::system,
        [privileged] { return client_rights{access_mode::none, privileged}; }, std::move(getter), std::move(setter));
    return stored.Name;
}

int channel_level(int channel)
{
    const auto logger = gds_helper::log::get_logger(channel);
    // A channel without a logger reads as off, so the getters need no error case for it.
    return logger ? static_cast<int>(logger->level()) : highest_level;
}

void set_channel_level(int channel, int level)
{
    // Without a logger the call does nothing. The cast accepts any int, so the caller must have
    // checked the range.
    if (const auto logger = gds_helper::log::get_logger(channel))
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
}

// A tracing switch is on exactly while its logger traces.
void add_tracing_switch(genicam_gen::document_registry_generator& generator, int channel, const std::string& name,
                        std::string display_name, std::string text, bool privileged)
{
    // "ServiceLogIPCTracing" gets the register "ServiceLogIPCTracing_Register"; the returned name
    // is what the feature links to below.
    const std::string register_name = add_function_register<bool>(
        generator, name + "_Register", 1, privileged,
        [channel](bool& value) {
            // Only trace counts as on: a logger at debug or info reads as false.
            value = channel_level(channel) == gds_helper::log::level::trace;
            return std::error_code();
        },
        [channel](bool value) {
            // Switching off silences the logger instead of restoring an earlier level: one at info
            // that is switched on and then off ends at off.
            set_channel_level(channel, value ? gds_helper::log::level::trace : gds_helper::log::level::off);
            return std::error_code();
        });
    genicam_gen::Boolean feature;
    describe(feature, name, std::move(display_name), std::move(text));
    feature.Streamable = YesNo_t::Yes;
    // The node stores no value, only the link, so reading or setting the feature goes through the
    // callbacks above.
    feature.Value = genicam_gen::value_or_link<bool>::from_link(register_name);
    generator.add(feature);
}

void add_text(genicam_gen::document_registry_generator& generator, std::string name, std::string display_name,
              std::string text, std::string_view value)
{
    genicam_gen::String feature;
    describe(feature, std::move(name), std::move(display_name), std::move(text));
    feature.Value = genicam_gen::value_or_link<std::string>::from_value(std::string(value));
    // The text is a constant inside the document, so the feature is marked read-only.
    feature.ImposedAccessMode = GenICam::Access_t::RO;
    generator.add(feature);
}

genicam_gen::Category make_category(std::string name, std::string display_name, std::string text,
                                    std::initializer_list<const char*> features)
{
    genicam_gen::Category category;
    describe(category, std::move(name), std::move(display_name), std::move(text));
    // Features are listed by name only, so each string must match the Name of a node in the
    // document; renaming a feature means changing it here too.
    for (const char* feature : features)
        category.add_feature({feature});
    return category;
}

} // namespace

// Runs as part of build_system_document's callback. It needs the root category, which
// build_tl_document adds before the callback, and the privilege, which the constructor has set by
// then.
void system_base::genicam_add_base_items(genicam_gen::document_registry_generator& generator)
{
    namespace channel = gds_helper::log::channel;

    genicam_gen::Enumeration level;
    describe(level, "ServiceLogLevel", "Service Log Level", "The log level for the default logger in the service.");
    level.Streamable = YesNo_t::Yes;
    level.EnumEntries = make_log_level_enum_entries();
    const std::string level_register = add_function_register<std::uint32_t>(
        generator, "ServiceLogLevel_Register", 4, client_privileged(),
        [](std::uint32_t& value) {
            value = static_cast<std::uint32_t>(channel_level(channel::def));
            return std::error_code();
        },
        [](std::uint32_t value) {
            // The value comes from a client, so it is checked before the cast to the logger's
            // enum. Off itself is accepted; anything above it is refused and the level stays as it
            // was. Being unsigned, the value needs no lower check.
            if (value > highest_level)
                return std::make_error_code(std::errc::invalid_argument);
            set_channel_level(channel::def, static_cast<int>(value));
            return std::error_code();
        });
    level.Value = genicam_gen::value_or_link<std::int64_t>::from_link(level_register);
    generator.add(std::move(level));

    add_tracing_switch(generator, channel::ipc, "ServiceLogIPCTracing", "Service Log IPC Tracing",
                       "Enables/Disables IPC tracing.", client_privileged());
    add_tracing_switch(generator, channel::usb, "ServiceLogDeviceCommunicationTracing",
                       "Service Log Device Communication Tracing", "Enables/Disables device communication tracing.",
                       client_privileged());
    generator.add(make_category("ServiceLogging", "Service Logging",
                                "Properties controlling the service logging facilities.",
                                {"ServiceLogLevel", "ServiceLogIPCTracing", "ServiceLogDeviceCommunicationTracing"}));
    // Adding the category node does not place it in the tree; this entry under the root does.
    generator.root_category()->add_feature({"ServiceLogging"});

    // The version texts are copied into the document while it is built.
    add_text(generator, "DriverVersion", "Driver Version", "Driver version.", info_.version);
    add_text(generator, "DriverVersionHash", "Driver Version Hash", "Driver version hash.", info_.source_revision);
    generator.add(make_category("DriverInfo", "Driver Info", "Driver information properties.",
                                {"DriverVersion", "DriverVersionHash"}));
    generator.root_category()->add_feature({"DriverInfo"});
}

} // namespace gds_service::rpc
