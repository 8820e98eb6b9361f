// Automatic white balance in software for colour cameras that offer
// per-channel balance ratios but no automatic of their own. The producer
// computes the ratios from the delivered images and posts them into the
// device's property block; this property keeps the mode flags and the
// current ratios there, writes the posted ratios to the camera, and tells
// clients when BalanceRatio or BalanceWhiteAuto changed.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace GenICam {
class IEnumeration;
class IFloat;
} // namespace GenICam

namespace gds_service {
class device_document_builder;
}

namespace gds_service::software_prop {

class software_BalanceRatioAuto final : public software_prop_base {
public:
    /// Raised when a ratio read back after an automatic write changed.
    static constexpr std::uint64_t balance_ratio_event_id = 0x8301;
    /// Raised when a converged Once run has been switched off.
    static constexpr std::uint64_t balance_white_auto_event_id = 0x8302;

    /// Null when the camera balances white itself or lacks the ratio
    /// features (or the analog-control category) the software one drives.
    static std::unique_ptr<software_BalanceRatioAuto> create(device_with_software_props_base& device,
                                                             device_document_builder& builder);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;
    void write_auto_values() override;

    /// The register of BalanceWhiteAuto: 0 Off, 1 Continuous, 2 Once.
    std::error_code get_auto_mode(std::uint32_t& out) const;
    std::error_code set_auto_mode(std::uint32_t value);

private:
    explicit software_BalanceRatioAuto(device_with_software_props_base& device);
    bool add_properties(device_document_builder& builder);
    std::optional<float> read_BalancRatioChannel(GenICam::IEnumeration& selector, GenICam::IFloat& ratio,
                                                 std::string_view channel);
    void refresh_current_ratios(GenICam::IEnumeration& selector, GenICam::IFloat& ratio);

    // Bound by init; valid while the runtime document lives. Used only
    // under the runtime document's lock.
    GenICam::IEnumeration* selector_ = nullptr;
    GenICam::IFloat* ratio_ = nullptr;
};

} // namespace gds_service::software_prop
