// The base of every software property: a feature the service adds to a
// camera's document and serves itself. It knows its device and the device's
// property block, reads the camera's limits once the device's runtime
// document exists, and writes the values the producer's auto algorithms
// leave for it during the device's write pass.
#pragma once

#include <cstdint>
#include <string_view>

namespace GenICam {
class IGenICamDoc;
}

namespace gds_service {
class device_document_builder;
class device_with_software_props_base;
class device_property_block;
}

namespace gds_service::software_prop {

class software_prop_base {
public:
    explicit software_prop_base(device_with_software_props_base& device);
    virtual ~software_prop_base() = default;
    software_prop_base(const software_prop_base&) = delete;
    software_prop_base& operator=(const software_prop_base&) = delete;

    /// Adds the property's features to a document being assembled, served by
    /// this property; false when the document lacks what they need or has
    /// them itself. Runs for the camera's first document as the property is
    /// made, and again for each further form of its description (plain,
    /// zip), so that every form carries the same features and forwarding.
    virtual bool add_features(device_document_builder&) { return false; }
    /// Reads what the property needs of the camera's parsed document. Runs
    /// with the runtime document's access lock held.
    virtual void init_from_runtime_genicam_document(GenICam::IGenICamDoc&) {}
    /// Writes a result the producer posted to the camera. Runs on the device's
    /// notify thread with the runtime document's access lock held (when the
    /// device has one).
    virtual void write_auto_values() {}

    std::string_view device_log_id() const;
    /// Tells the device's clients, as a device event without data, that a
    /// software register changed.
    void raise_device_event(std::uint64_t event_id);

protected:
    device_with_software_props_base& device() const noexcept { return device_; }
    /// Null for a device without a property block.
    device_property_block* property_block() const noexcept { return property_block_; }

private:
    device_with_software_props_base& device_;
    device_property_block* property_block_;
};

} // namespace gds_service::software_prop
