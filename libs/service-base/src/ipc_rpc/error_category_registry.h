// The process-wide table that gives each error category that may travel
// between processes a numeric wire id, so that a std::error_code crosses the
// connection as (value, id) and is rebuilt as the same code on the other side.
// Both programs must register the same ids. Registrations belong to start-up;
// look-ups may then run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>

namespace ipc_rpc {

struct error_category_registry_entry {
    std::atomic<const std::error_category*> category{nullptr}; // null: empty row
    uint64_t id = 0;
};

class error_category_registry {
public:
    static constexpr std::size_t row_count = 16;

    /// The table of this process, with rows 0 to 3 preset (RPC 0, system 1,
    /// generic 2, iostream 3).
    static error_category_registry& instance();

    /// Fills the first empty row; does nothing when all rows are used.
    void add(const std::error_category& category, uint64_t id) noexcept;
    std::pair<int64_t, uint64_t> to_wire(const std::error_code& code) const noexcept;
    std::error_code from_wire(uint64_t id, int64_t value) const noexcept;

private:
    error_category_registry();

    error_category_registry_entry rows_[row_count];
};

void register_error_category(const std::error_category& category, uint64_t id) noexcept;
/// (value sign-extended, category id); (7, 0) for a category that is not registered.
std::pair<int64_t, uint64_t> error_code_to_wire(const std::error_code& code) noexcept;
/// The code for a received pair; RPC code 7 when the id is not registered here.
std::error_code error_code_from_wire(uint64_t id, int64_t value) noexcept;

} // namespace ipc_rpc
