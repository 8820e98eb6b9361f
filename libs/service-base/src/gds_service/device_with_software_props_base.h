// The layer of a camera's device reference that holds what the service lays
// over the camera: the documents it serves in place of the camera's own
// (each with its software registers in a 64 MiB window of the camera's port),
// the parsed runtime copy of the first one, the software-register overlay
// every register access meets first, the software properties with their
// write pass on a notify thread, and the saved-settings registry they share.
//
// Documents are loaded once, at the first request that needs them, and
// published whole: until a load succeeds nobody sees a partial list, and once
// published the list never changes, so the overlay reads it without a lock.
// The runtime document is published the same way; the parser serialises
// nothing itself, so every use of it takes the runtime document's lock.
#pragma once

#include "gds_helper/fair_shared_mutex.h"
#include "gds_helper/thread_notify_func.h"
#include "gds_service/camera_register_rw_interface.h"
#include "gds_service/device_document.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_ref_base.h"
#include "gds_service/register_range.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "gds_service/software_prop/software_prop_factories.h"
#include "genicam_fixup/fixup_data.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace GenICam {
class IGenICamDoc;
class IInteger;
}

namespace gds_service {

class device_with_software_props_base : public device_ref_base, public camera_register_rw_interface {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;
    using document_header_versions = device_document_builder::document_header_versions;

    /// Start of the first document's software-register window.
    static constexpr std::uint64_t first_document_base = 0x6F51AA54F2400000;
    /// Size of each document's window.
    static constexpr std::uint64_t document_window_size = 0x4000000;

    device_with_software_props_base(std::string_view name, std::unique_ptr<device_property_block> block,
                                    const software_prop::software_prop_factories& factories =
                                        software_prop::default_software_prop_factories());
    ~device_with_software_props_base() override;

    /// The camera's PayloadSize, read past every cache; loads the documents
    /// first. 0 when the camera's document has no PayloadSize.
    virtual expected<std::uint64_t> get_payload_size();
    virtual expected<std::string> get_DeviceUserID();
    virtual std::error_code set_DeviceUserID(std::string_view name);
    /// The fixup options for a camera document.
    virtual genicam_fixup::fixup_option_list get_fixup_options(const pugi::xml_document& camera_document) const;
    /// Hint for the colour-transformation property; none by default.
    virtual std::optional<std::uint32_t> get_color_matrix_hint() const { return std::nullopt; }

    /// Makes sure the documents and the runtime document exist. A failure
    /// leaves nothing behind: the next call tries again.
    std::error_code init_genicam_url_info_list_internal();

    /// A client's read longer than this is charged to its user while it runs
    /// (ipc_rpc::charge_current_call): a read may ask for up to 100 MiB, and
    /// the executor threads together would otherwise hold that many times it
    /// beyond every user's bound. errc 12 when the charge is refused.
    static constexpr std::uint64_t uncharged_read_bytes = 64 * 1024;

    // The entry points of the remote device object.
    expected<std::vector<std::byte>> read_mem(std::uint64_t address, std::uint64_t length, std::uint32_t flags,
                                              std::uint64_t timeout);
    expected<std::uint64_t> write_mem(std::uint64_t address, std::span<const std::byte> data, std::uint32_t flags,
                                      std::uint64_t timeout);
    expected<std::vector<gds_ipc_interface::device_genicam_url_info>> get_url_info_list();
    expected<std::vector<std::byte>> get_remote_device_original_genicam(std::uint64_t index);
    /// Wakes the notify thread for one write pass.
    void request_write_auto_values();

    /// The overlay: a software register when one holds the address, else the camera.
    expected<std::uint64_t> read_mem_internal(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t flags,
                                              std::uint64_t timeout);
    expected<std::uint64_t> write_mem_internal(std::uint64_t address, std::span<const std::byte> data,
                                               std::uint32_t flags, std::uint64_t timeout);

    /// Assembles the served document of one camera document; only from
    /// within init_genicam_url_info_list. errc 9 when the file is no XML.
    std::error_code assemble_device_document(std::vector<std::byte> camera_file, document_header_versions versions);

