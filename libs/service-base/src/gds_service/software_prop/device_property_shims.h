// Small helpers through which software properties reach camera features of
// the device's runtime document: whole-file transfers over the camera's file
// access features, single float reads, and the camera's default colour matrix.
// Every access uses normal access flags, so lock, availability and
// implementation checks apply. The caller runs one sequence at a time per
// camera (the runtime document's lock), because each step changes selectors
// the next step relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace GenICam {
class IGenICamDoc;
class IEnumeration;
class ICommand;
class IRegister;
class IInteger;
} // namespace GenICam

namespace gds_service {

/// A 3x3 matrix in row order RR, RG, RB, GR, GG, GB, BR, BG, BB (row = output
/// channel, column = input channel).
using color_matrix = std::array<float, 9>;
inline constexpr color_matrix identity_color_matrix{1.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 1.0F};

class file_access_shim {
public:
    /// Empty when the document lacks one of the required file-access features.
    static std::optional<file_access_shim> create(GenICam::IGenICamDoc& document);

    std::error_code open(std::string_view file_name);
    std::error_code write(const std::byte* data, std::size_t size);
    std::expected<std::vector<std::byte>, std::error_code> read();
    std::error_code close();
    /// Executes the selected operation; anything but "Success" is a generic error.
    std::error_code execute_and_check();

    /// Open, write, close (also after a failed write); no close after a failed open.
    std::error_code write_file(std::string_view file_name, const std::byte* data, std::size_t size);
    std::expected<std::vector<std::byte>, std::error_code> read_file(std::string_view file_name);

private:
    file_access_shim() = default;
    std::error_code select_operation(std::string_view name);

    GenICam::IEnumeration* file_selector_ = nullptr;
    GenICam::IEnumeration* operation_selector_ = nullptr;
    GenICam::ICommand* operation_execute_ = nullptr;
    GenICam::IRegister* access_buffer_ = nullptr;
    GenICam::IInteger* file_size_ = nullptr;
    GenICam::IInteger* access_offset_ = nullptr;
    GenICam::IInteger* access_length_ = nullptr;
    GenICam::IEnumeration* operation_status_ = nullptr;
    GenICam::IInteger* operation_result_ = nullptr;
};

/// Selects the entry of that name; 0x80000117 when the enumeration has none.
std::error_code select_enum_entry(GenICam::IEnumeration& enumeration, std::string_view name, std::uint32_t flags);

/// Reads the float feature into `out`; false, with a warning, when the
/// feature is missing or cannot be read.
bool read_float_feature(GenICam::IGenICamDoc& document, float& out, std::string_view name);

/// The camera's default colour matrix from its own default-matrix features,
/// else from the table of models (bit 7 of the code ignored; 0 = no model).
std::optional<color_matrix> get_default_color_matrix(GenICam::IGenICamDoc& document, unsigned model_code);

} // namespace gds_service
