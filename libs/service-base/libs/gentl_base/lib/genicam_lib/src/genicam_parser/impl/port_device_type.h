// GenICam::impl::port_device_type: the Port node, where register nodes meet
// real bytes. Its owner binds it to a device port (the camera) or to a span
// of memory (event or chunk data); register nodes then read and write through
// it, and it keeps their small registers in its register cache.
//
// Threads: register nodes may read and write from several threads at once.
// A reader/writer lock guards the binding (accesses share it for the whole
// device or memory access; binding and unbinding hold it alone); a separate
// mutex guards the register cache and is never held together with it, nor
// during a device access.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/node_or_const_value.h"
#include "genicam_parser/impl/port_reg_interface.h"
#include "genicam_parser/impl/register_cache.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace GenICam::impl {

class node_builder;

class port_device_type final : public node_base_impl_value,
                               public implement_inode<port_device_type, IPort>,
                               public port_reg_interface {
public:
    /// A memory read here answers the bound span's size as 8 bytes.
    static constexpr std::uint64_t size_query_address = 0x7FFFFFFFFFFFFFF0;
    /// A memory read here answers 8 zero bytes.
    static constexpr std::uint64_t zero_query_address = 0x7FFFFFFFFFFFFFFF;

    port_device_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}

    expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                               std::uint32_t flags) override;
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override;
    std::error_code bind(std::span<std::byte> memory, bind_flags flags) override;
    std::error_code bind_readonly(std::span<const std::byte> memory, bind_flags flags) override;
    std::error_code bind(IDevicePort* device_port, bind_flags flags) override;
    std::error_code unbind(bind_flags flags) override;
    bool is_bound() const override;
    expected<std::uint64_t> get_chunk_id(std::uint32_t flags) override;

    std::error_code write_register(CachingMode_t mode, std::int64_t address, std::span<const std::byte> source,
                                   std::uint32_t flags) override;
    std::error_code read_register(CachingMode_t mode, std::int64_t address, std::span<std::byte> destination,
                                  std::uint32_t flags) override;
    void invalidate_range(std::int64_t address, std::uint64_t length) override;

    /// The element-to-class row of "Port".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    struct memory_binding {
        const std::byte* data = nullptr;
        /// Null while the binding is read-only.
        std::byte* writable = nullptr;
        std::size_t size = 0;
        /// The port's own copy, when the bytes were copied.
        std::vector<std::byte> owned;
    };

    std::error_code bind_memory(std::span<const std::byte> memory, std::byte* writable, bind_flags flags);
    /// The common tail of binding and unbinding, run after the binding lock is released.
    void after_binding(bind_flags flags);
    /// The memory offset of an access, or the error of one outside the bound bytes.
    expected<std::size_t> memory_offset(std::uint64_t address, std::size_t length) const;
    /// A device or memory read that must deliver every byte asked for.
    std::error_code read_all(std::int64_t address, std::span<std::byte> destination, std::uint32_t flags);

    node_or_const_value<std::uint64_t> chunk_id_;
    bool cache_chunk_data_ = false;
    // Changed only under the binding lock held alone; read under it shared,
    // except cache_enabled_, which the register path reads without it.
    bool read_only_ = false;
    std::atomic<bool> cache_enabled_{true};
    IDevicePort* device_ = nullptr;
    std::optional<memory_binding> memory_;
    mutable std::shared_mutex binding_lock_;

    std::mutex cache_lock_;
    register_cache cache_;
};

} // namespace GenICam::impl
