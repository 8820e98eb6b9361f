// Whole-file transfers, float reads and the default colour matrix over a
// camera's runtime document.
#include "gds_service/software_prop/device_property_shims.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iregister.h"

#include <span>
#include <string>

namespace gds_service {
namespace {

using GenICam::interface_kind;

// Null when the document has no such node and also when the node is not a T, because dynamic_cast
// passes a null pointer through. The kind must be the one that belongs to T.
template <class T>
T* find_as(GenICam::IGenICamDoc& document, std::string_view name, interface_kind kind)
{
    return dynamic_cast<T*>(document.find_node(name, kind));
}

struct model_matrix {
    std::uint32_t model_code;
    color_matrix matrix;
};

// Each row adds up to 1, for example 1.15 - 0.14 - 0.01 for red, so a grey pixel with equal
// channels stays grey. Keep that property when changing a coefficient.
constexpr color_matrix warm_sensor_matrix{1.15F, -0.14F, -0.01F, -0.2F, 1.12F, 0.08F, 0.2F, -0.55F, 1.35F};

// Models whose sensors need no correction, or whose correction is not known,
// keep the identity: an unknown correction must not tint the picture.
constexpr model_matrix default_color_matrix_table[] = {
    {1, warm_sensor_matrix},      {2, identity_color_matrix},  {3, identity_color_matrix},
    {4, identity_color_matrix},   {5, warm_sensor_matrix},     {6, identity_color_matrix},
    {7, identity_color_matrix},   {8, identity_color_matrix},  {9, warm_sensor_matrix},
    {10, warm_sensor_matrix},     {11, identity_color_matrix}, {12, identity_color_matrix},
    {13, identity_color_matrix},  {14, identity_color_matrix}, {15, identity_color_matrix},
    {16, identity_color_matrix},  {17, identity_color_matrix}, {18, identity_color_matrix},
    {20, identity_color_matrix},  {21, identity_color_matrix}, {22, identity_color_matrix},
    {23, warm_sensor_matrix},
};
// The codes run from 1 to 23 without 19, which makes 22 rows. The check catches a row lost or
// added by accident; a code without a row yields no matrix at all, not the identity.
static_assert(std::size(default_color_matrix_table) == 22);

// All or nothing: one failed read discards the matrix, so camera values are never mixed with
// leftover identity values. The names must come in the row order of color_matrix, because the
// position alone decides which element a value fills.
std::optional<color_matrix> read_matrix_features(GenICam::IGenICamDoc& document,
                                                 const std::array<std::string_view, 9>& names)
{
    color_matrix matrix = identity_color_matrix;
    for (std::size_t index = 0; index < names.size(); ++index)
        if (!read_float_feature(document, matrix[index], names[index]))
            return std::nullopt;
    return matrix;
}

} // namespace

// The flags apply only to setting the value; the lookup by name takes none.
std::error_code select_enum_entry(GenICam::IEnumeration& enumeration, std::string_view name, std::uint32_t flags)
{
    GenICam::IEnumEntry* entry = enumeration.get_entry_by_name(name);
    if (entry == nullptr)
        return GenICam::make_error_code(GenICam::errors::no_enum_entry);
    return enumeration.set_val(entry, flags);
}

// Six features are required, and the first one missing ends the search. The shim stores plain
// pointers and never frees them, so it must not be used after the document is gone.
std::optional<file_access_shim> file_access_shim::create(GenICam::IGenICamDoc& document)
{
    file_access_shim shim;
    shim.file_selector_ = find_as<GenICam::IEnumeration>(document, "FileSelector", interface_kind::IEnumeration);
    if (shim.file_selector_ == nullptr)
        return std::nullopt;
    shim.operation_selector_ =
        find_as<GenICam::IEnumeration>(document, "FileOperationSelector", interface_kind::IEnumeration);
    if (shim.operation_selector_ == nullptr)
        return std::nullopt;
    shim.operation_execute_ = find_as<GenICam::ICommand>(document, "FileOperationExecute", interface_kind::ICommand);
    if (shim.operation_execute_ == nullptr)
        return std::nullopt;
    shim.access_buffer_ = find_as<GenICam::IRegister>(document, "FileAccessBuffer", interface_kind::IRegister);
    if (shim.access_buffer_ == nullptr)
        return std::nullopt;
    shim.operation_status_ =
        find_as<GenICam::IEnumeration>(document, "FileOperationStatus", interface_kind::IEnumeration);
    if (shim.operation_status_ == nullptr)
        return std::nullopt;
    shim.file_size_ = find_as<GenICam::IInteger>(document, "FileSize", interface_kind::IInteger);
    if (shim.file_size_ == nullptr)
        return std::nullopt;
    // These three may stay null without failing the creation, so code that uses them has to test
    // the pointer first, as write and read do.
    shim.access_offset_ = find_as<GenICam::IInteger>(document, "FileAccessOffset", interface_kind::IInteger);
    shim.access_length_ = find_as<GenICam::IInteger>(document, "FileAccessLength", interface_kind::IInteger);
    shim.operation_result_ = find_as<GenICam::IInteger>(document, "FileOperationResult", interface_kind::IInteger);
    return shim;
}

std::error_code file_access_shim::select_operation(std::string_view name)
{
    return select_enum_entry(*operation_selector_, name, 0);
}

// Runs whatever operation was selected last, so select_operation has to come first. Errors from
// the command or from reading the status are passed on unchanged; a null entry or another status
// name becomes generic_error.
std::error_code file_access_shim::execute_and_check()
{
    if (const std::error_code error = operation_execute_->execute(0))
        return error;
    auto status = operation_status_->get_selected_entry(0);
    if (!status)
        return status.error();
    if (*status == nullptr || (*status)->get_name() != "Success")
        return GenICam::make_error_code(GenICam::errors::generic_error);
    return {};
}

// The file must be chosen before the operation runs. A failure in either selection returns before
// anything is executed, so no file has been opened then.
std::error_code file_access_shim::open(std::string_view file_name)
{
    if (const std::error_code error = select_enum_entry(*file_selector_, file_name, 0))
        return error;
    if (const std::error_code error = select_operation("Open"))
        return error;
    return execute_and_check();
}

std::error_code file_access_shim::write(const std::byte* data, std::size_t size)
{
    if (size == 0) {
        if (const std::error_code error = select_operation("Delete"))
            return error;
        if (const std::error_code error = execute_and_check())
            return error;
    }
    // Starting at offset 0 is a best effort: a missing or locked offset node is skipped, and a
    // failed write to it does not stop the transfer.
    if (access_offset_ != nullptr && !access_offset_->is_locked())
        static_cast<void>(access_offset_->set_val(0, 0));
    // The data and its length have to be in place before the Write operation is executed, since
    // that operation is what hands them to the file.
    if (const std::error_code error = access_buffer_->set(std::span<const std::byte>(data, size), 0))
        return error;
    if (access_length_ != nullptr)
        if (const std::error_code error = access_length_->set_val(static_cast<std::int64_t>(size), 0))
            return error;
    if (const std::error_code error = select_operation("Write"))
        return error;
    return execute_and_check();
}

// Checks the size before allocating, then sets the length, executes Read and only then fetches the
// buffer. The file must already be open; read_file takes care of that.
std::expected<std::vector<std::byte>, std::error_code> file_access_shim::read()
{
    if (access_offset_ != nullptr && !access_offset_->is_locked())
        static_cast<void>(access_offset_->set_val(0, 0));
    auto size = file_size_->get_val(0);
    if (!size)
        return std::unexpected(size.error());
    // An empty file is a success with no bytes, and no Read operation is executed for it.
    if (*size == 0)
        return std::vector<std::byte>{};
    // The size comes from the camera: one that is negative or larger than
    // the buffer it is read through cannot be a file of this camera.
    auto buffer_length = access_buffer_->get_length(0);
    if (!buffer_length)
        return std::unexpected(buffer_length.error());
    // The sign is tested first because the cast would turn a negative size into a huge one. With a
    // buffer of 4096 bytes, a size of 4096 passes and 4097 gives out_of_range. This also bounds
    // the allocation below.
    if (*size < 0 || static_cast<std::uint64_t>(*size) > *buffer_length)
        return std::unexpected(GenICam::make_error_code(GenICam::errors::out_of_range));
    std::vector<std::byte> content(static_cast<std::size_t>(*size));
    if (access_length_ != nullptr)
        if (const std::error_code error = access_length_->set_val(*size, 0))
            return std::unexpected(error);
    if (const std::error_code error = select_operation("Read"))
        return std::unexpected(error);
    if (const std::error_code error = execute_and_check())
        return std::unexpected(error);
    // Only after Read has succeeded does the buffer hold the file's bytes; fetching it earlier
    // would return older content. The vector's size sets how many bytes are asked for.
    if (const std::error_code error = access_buffer_->get(content, 0))
        return std::unexpected(error);
    return content;
}

std::error_code file_access_shim::close()
{
    static_cast<void>(select_operation("Close"));
    return execute_and_check();
}

std::error_code file_access_shim::write_file(std::string_view file_name, const std::byte* data, std::size_t size)
{
    if (const std::error_code error = open(file_name))
        return error;
    const std::error_code result = write(data, size);
    // The caller gets the result of the write; a failing close is not reported and cannot hide a
    // write error.
    static_cast<void>(close());
    return result;
}

std::expected<std::vector<std::byte>, std::error_code> file_access_shim::read_file(std::string_view file_name)
{
    if (const std::error_code error = open(file_name))
        return std::unexpected(error);
    auto result = read();
    // Content that was read successfully is returned even when the close fails.
    static_cast<void>(close());
    return result;
}

// The output is assigned only on success, so after a failure the caller's variable still holds its
// earlier value. The node's value is narrowed to float.
bool read_float_feature(GenICam::IGenICamDoc& document, float& out, std::string_view name)
{
    auto* node = find_as<GenICam::IFloat>(document, name, interface_kind::IFloat);
    if (node == nullptr) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "Failed to find GenICam::IFloat '{}'.",
                        name);
        return false;
    }
    auto value = node->get_val(0);
    if (!value) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "Failed to read GenICam::IFloat '{}' due to '{}'.", name, value.error().message());
        return false;
    }
    out = static_cast<float>(*value);
    return true;
}

