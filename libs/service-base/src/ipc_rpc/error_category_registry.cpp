// Wire ids of error categories: preset rows and registration in call order.
#include "ipc_rpc/error_category_registry.h"

#include "ipc_rpc/rpc_error_category.h"

#include <ios>
#include <mutex>

namespace ipc_rpc {

// Translates error codes to and from pairs of value and category id through one fixed table. Rows
// fill from the front and are never cleared, so both look-ups may stop at the first row without a
// category. The free functions forward to the single instance, which is built on first use with
// preset rows whose id is their index.
error_category_registry::error_category_registry()
{
    const std::error_category* preset[] = {&rpc_error_category(), &std::system_category(),
                                           &std::generic_category(), &std::iostream_category()};
    for (std::size_t row = 0; row < std::size(preset); ++row) {
        rows_[row].id = row;
        rows_[row].category.store(preset[row], std::memory_order_release);
    }
}

error_category_registry& error_category_registry::instance()
{
    static error_category_registry registry;
    return registry;
}

void error_category_registry::add(const std::error_category& category, uint64_t id) noexcept
{
    // Registrations are serialised so that two of them never share a row; a
    // row's id is written before its category publishes it to the look-ups,
    // which take no lock.
    static std::mutex add_mutex;
    std::lock_guard lock(add_mutex);
    // Neither the id nor the category is compared with the rows in use. Of two rows with the same
    // id, from_wire finds the earlier: a category added with id 1 is sent as 1 but read back as
    // the system category.
    for (auto& row : rows_) {
        if (row.category.load(std::memory_order_acquire) != nullptr)
            continue;
        row.id = id;
        row.category.store(&category, std::memory_order_release);
        return;
    }
}

std::pair<int64_t, uint64_t> error_category_registry::to_wire(const std::error_code& code) const noexcept
{
    for (const auto& row : rows_) {
        const std::error_category* category = row.category.load(std::memory_order_acquire);
        if (category == nullptr)
            break;
        // Categories compare by address, so the one registered must be the very object the codes
        // refer to, and it must live as long as the table is used.
        if (*category == code.category())
            return {static_cast<int64_t>(code.value()), row.id};
    }
    // The original value is lost here; id 0 is the RPC row, so the receiver rebuilds this status
    // as an ordinary RPC code.
    return {static_cast<int64_t>(status::unregistered_error_category), 0};
}

std::error_code error_category_registry::from_wire(uint64_t id, int64_t value) const noexcept
{
    for (const auto& row : rows_) {
        const std::error_category* category = row.category.load(std::memory_order_acquire);
        if (category == nullptr)
            break;
        // to_wire widened the value from an int, so narrowing it again gives the same number,
        // negative ones included.
        if (row.id == id)
            return {static_cast<int>(value), *category};
    }
    return make_error_code(status::unregistered_error_category);
}

void register_error_category(const std::error_category& category, uint64_t id) noexcept
{
    error_category_registry::instance().add(category, id);
}

std::pair<int64_t, uint64_t> error_code_to_wire(const std::error_code& code) noexcept
{
    return error_category_registry::instance().to_wire(code);
}

std::error_code error_code_from_wire(uint64_t id, int64_t value) noexcept
{
    return error_category_registry::instance().from_wire(id, value);
}

} // namespace ipc_rpc
