// PixelFormat with processed entries, ProcessedPixelFormatsEnable,
// PolarizationVisualizationMode and PayloadSize of the processed image.
#include "gds_service/software_prop/software_PolPixelFormatAdjust.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/pixel_format_names.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"

#include <array>
#include <atomic>

namespace gds_service::software_prop {
namespace {

// Puts a software PixelFormat, PayloadSize and enable switch in front of the camera's own nodes,
// so a client can choose formats that are computed from the raw polarization image. add_features
// builds these nodes and keeps the camera's under names ending in _orig;
// init_from_runtime_genicam_document then resolves the live ones, and before that the setters and
// the payload read fail with invalid_document. Choosing a processed format first writes a matching
// raw format to the camera, then publishes a code and the halved size in the shared block. That
// code doubles as the enable state, with zero meaning off.
constexpr std::string_view processed_formats_enable_register = "ProcessedPixelFormatsEnableRegister";
constexpr std::string_view enable_name = "ProcessedPixelFormatsEnable";
constexpr std::string_view pixel_format_register_name = "PixelFormatRegister_service";
constexpr std::string_view not_available_name = "ProcessedPixelFormatsEnable_NotAvailable";
constexpr std::string_view payload_register_name = "PayloadSize_newRegister";
constexpr std::string_view visualization_register_name = "PolarizationVisualizationModeRegister";

// Packs four characters with the first in the lowest byte: "BGR4" becomes 0x34524742. The array
// length of five counts the terminator, so a literal of another length does not compile. Going
// through unsigned char keeps a negative char from spreading its sign into the upper bytes.
constexpr std::uint32_t fourcc(const char (&code)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])) << 24;
}

// The kind of raw image a processed format is computed from. The first three stand for 8-bit
// formats, while wide is resolved per camera through wide_source_format_.
enum class source { mono8, mono_or_bayer8, bayer8, wide };

struct processed_row {
    std::uint32_t format;
    // Published as output_fourcc. It must not be zero for a selectable format, since zero there
    // reads as processing being off.
    std::uint32_t fourcc;
    source camera;
};

// Maps each processed format to its output code and raw source. A new format also has to go into
// mono_entries or colour_entries in add_properties, or clients will not be offered it.
constexpr std::array<processed_row, 10> processed_rows{{
    {0, 0, source::mono8},
    {pfnc::BGRa8, fourcc("BGR4"), source::mono_or_bayer8},
    {pfnc::PolarizedADIMono8, fourcc("ADI1"), source::mono8},
    {pfnc::PolarizedQuadMono8, fourcc("PPM1"), source::mono8},
    {pfnc::PolarizedQuadBG8, fourcc("PPB1"), source::bayer8},
    {pfnc::PolarizedADIRGB8, fourcc("ADC1"), source::bayer8},
    {pfnc::PolarizedADIMono16, fourcc("ADI2"), source::wide},
    {pfnc::PolarizedQuadMono16, fourcc("PPM2"), source::wide},
    {pfnc::PolarizedQuadBG16, fourcc("PPB2"), source::wide},
    {pfnc::PolarizedADIRGB16, fourcc("ADC2"), source::wide},
}};

bool is_processed_format(std::uint32_t format)
{
    // The table has a row with format 0, so without this test zero would count as a processed
    // format.
    if (format == 0)
        return false;
    for (const auto& row : processed_rows)
        if (row.format == format)
            return true;
    return false;
}

const char* format_name(std::uint32_t format)
{
    // An unknown format yields a null name, and the fallback text keeps a null pointer out of the
    // log calls.
    const char* name = gds_helper::pixel_format_name(format);
    return name != nullptr ? name : "InvalidPixelFormat";
}

std::error_code set_enum_value(GenICam::IEnumeration& enumeration, std::int64_t value)
{
    // The entry is looked up first, so a value the camera does not list ends with no_enum_entry
    // and nothing is written.
    GenICam::IEnumEntry* entry = enumeration.get_entry_by_value(value);
    if (entry == nullptr)
        return GenICam::make_error_code(GenICam::errors::no_enum_entry);
    return enumeration.set_val(entry, 0);
}

