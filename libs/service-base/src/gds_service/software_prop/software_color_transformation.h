// The software colour transformation: a 3x3 "RGB to RGB" matrix with an
// enable switch for cameras without a colour matrix of their own. The camera
// never sees these features; their values live in the device's property
// block, which the producer's image pipeline reads for every frame, and they
// are saved and loaded with the camera's user sets.
#pragma once

#include "gds_service/software_prop/device_property_shims.h"
#include "gds_service/software_prop/software_prop_base.h"

#include <cstdint>
#include <memory>

namespace genicam_gen {
struct Category;
struct link_elem;
} // namespace genicam_gen

namespace gds_service {
class device_document_builder;
namespace soft_prop_serialization {
class serializer_object;
}
} // namespace gds_service

namespace gds_service::software_prop {

class software_ColorTransformation final : public software_prop_base {
public:
    /// The matrix values a client may write; the pipeline is built for these.
    static constexpr float lowest_matrix_value = -1.0F;
    static constexpr float highest_matrix_value = 3.0F;

    /// Null, with nothing added, when the camera has colour-transformation
    /// features of its own. `availability` names the node that gates every
    /// added feature; `category` receives them.
    static std::unique_ptr<software_ColorTransformation>
    create(device_with_software_props_base& device, std::uint32_t model_code, device_document_builder& builder,
           soft_prop_serialization::serializer_object& serializer, genicam_gen::Category& category,
           const genicam_gen::link_elem& availability);

    /// Takes the camera's default matrix (or keeps the last one) and puts it
    /// into the block; the enable switch keeps its value.
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;

    const color_matrix& default_matrix() const noexcept { return default_matrix_; }

private:
    software_ColorTransformation(device_with_software_props_base& device, std::uint32_t model_code);
    void add_properties(device_document_builder& builder, soft_prop_serialization::serializer_object& serializer,
                        genicam_gen::Category& category, const genicam_gen::link_elem& availability);

    std::uint32_t model_code_;
    color_matrix default_matrix_ = identity_color_matrix;
};

} // namespace gds_service::software_prop
