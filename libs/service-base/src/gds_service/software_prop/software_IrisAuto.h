// A software IrisAuto for cameras with an Integer Iris in Lens but no
// automatic of their own: the continuous mode and the bounds the producer's
// iris control reads, and the write of the positions it posts back.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <memory>
#include <system_error>

namespace GenICam {
class IInteger;
}

namespace gds_service {
class device_document_builder;
}

namespace genicam_gen {
struct Integer;
struct Category;
}

namespace gds_service::software_prop {

class software_IrisAuto final : public software_prop_base {
public:
    /// Null when the camera has IrisAuto itself or lacks an Integer Iris or
    /// the category Lens.
    static std::unique_ptr<software_IrisAuto> create(device_with_software_props_base& device,
                                                     device_document_builder& builder);

    explicit software_IrisAuto(device_with_software_props_base& device);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;
    void write_auto_values() override;

private:
    void add_properties(device_document_builder& builder, genicam_gen::Integer& iris, genicam_gen::Category& lens);
    std::error_code register_getter(std::uint32_t& value) const;
    std::error_code register_setter(std::uint32_t value);

    GenICam::IInteger* iris_node_ = nullptr;
};

} // namespace gds_service::software_prop