std::error_code invalid_parameter()
{
    return GenICam::make_error_code(GenICam::errors::invalid_parameter);
}

} // namespace

software_PolPixelFormatAdjust::software_PolPixelFormatAdjust(device_with_software_props_base& device)
    : software_prop_base(device)
{
}

std::unique_ptr<software_PolPixelFormatAdjust>
software_PolPixelFormatAdjust::create(device_with_software_props_base& device, device_document_builder& builder)
{
    std::unique_ptr<software_PolPixelFormatAdjust> property(new software_PolPixelFormatAdjust(device));
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

bool software_PolPixelFormatAdjust::add_features(device_document_builder& builder)
{
    auto* pixel_format = builder.find_or_import_enumeration("PixelFormat");
    if (pixel_format == nullptr)
        return false;
    // One listed polarization format is enough to qualify, whatever its bit depth.
    const bool has_mono = has_any_enum_entry_value(
        *pixel_format, {pfnc::PolarizedMono8, pfnc::PolarizedMono12p, pfnc::PolarizedMono12Packed,
                        pfnc::PolarizedMono16});
    const bool has_bayer = has_any_enum_entry_value(
        *pixel_format, {pfnc::PolarizedBayerBG8, pfnc::PolarizedBayerBG12p, pfnc::PolarizedBayerBG12Packed,
                        pfnc::PolarizedBayerBG16});
    // The choice lives in the block the producer reads.
    if ((!has_mono && !has_bayer) || property_block() == nullptr)
        return false;
    // Bayer wins when both families are listed: such a camera is treated as colour and gets the
    // colour entries.
    add_properties(builder, *pixel_format, !has_bayer);
    return true;
}

void software_PolPixelFormatAdjust::add_properties(device_document_builder& builder,
                                                   genicam_gen::Enumeration& pixel_format, bool mono_polarization)
{
    auto& generator = builder.generator();
    auto* category = builder.find_or_import_category("ImageFormatControl");
    if (category == nullptr)
        return;
    mono_polarization_ = mono_polarization;

    genicam_gen::IntReg enable_register;
    enable_register.Name = std::string(processed_formats_enable_register);
    genicam_gen::set_default_length(enable_register, 1);
    // The local object has been moved from, so the register map must be given the reference that
    // add returns.
    auto& added_enable_register = generator.add(std::move(enable_register));
    generator.register_map().add_func_rw<bool>(
        added_enable_register, [this](bool& out) { return get_processed_enable(out); },
        [this](bool value) { return set_processed_enable(value); });

    genicam_gen::Boolean enable;
    enable.Name = std::string(enable_name);
    enable.NameSpace = GenICam::NameSpace_t::Custom;
    enable.ToolTip = "Activates processed pixel format entries for driver generated formats.";
    enable.Description = enable.ToolTip;
    enable.DisplayName = "Enable Processed Pixel Formats";
    enable.Visibility = GenICam::Visibility_t::Beginner;
    // A link to a node the camera lacks would make the whole document unusable.
    if (builder.has_feature("TLParamsLocked"))
        enable.pIsLocked = genicam_gen::link_to("TLParamsLocked");
    enable.Streamable = GenICam::YesNo_t::Yes;
    enable.Value = genicam_gen::value_or_link<bool>::from_link(std::string(processed_formats_enable_register));
    generator.add(std::move(enable));

    genicam_gen::IntReg format_register;
    format_register.Name = std::string(pixel_format_register_name);
    format_register.Cachable = GenICam::CachingMode_t::NoCache;
    genicam_gen::set_default_length(format_register, 4);
    // Switching the enable feature changes the current format without a write to this register, so
    // the node has to be invalidated along with it.
    format_register.pInvalidator.push_back(genicam_gen::link_to(processed_formats_enable_register));
    auto& added_format_register = generator.add(std::move(format_register));
    generator.register_map().add_func_rw<std::uint32_t>(
        added_format_register, [this](std::uint32_t& out) { return get_pixel_format(out); },
        [this](std::uint32_t value) { return set_pixel_format(value); });

    // The camera's node becomes PixelFormat_orig and the duplicate takes over the public name.
    // This alias marks which of the two is still the camera's own.
    auto& camera_pixel_format = pixel_format;
    auto& software_pixel_format = rename_and_duplicate(generator, camera_pixel_format, "PixelFormat_orig");

    // Inverts the enable feature, as an availability link takes a node and not an expression:
    // enabled 1 gives 0, and 0 gives 1.
    genicam_gen::IntSwissKnife not_available;
    not_available.Name = std::string(not_available_name);
    not_available.pVariable.push_back(genicam_gen::variable_elem{"val", genicam_gen::link_to(enable_name)});
    not_available.Formula = "val = 1 ? 0 : 1";
    generator.add(std::move(not_available));

    // Hides the raw entries while processing is on. This has to run before the processed entries
    // are added, or it would replace their link to the enable feature.
    for (auto& entry : software_pixel_format.EnumEntries)
        entry.pIsAvailable = genicam_gen::link_to(not_available_name);
    const std::array<std::uint32_t, 5> mono_entries{pfnc::BGRa8, pfnc::PolarizedADIMono8, pfnc::PolarizedADIMono16,
                                                    pfnc::PolarizedQuadMono8, pfnc::PolarizedQuadMono16};
    const std::array<std::uint32_t, 5> colour_entries{pfnc::BGRa8, pfnc::PolarizedADIRGB8, pfnc::PolarizedADIRGB16,
                                                      pfnc::PolarizedQuadBG8, pfnc::PolarizedQuadBG16};
    // Entries of the other family are left out, while BGRa8 is in both lists. A format for which
    // no entry comes back is skipped.
    for (const std::uint32_t format : mono_polarization ? mono_entries : colour_entries)
        if (auto* entry = software_pixel_format.add_pixel_format_entry(format))
            entry->pIsAvailable = genicam_gen::link_to(enable_name);
    // From here on a client's choice goes to set_pixel_format, which decides what the camera
    // itself receives.
    software_pixel_format.Value =
        genicam_gen::value_or_link<std::int64_t>::from_link(std::string(pixel_format_register_name));

    // A camera without PayloadSize gets no software version of it; the other features do not
    // depend on this step.
    if (auto renamed = builder.rename_and_duplicate_integer("PayloadSize", "PayloadSize_orig")) {
        genicam_gen::IntReg payload_register;
        payload_register.Name = std::string(payload_register_name);
        payload_register.AccessMode = GenICam::Access_t::RO;
        // Follows the format and the sizes; a client sizing its buffers by a
        // stale copy would cut frames short.
        payload_register.Cachable = GenICam::CachingMode_t::NoCache;
        genicam_gen::set_default_length(payload_register, 4);
        auto& added_payload_register = generator.add(std::move(payload_register));
        // The empty setter matches the read-only access mode: the size is computed on each read
        // and has no storage.
        generator.register_map().add_func_rw<std::uint32_t>(
            added_payload_register, [this](std::uint32_t& out) { return read_register_PayloadSize(out); }, {});
        renamed->software.Value =
            genicam_gen::value_or_link<std::int64_t>::from_link(std::string(payload_register_name));
    }

    category->insert_feature_before("PixelFormat", genicam_gen::link_to(enable_name));

    genicam_gen::IntReg visualization_register;
    visualization_register.Name = std::string(visualization_register_name);
    visualization_register.Sign = GenICam::Sign_t::Unsigned;
    genicam_gen::set_default_length(visualization_register, 4);
    auto& added_visualization_register = generator.add(std::move(visualization_register));
    // Bound directly to the block field, so a client's choice is stored there without a callback
    // in this class.
    generator.register_map().add_value_ref(
        added_visualization_register,
        property_block()->field(&device_property_fields::polarization_visualization_mode));

    genicam_gen::Enumeration visualization;
    visualization.Name = "PolarizationVisualizationMode";
    visualization.NameSpace = GenICam::NameSpace_t::Custom;
    visualization.ToolTip = "When BGRa8 is selected as PixelFormat, this selects the contents of the shown buffer.";
    visualization.Description = visualization.ToolTip;
    visualization.DisplayName = "Polarization Visualization Mode";
    visualization.Visibility = GenICam::Visibility_t::Beginner;
    visualization.pIsAvailable = genicam_gen::link_to(enable_name);
    visualization.Streamable = GenICam::YesNo_t::Yes;
    // The entry values are stored in the block as they are, so renumbering them changes what the
    // reader of that field gets.
    visualization.add_entry("Intensity", "Intensity", 0);
    visualization.add_entry("DoLP", "DoLP", 1);
    visualization.add_entry("AoLP", "AoLP", 2);
    visualization.add_entry("Minimum", "Minimum", 3);
    visualization.add_entry("ReducedReflection", "Reduced Reflection", 4);
    visualization.Value =
        genicam_gen::value_or_link<std::int64_t>::from_link(std::string(visualization_register_name));
    generator.add(std::move(visualization));
    category->insert_feature_after("PixelFormat", genicam_gen::link_to("PolarizationVisualizationMode"));

    // The camera's own entries now sit in the node named PixelFormat_orig.
    const auto first_offered = [&](std::initializer_list<std::uint32_t> preferred, std::uint32_t last) {
        for (const std::uint32_t format : preferred)
            if (has_enum_entry_value(camera_pixel_format, format))
                return format;
        return last;
    };
    wide_source_format_ = mono_polarization
                              ? first_offered({pfnc::PolarizedMono12p, pfnc::PolarizedMono12Packed},
                                              pfnc::PolarizedMono16)
                              : first_offered({pfnc::PolarizedBayerBG12p, pfnc::PolarizedBayerBG12Packed},
                                              pfnc::PolarizedBayerBG16);

    add_geometry(builder);
}

void software_PolPixelFormatAdjust::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    auto* pixel_format = dynamic_cast<GenICam::IEnumeration*>(
        document.find_node("PixelFormat_orig", GenICam::interface_kind::IEnumeration));
    if (pixel_format == nullptr)
        return;
    const auto find_integer = [&document](std::string_view name) {
        return dynamic_cast<GenICam::IInteger*>(document.find_node(name, GenICam::interface_kind::IInteger));
    };
    // These three may stay null. store_processed_output then publishes a size of 0, and the
    // payload read returns an error.
    payload_size_orig_ = find_integer("PayloadSize_orig");
    width_orig_ = find_integer("Width_orig");
    height_orig_ = find_integer("Height_orig");
    // This pointer is what opens with_camera_nodes, so it is set after the other nodes have been
    // looked up.
    pixel_format_orig_ = pixel_format;
    // A failed read is logged but not fatal: the nodes stay usable and current_pixel_format_ keeps
    // its earlier value.
    if (auto value = pixel_format->get_int_value(0))
        current_pixel_format_ = static_cast<std::uint32_t>(*value);
    else
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to fetch 'PixelFormat_orig.Value'.",
                        device_log_id());
}

