// A software ExposureAuto for cameras with a Float ExposureTime in
// AcquisitionControl but no automatic of their own: the mode, the limits (the
// upper one optionally following the frame time), the brightness reference,
// highlight reduction and the camera's exposure granularity for the
// producer's automatic, and the write of the exposure time it posts back.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <memory>
#include <optional>
#include <system_error>

namespace GenICam {
class IFloat;
}

namespace gds_service {
class device_document_builder;
}

namespace genicam_gen {
struct Float;
struct Category;
}

namespace gds_service::software_prop {

class software_ExposureAuto final : public software_prop_base {
public:
    /// Null when the camera has ExposureAuto itself or lacks a Float
    /// ExposureTime or the category AcquisitionControl.
    static std::unique_ptr<software_ExposureAuto> create(device_with_software_props_base& device,
                                                         device_document_builder& builder);

    explicit software_ExposureAuto(device_with_software_props_base& device);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;
    void write_auto_values() override;

private:
    void add_properties(device_document_builder& builder, genicam_gen::Float& exposure_time,
                        genicam_gen::Category& category);
    std::error_code get_upper_limit(float& value) const;
    std::error_code set_upper_limit(float value);

    GenICam::IFloat* exposure_time_node_ = nullptr;
    std::optional<float> exposure_time_increment_;
};

/// The exposure granularity in microseconds the camera's document implies:
/// its ExposureGranularity, else the duration of one sensor line from FPS,
/// Height and MinVerticalBlanking, else 1.
std::uint32_t exposure_granularity_of(GenICam::IGenICamDoc& document);

} // namespace gds_service::software_prop
