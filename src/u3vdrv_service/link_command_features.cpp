// LinkCommandTimeout and LinkCommandRetryCount of the device document.
#include "u3vdrv_service/link_command_features.h"

#include "genicam_gen/category.h"
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"

#include <cmath>
#include <cstdint>

namespace u3vdrv_service {

namespace {

using GenICam::Access_t;
using GenICam::NameSpace_t;
using GenICam::Visibility_t;
using GenICam::YesNo_t;

// Both bounds are inclusive and are compared with the whole number of microseconds left after
// rounding down. 2e9 can be held exactly by a float, so a write of exactly that value is accepted.
constexpr double highest_timeout_us = 2e9;
// Below a millisecond the client's accesses would get a timeout of 0 ms.
constexpr double lowest_timeout_us = 1000;

// A template because it fills the same fields on both node types used below, Float and Integer.
// The texts are taken by value and moved into the node, so a caller that needs a text again passes
// a copy.
template <class Node>
void describe(Node& node, std::string name, std::string display_name, std::string tool_tip, std::string description)
{
    node.Name = std::move(name);
    node.NameSpace = NameSpace_t::Standard;
    node.ToolTip = std::move(tool_tip);
    node.Description = std::move(description);
    node.DisplayName = std::move(display_name);
    node.Visibility = Visibility_t::Guru;
}

} // namespace

// The fraction is dropped before the range check, so 1500.7 stores 1500, while 999.9 becomes 999
// and is refused although it is close to the limit.
std::error_code set_link_command_timeout_from_float(std::atomic<std::int64_t>& timeout_us, float microseconds)
{
    const double value = std::floor(microseconds);
    // NaN fails every comparison: it is refused by name, or the floor would
    // turn it into an arbitrary timeout.
    if (std::isnan(value) || value < lowest_timeout_us || value > highest_timeout_us)
        return std::make_error_code(std::errc::invalid_argument);
    // Reached only with a value inside the range, so the cast to an integer cannot overflow; an
    // infinite input has already failed the comparison with the upper bound. The atomic store lets
    // accesses on other threads see either the old or the new timeout.
    timeout_us.store(static_cast<std::int64_t>(value));
    return {};
}

void add_link_command_features(genicam_gen::document_registry_generator& generator,
                               std::atomic<std::int64_t>& timeout_us, gds_service::rpc::rights_getter rights)
{
    genicam_gen::FloatReg reg;
    reg.Name = "LinkCommandTimeoutRegister";
    reg.AccessMode = Access_t::RW;
    genicam_gen::set_default_length(reg, 4);
    // The register is added first because the guarded access below is bound to the stored node and
    // the feature links to it by name. `reg` is moved from here, so later code must use `stored`.
    genicam_gen::FloatReg& stored = generator.add(std::move(reg));
    // The client's own value: its document is the only one that reaches it.
    gds_service::rpc::add_guarded_func_rw<float>(
        generator.register_map(), stored, gds_service::rpc::document_name::device, std::move(rights),
        [&timeout_us](float& value) {
            // A float holds whole numbers exactly only up to 16777216. A timeout written through
            // this register was a float already and reads back unchanged; another large value may
            // come back rounded.
            value = static_cast<float>(timeout_us.load());
            return std::error_code();
        },
        [&timeout_us](float value) { return set_link_command_timeout_from_float(timeout_us, value); });

    const std::string timeout_text = "Specifies application timeout for the control channel communication.";
    genicam_gen::Float timeout;
    describe(timeout, "LinkCommandTimeout", "Link Command Timeout", timeout_text,
             timeout_text +
                 " This feature defines the application timeout, and it is related to the device feature "
                 "DeviceLinkCommandTimeout specifying the maximum time for handling a command in the device. Up to "
                 "DeviceLinkCommandRetryCount attempts with this timeout are made before a command fails with a "
                 "timout error.");
    timeout.ImposedAccessMode = Access_t::RW;
    timeout.Streamable = YesNo_t::Yes;
    // The feature keeps no value of its own: reads and writes go to the register, and so through
    // its rights check and range check.
    timeout.Value = genicam_gen::value_or_link<double>::from_link(stored.Name);
    timeout.Min = genicam_gen::value_or_link<double>::from_value(0);
    timeout.Max = genicam_gen::value_or_link<double>::from_value(1000000000);
    timeout.Inc = genicam_gen::value_or_link<double>::from_value(1000);
    timeout.Unit = "us";
    generator.add(std::move(timeout));

    const std::string retry_text = "Specifies maximum number of tries before failing the control channel commands.";
    genicam_gen::Integer retry;
    describe(retry, "LinkCommandRetryCount", "Link Command Retry Count", retry_text, retry_text);
    // No register stands behind this feature. It is a read-only constant whose minimum, maximum
    // and value are all 0.
    retry.ImposedAccessMode = Access_t::RO;
    retry.Value = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    retry.Min = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    retry.Max = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    generator.add(std::move(retry));

    genicam_gen::Category category;
    category.Name = "DeviceControl";
    // The category refers to the features by name, so these texts must match the names given to
    // the nodes above.
    category.add_feature({"LinkCommandTimeout"});
    category.add_feature({"LinkCommandRetryCount"});
    generator.add(std::move(category));
    generator.root_category()->add_feature({"DeviceControl"});
}

} // namespace u3vdrv_service