std::error_code software_PolPixelFormatAdjust::with_camera_nodes(
    const std::function<std::error_code(GenICam::IEnumeration&)>& use)
{
    // The error is preset, so it also covers the case where the callback does not run. The nodes
    // belong to the runtime document, so they are used inside the callback and not beyond it.
    std::error_code result = GenICam::make_error_code(GenICam::errors::invalid_document);
    device().with_runtime_document([&](GenICam::IGenICamDoc&) {
        if (pixel_format_orig_ != nullptr)
            result = use(*pixel_format_orig_);
    });
    return result;
}

bool software_PolPixelFormatAdjust::processed_enabled() const
{
    // The acquire load pairs with the release store in store_processed_output: whoever sees a new
    // code also sees the size stored before it.
    return property_block()->field(&device_property_fields::output_fourcc).load(std::memory_order_acquire) != 0;
}

// Finds the output code and the raw format the camera must deliver for it. BGRa8 gives
// PolarizedMono8 on a mono camera and PolarizedBayerBG8 on a colour one. An empty result means
// that the format has no row or no wide source is known.
std::optional<software_PolPixelFormatAdjust::selection>
software_PolPixelFormatAdjust::select_processed_format(std::uint32_t format) const
{
    for (const auto& row : processed_rows) {
        if (row.format != format)
            continue;
        switch (row.camera) {
        case source::mono8:
            return selection{row.fourcc, pfnc::PolarizedMono8};
        case source::bayer8:
            return selection{row.fourcc, pfnc::PolarizedBayerBG8};
        case source::mono_or_bayer8:
            return selection{row.fourcc, mono_polarization_ ? pfnc::PolarizedMono8 : pfnc::PolarizedBayerBG8};
        case source::wide:
            // Zero means that add_properties has not chosen a wide source.
            if (wide_source_format_ == 0)
                return std::nullopt;
            return selection{row.fourcc, wide_source_format_};
        }
    }
    return std::nullopt;
}

