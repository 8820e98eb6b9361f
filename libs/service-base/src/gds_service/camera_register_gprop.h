// The hidden CameraRegisterControl features of every served camera document:
// an address and a 32-bit value, read and write commands that move the value
// from or to the camera register at the address, and a 1 MiB address space
// onto camera memory from the address on. Camera accesses go through the
// device's camera-register interface, below the software-register overlay.
//
// Address and value are each client's own, shared by the camera's documents
// as that client sees them: no other client can move a client's window
// between its set and its access, and what a client leaves there governs
// nobody after it. The client whose call runs is named per thread
// (client_scope); an access without one (the service's own) uses the
// object's values.
#pragma once

#include "gds_service/camera_register_rw_interface.h"

#include <atomic>
#include <cstdint>

namespace gds_service {

class device_document_builder;

/// One client's address and value, kept by the client's device object.
struct camera_register_client_values {
    std::atomic<std::uint64_t> address{0};
    std::atomic<std::uint32_t> value{0};
};

class camera_register_gprop {
public:
    /// While it lives, the features' accesses on this thread use `values`:
    /// the device object sets it around its client's register accesses.
    class client_scope {
    public:
        explicit client_scope(camera_register_client_values& values) noexcept;
        ~client_scope();
        client_scope(const client_scope&) = delete;
        client_scope& operator=(const client_scope&) = delete;

    private:
        camera_register_client_values* previous_;
    };

    /// Length of the address-space register.
    static constexpr std::uint64_t address_space_length = 0x100000;

    explicit camera_register_gprop(camera_register_rw_interface& port) : port_(port) {}
    camera_register_gprop(const camera_register_gprop&) = delete;
    camera_register_gprop& operator=(const camera_register_gprop&) = delete;

    /// Adds the nodes and their registers to the document being assembled and
    /// lists the category in its root. The object must outlive the document.
    void add_to(device_document_builder& builder);

    /// The values of the client whose call runs on this thread, else the object's.
    std::uint64_t address() noexcept { return current().address.load(); }
    std::uint32_t value() noexcept { return current().value.load(); }

private:
    std::error_code camera_write();
    std::error_code camera_read();
    camera_register_client_values& current() noexcept;

    camera_register_client_values own_;
    camera_register_rw_interface& port_;
};

} // namespace gds_service
