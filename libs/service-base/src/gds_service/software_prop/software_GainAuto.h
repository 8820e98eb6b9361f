// A software GainAuto for cameras with a Float Gain in AnalogControl but no
// automatic of their own: the mode and the two limits the producer's
// automatic reads, and the write of the gain it posts back to the camera.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <memory>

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

class software_GainAuto final : public software_prop_base {
public:
    /// Null when the camera has GainAuto itself or lacks a Float Gain or the
    /// category AnalogControl.
    static std::unique_ptr<software_GainAuto> create(device_with_software_props_base& device,
                                                     device_document_builder& builder);

    explicit software_GainAuto(device_with_software_props_base& device);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;
    void write_auto_values() override;

private:
    void add_properties(device_document_builder& builder, genicam_gen::Float& gain, genicam_gen::Category& category);
    std::error_code get_mode(std::uint32_t& value) const;
    std::error_code set_mode(std::uint32_t value);

    GenICam::IFloat* gain_node_ = nullptr;
};

} // namespace gds_service::software_prop