    soft_prop_serialization::serializer_object& serializer() noexcept { return *serializer_; }
    /// Runs `use` on the runtime document under its lock; false when there is none.
    bool with_runtime_document(const std::function<void(GenICam::IGenICamDoc&)>& use);
    /// Held across a sequence of camera accesses that steps shared camera
    /// selectors (channel walks, file transfers), and by a client's access
    /// of a software register that may reach further than service memory
    /// (a feature's function: it may use the camera, walk selectors or start
    /// the automatics); reentrant on one thread. A client's access of
    /// the camera's own registers holds the same gate shared, one transfer at
    /// a time and, where the camera's channel takes it
    /// (transfers_enter_the_gate), only from the transfer's turn on the
    /// channel to its end: it never lands between two steps of a sequence,
    /// and a sequence waits for the transfers under way (and the sequences
    /// asked for before it), never for accesses still waiting for their turn,
    /// the rest of a long access or accesses asked for after it. A sequence
    /// also holds the software values alone for its whole length, so that
    /// no client's access of a register that reaches only memory changes a
    /// value the sequence reads while it runs. Take it before the runtime
    /// document's lock.
    class camera_sequence_lock {
    public:
        explicit camera_sequence_lock(device_with_software_props_base& device);
        ~camera_sequence_lock();
        camera_sequence_lock(const camera_sequence_lock&) = delete;
        camera_sequence_lock& operator=(const camera_sequence_lock&) = delete;

    private:
        device_with_software_props_base& device_;
    };
    camera_sequence_lock lock_camera_sequences();
    /// Callers waiting at the gate (for tests).
    std::size_t camera_gate_waiting() const { return camera_sequence_gate_.waiting(); }
    /// Callers waiting for the software values (for tests).
    std::size_t software_values_waiting() const { return software_values_.waiting(); }

    /// What serves an address of the port, and so which lock a client's access takes.
    enum class register_kind {
        /// None of the served documents' registers: the camera's own (the gate, shared, per transfer).
        camera,
        /// The text of a served document: never changes, no lock.
        served_text,
        /// A software register that reaches only service memory (its entry
        /// says so): the software values, not the gate.
        software_memory,
        /// Any other software register: a sequence (the gate, alone).
        software_sequence,
        /// A software register that is a window onto the camera's registers,
        /// accessed wholly inside it: served as the camera's own registers at
        /// the address it stands for.
        camera_window,
    };
    register_kind kind_of_register(std::uint64_t address) const;
    /// The properties that exist, in creation order (for inspection).
    std::size_t software_property_count() const;
    /// How long current_register_places waits for another thread to let go
    /// of the runtime document.
    static constexpr std::chrono::seconds register_places_wait{2};
    /// Where the registers `names` of the runtime document lie now, their
    /// computed places evaluated from the camera's current values (never
    /// from cached ones); a name that is no register there, or whose place
    /// cannot be evaluated, gives nothing. Nothing at all (not an empty
    /// list) when there is no runtime document or another thread held it
    /// for all of register_places_wait.
    std::optional<std::vector<register_range>> current_register_places(std::span<const std::string> names);
    /// The same in `document`, which the caller holds.
    static std::vector<register_range> register_places(GenICam::IGenICamDoc& document,
                                                       std::span<const std::string> names);

protected:
    /// Loads the camera's documents, calling assemble_device_document for each.
    virtual std::error_code init_genicam_url_info_list() = 0;
    virtual void add_device_specific_features(device_document_builder&) {}
    virtual void on_runtime_genicam_document(GenICam::IGenICamDoc&) {}
    virtual void on_auto_values_written() {}
    virtual void on_device_opened() {}
    virtual void on_device_closed() {}

    void notify_device_opened() override;
    void notify_device_closed() override;
    /// Derived classes call it first in their destructor, so that no write
    /// pass runs into a half-destroyed object.
    void stop_notify_thread();

private:
    class port_rebind;
    struct runtime_document;
    using document_list = std::vector<device_document>;
    using property_slots = std::array<std::unique_ptr<software_prop::software_prop_base>,
                                      software_prop::software_prop_slot_count>;