void software_PolPixelFormatAdjust::store_processed_output(std::uint32_t code)
{
    auto& block = *property_block();
    // The processed image has half the width and height of the raw one: 2448 by 2048 is published
    // as 1224 by 1024, and an odd size rounds down. A missing node or failed read gives 0 and does
    // not stop the code from being published.
    const auto half_of = [](GenICam::IInteger* node) -> std::int32_t {
        if (node == nullptr)
            return 0;
        auto value = node->get_val(0);
        return value ? static_cast<std::int32_t>(*value / 2) : 0;
    };
    // The producer takes the size once it sees the code.
    block.field(&device_property_fields::output_width).store(half_of(width_orig_), std::memory_order_relaxed);
    block.field(&device_property_fields::output_height).store(half_of(height_orig_), std::memory_order_relaxed);
    // Must remain the last store. The two before it are relaxed and become visible in order
    // through this release alone.
    block.field(&device_property_fields::output_fourcc).store(code, std::memory_order_release);
}

std::error_code software_PolPixelFormatAdjust::get_processed_enable(bool& out) const
{
    out = processed_enabled();
    return {};
}

std::error_code software_PolPixelFormatAdjust::set_processed_enable(bool value)
{
    return with_camera_nodes([&](GenICam::IEnumeration& camera_format) -> std::error_code {
        const bool enabled = processed_enabled();
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def,
                "setting ProcessedPixelFormatsEnable to {}, it is currently = {}, cur-fmt={}", value, enabled,
                format_name(current_pixel_format_));
        // Writing the present state again changes nothing, so a client that has picked another
        // processed format is not thrown back to BGRa8.
        if (value == enabled)
            return {};
        // Switching on starts with BGRa8, since the raw format used so far is no longer available.
        // The camera is written first, so a refusal leaves the current format and the block as
        // they were.
        if (value) {
            const auto chosen = select_processed_format(pfnc::BGRa8);
            if (!chosen)
                return invalid_parameter();
            if (const std::error_code error = set_enum_value(camera_format, chosen->camera_format))
                return error;
            current_pixel_format_ = pfnc::BGRa8;
            store_processed_output(chosen->fourcc);
            return {};
        }
        // Switching off does not write to the camera: the raw format it already delivers becomes
        // the current one. After BGRa8 on a mono camera, that is PolarizedMono8. If the read
        // fails, processing stays on.
        auto camera_value = camera_format.get_int_value(0);
        if (!camera_value)
            return camera_value.error();
        current_pixel_format_ = static_cast<std::uint32_t>(*camera_value);
        store_processed_output(0);
        return {};
    });
}

