// The per-thread camera access.
#include "gds_helper/camera_transfer_gate.h"

namespace gds_helper {

namespace {
thread_local camera_transfer_gate* current_access = nullptr;
} // namespace

camera_transfer_gate::camera_transfer_gate(fair_shared_mutex& gate) noexcept : gate_(gate), previous_(current_access)
{
    current_access = this;
}

camera_transfer_gate::~camera_transfer_gate()
{
    // Accesses nested on one thread must end in reverse order, on the thread that began them: this
    // puts back the saved pointer without checking current_access.
    current_access = previous_;
}

camera_transfer_gate* camera_transfer_gate::current() noexcept
{
    return current_access;
}

} // namespace gds_helper
