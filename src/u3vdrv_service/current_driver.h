// The USB3 Vision service's driver object as the remote objects reach it.
#pragma once

namespace u3vdrv {
class adapter_enumerator;
}

namespace u3vdrv_service {

/// The running driver; null while the backend is stopped. It changes only
/// while no RPC server exists, so a remote call always sees one value.
u3vdrv::adapter_enumerator* current_driver() noexcept;

} // namespace u3vdrv_service