std::error_code software_PolPixelFormatAdjust::get_pixel_format(std::uint32_t& out) const
{
    // Answered from the member because the camera's node holds the raw source and not the
    // processed format the client chose.
    out = current_pixel_format_;
    return {};
}

std::error_code software_PolPixelFormatAdjust::set_pixel_format(std::uint32_t format)
{
    return with_camera_nodes([&](GenICam::IEnumeration& camera_format) -> std::error_code {
        const bool enabled = processed_enabled();
        const bool processed = is_processed_format(format);
        // The format has to match the switch in both directions: a processed one needs it on, a
        // raw one needs it off. This applies to writes that bypass the entries' availability too.
        if (processed != enabled) {
            if (processed)
                GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                                "Trying to set processed PixelFormat: {}, but ProcessedPixelFormatsEnable=={}",
                                format_name(format), enabled);
            else
                GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                                "Trying to set PixelFormat: {}, but ProcessedPixelFormatsEnable=={}",
                                format_name(format), enabled);
            return invalid_parameter();
        }
        // These defaults serve a raw format: the camera gets the value itself, and publishing 0
        // keeps processing off.
        std::uint32_t output = 0;
        std::uint32_t camera_value = format;
        if (processed) {
            const auto chosen = select_processed_format(format);
            if (!chosen)
                return invalid_parameter();
            output = chosen->fourcc;
            camera_value = chosen->camera_format;
        }
        // The camera may still refuse the format, so the member and the block are updated only
        // after this write succeeds.
        if (const std::error_code error = set_enum_value(camera_format, camera_value))
            return error;
        current_pixel_format_ = format;
        store_processed_output(output);
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "Set PixelFormat: {}",
                format_name(format));
        return {};
    });
}