// Tries three sources in order: the CCMDefault features, the ColorTransformationValue defaults,
// then the model table. The first feature of a set decides for the whole set: if CCMDefaultRR
// exists but another of its nine cannot be read, the result is empty and the later sources are not
// tried.
std::optional<color_matrix> get_default_color_matrix(GenICam::IGenICamDoc& document, unsigned model_code)
{
    // Probed directly, because read_float_feature would log a warning for every camera that simply
    // lacks this set.
    if (document.find_node("CCMDefaultRR", interface_kind::IFloat) != nullptr) {
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def,
                "Initializing ColorTransformation matrix via 'CCMDefaultRR'");
        return read_matrix_features(document, {"CCMDefaultRR", "CCMDefaultRG", "CCMDefaultRB", "CCMDefaultGR",
                                               "CCMDefaultGG", "CCMDefaultGB", "CCMDefaultBR", "CCMDefaultBG",
                                               "CCMDefaultBB"});
    }
    if (document.find_node("ColorTransformationValue00_Default", interface_kind::IFloat) != nullptr) {
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def,
                "Initializing ColorTransformation matrix via 'ColorTransformationValue00_Default'");
        return read_matrix_features(
            document, {"ColorTransformationValue00_Default", "ColorTransformationValue01_Default",
                       "ColorTransformationValue02_Default", "ColorTransformationValue10_Default",
                       "ColorTransformationValue11_Default", "ColorTransformationValue12_Default",
                       "ColorTransformationValue20_Default", "ColorTransformationValue21_Default",
                       "ColorTransformationValue22_Default"});
    }
    if (model_code == 0)
        return std::nullopt;
    // Code 0x81 becomes 1 and gets the warm sensor matrix. Code 0x80 passes the zero test above
    // but becomes 0 here, which has no row, so it ends without a matrix, as 0x93 does by becoming
    // 19.
    const unsigned code = model_code & ~0x80U;
    for (const auto& row : default_color_matrix_table)
        if (row.model_code == code)
            return row.matrix;
    return std::nullopt;
}

} // namespace gds_service
