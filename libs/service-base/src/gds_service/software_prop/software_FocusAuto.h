// A software FocusAuto for cameras with an Integer Focus in Lens but no
// automatic of their own: a one-shot search the producer runs between two
// limits, optionally within a region of the image, with a request / running
// / done handshake through the property block, and the write of the focus
// positions it posts back.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>

namespace GenICam {
class IInteger;
}

namespace gds_service {
class device_document_builder;
}

namespace gds_service::software_prop {

class software_FocusAuto final : public software_prop_base {
public:
    /// Null when the camera has FocusAuto itself or lacks an Integer Focus
    /// or the category Lens.
    static std::unique_ptr<software_FocusAuto> create(device_with_software_props_base& device,
                                                      device_document_builder& builder);

    explicit software_FocusAuto(device_with_software_props_base& device);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;
    void write_auto_values() override;

private:
    bool add_properties(device_document_builder& builder);
    std::error_code register_getter(std::uint32_t& value) const;
    std::error_code register_setter(std::uint32_t value);
    /// The setter's work, with the runtime document's lock held.
    std::error_code start_search();

    // Served straight by their registers; the setter snapshots them into the
    // block when a search starts.
    bool roi_enable_ = false;
    std::uint32_t roi_left_ = 0;
    std::uint32_t roi_top_ = 0;
    std::uint32_t roi_width_ = 0;
    std::uint32_t roi_height_ = 0;
    std::int64_t lower_limit_ = 0;
    std::int64_t upper_limit_ = 0;

    // Read by the mode getter without the runtime document's lock: the
    // getter also runs while the document itself evaluates Focus's lock.
    std::atomic<GenICam::IInteger*> focus_node_{nullptr};
    GenICam::IInteger* focus_auto_min_node_ = nullptr;
    GenICam::IInteger* focus_step_divisor_node_ = nullptr;
    GenICam::IInteger* focus_sweep_hint_node_ = nullptr;
    GenICam::IInteger* offset_x_node_ = nullptr;
    GenICam::IInteger* offset_y_node_ = nullptr;
};

} // namespace gds_service::software_prop