    /// What serves an access of `length` bytes at `address`, and for the
    /// camera's own registers (also through a window) the camera address it
    /// goes to, or the window's refusal. One look through the documents.
    struct register_route {
        register_kind kind = register_kind::camera;
        expected<std::uint64_t> camera_address;
    };
    register_route route_of(std::uint64_t address, std::uint64_t length) const;
    /// A client's access of the camera's own registers, one transfer's worth
    /// at a time, each transfer within the gate (shared).
    template <class Bytes, class Access>
    expected<std::uint64_t> in_camera_transfers(std::uint64_t address, Bytes bytes, std::uint64_t transfer,
                                                Access access);
    /// A client's access of a software register of `kind`, under the lock that kind needs.
    template <class Access>
    expected<std::uint64_t> in_software_register(register_kind kind, bool writes, Access access);
    std::error_code add_generated_document(device_document_builder& builder, std::vector<std::byte> camera_file,
                                           document_header_versions versions);
    void create_software_properties(device_document_builder& builder);
    // The software image controls the camera lacks (gamma, contrast,
    // saturation and hue, sharpness and denoise, the transform switch, the
    // debug overlay, the colour transformation, tone mapping); first step of
    // every assembly.
    void add_software_analog_control_category(device_document_builder& builder);
    genicam_gen::Category* add_software_color_transform_category(device_document_builder& builder);
    void add_software_tonemapping_properties(device_document_builder& builder, const genicam_gen::link_elem& available,
                                             genicam_gen::Category& parent);
    void add_software_saturation_hue(device_document_builder& builder, genicam_gen::Category& category);
    void attach_software_color_transformation(device_document_builder& builder, genicam_gen::Category& category);
    // Saved settings belong to the first document, as the software properties
    // do; later documents get the same nodes over the same block fields, and
    // their entries go to a registry nobody reads.
    soft_prop_serialization::serializer_object& assembly_serializer();
    std::shared_ptr<runtime_document> make_runtime_document(const device_document& first);
    std::shared_ptr<const document_list> published_documents() const;
    std::shared_ptr<runtime_document> published_runtime() const;
    void publish_documents(std::shared_ptr<const document_list> documents);
    void publish_runtime(std::shared_ptr<runtime_document> runtime);
    void write_auto_values_pass();

    const software_prop::software_prop_factories& factories_;
    bool disable_UserSet_extensions_ = false;
    std::unique_ptr<port_rebind> port_;

    std::mutex document_mutex_;
    // Built while a load runs (guarded by document_mutex_), published on success.
    document_list staged_documents_;
    property_slots staged_slots_;
    std::unique_ptr<soft_prop_serialization::serializer_object> staged_serializer_;
    std::unique_ptr<soft_prop_serialization::serializer_object> later_document_entries_;
    std::uint64_t next_document_base_ = first_document_base; // guarded by document_mutex_
    // Published once made; read by every register access. A plain mutex:
    // std::atomic<std::shared_ptr> of libstdc++ 12 releases its lock with
    // relaxed order, which lets a reader see the pointer before what it points to.
    mutable std::mutex published_mutex_;
    std::shared_ptr<const document_list> documents_; // guarded by published_mutex_
    std::shared_ptr<runtime_document> runtime_;      // guarded by published_mutex_

    // The property list the write pass walks; replaced only under this lock.
    mutable std::mutex properties_mutex_;
    // Shared by clients' camera register accesses, one transfer at a time
    // (from its turn on the camera's channel on); exclusive for a sequence. Served in order, so that no stream of other
    // clients' transfers keeps a sequence out.
    gds_helper::fair_shared_mutex camera_sequence_gate_;
    // The variables behind the software registers that reach only memory:
    // shared by a client's read of one, alone for its write and for every
    // sequence (taken after the gate, for the whole sequence). Never held
    // while waiting for the gate or the camera by anything but a sequence,
    // so such an access waits for sequences and for other such writes,
    // never for a client's camera transfer.
    gds_helper::fair_shared_mutex software_values_;
    // The thread holding a sequence, so that a client's write reaching a
    // software register that walks the camera itself takes it again.
    std::atomic<std::thread::id> camera_sequence_owner_;
    int camera_sequence_depth_ = 0; // only by the owner
    std::unique_ptr<soft_prop_serialization::serializer_object> serializer_;
    property_slots slots_;
    std::vector<software_prop::software_prop_base*> properties_;

    gds_helper::thread_notify_func notify_;
};

} // namespace gds_service