// Passes the camera's payload through while processing is off, otherwise computes it for the
// processed image. A read that fails is reported as an error, so no size is made up from partial
// data.
std::error_code software_PolPixelFormatAdjust::read_register_PayloadSize(std::uint32_t& out)
{
    return with_camera_nodes([&](GenICam::IEnumeration& camera_format) -> std::error_code {
        if (payload_size_orig_ == nullptr || width_orig_ == nullptr || height_orig_ == nullptr)
            return GenICam::make_error_code(GenICam::errors::invalid_document);
        // Bypasses the cache because the camera's payload changes with the raw format that the
        // setters here write.
        auto camera_payload = payload_size_orig_->get_val(GenICam::access_flags::bypass_cache);
        if (!camera_payload)
            return camera_payload.error();
        auto source_format = camera_format.get_int_value(0);
        if (!source_format)
            return source_format.error();
        auto width = width_orig_->get_val(0);
        if (!width)
            return width.error();
        auto height = height_orig_->get_val(0);
        if (!height)
            return height.error();
        const std::uint32_t output_format = current_pixel_format_;
        const bool enabled = processed_enabled();
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def,
                "PayloadSize read for orig-size: {} {}x{} orig: {}, pix-fmt: {}, is_processed_pixelformat_enabled={}",
                *camera_payload, *width, *height, format_name(static_cast<std::uint32_t>(*source_format)),
                format_name(output_format), enabled);
        if (!enabled) {
            out = static_cast<std::uint32_t>(*camera_payload);
            return {};
        }
        // Sizes come from the camera: keep the products inside 64 bits.
        constexpr std::int64_t size_limit = std::int64_t{1} << 24;
        // Two sides at the limit multiply to 2^48, which leaves 15 bits for the factor of bits per
        // pixel before a signed 64-bit value overflows.
        if (*width < 0 || *height < 0 || *width > size_limit || *height > size_limit)
            return invalid_parameter();
        const std::int64_t source_bits = pfnc_bits_per_pixel(static_cast<std::uint32_t>(*source_format));
        const std::int64_t output_bits = pfnc_bits_per_pixel(output_format);
        // Bytes the camera sends beyond the raw image are carried over. A raw image of 5 by 4 at 8
        // bits takes 20 bytes, so a payload of 28 leaves 8. A payload smaller than the image
        // counts as no extra, not as a negative amount.
        const std::int64_t extra = std::max<std::int64_t>(0, *camera_payload - *width * *height * source_bits / 8);
        // Each side is halved before multiplying, to agree with the size published in the block.
        // In the same example BGRa8 has 2 by 2 pixels at 32 bits, so 16 bytes plus the 8 extra
        // give 24.
        out = static_cast<std::uint32_t>((*width / 2) * (*height / 2) * output_bits / 8 + extra);
        return {};
    });
}

} // namespace gds_service::software_prop
