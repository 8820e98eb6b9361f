// The register space behind a module port: the registers of the module's
// features, packed upwards from the module's start address on multiples of 4,
// and the module's document text as one more register. Filled once while the
// module's document is built (the description builder calls the makers with
// each register node it creates) before the port serves it, then only read
// and written, from any number of consumer threads at once. The map itself
// never changes after that and takes no lock; each entry kind guards its own
// access (RegisterEntries.h): the module's functions run on the caller's
// thread with no lock of the map held, variables are accessed atomically,
// string variables under the map's reader-writer lock. The module's
// document is read-only.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/RegisterEntries.h"
#include "gentl_producer/RegisterMapEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace genicam_gen {
struct register_base;
}

namespace GenTL::Producer::Util {

class RegisterMap {
public:
    struct Entry {
        uint64_t address = 0;
        uint64_t length = 0;
        std::unique_ptr<RegisterMapEntry> entry;
        /// Accesses must start at the address and cover exactly the length.
        bool whole_only = false;
    };

    explicit RegisterMap(uint64_t start_address) : next_free_address_(start_address) {}
    RegisterMap(const RegisterMap&) = delete;
    RegisterMap& operator=(const RegisterMap&) = delete;

    /// The node's first Address, or the next free address (appended to the
    /// node) with the free address moved past its Length; with the Length.
    std::pair<uint64_t, uint64_t> reserve_address(genicam_gen::register_base& node);
    /// Reserves `size` bytes at the next free address.
    uint64_t reserve(uint64_t size);
    void add_entry(uint64_t address, uint64_t length, std::unique_ptr<RegisterMapEntry> entry, bool whole_only);

    /// The first register holding the address, or null.
    const Entry* find(uint64_t address) const noexcept;

    /// -1015 for an address no register holds (the service-backed ports pass
    /// exactly these on), -1009 for a partial access to a whole-only register.
    Error read(uint64_t address, void* buffer, size_t* size);
    Error write(uint64_t address, const void* buffer, size_t* size);

    void add_command(genicam_gen::register_base& node, std::function<Error()> execute);
    void add_value_ref(genicam_gen::register_base& node, uint32_t& variable, std::function<void()> on_write = {});
    void add_value_ref(genicam_gen::register_base& node, bool& variable, std::function<void()> on_write = {});
    void add_value_ref(genicam_gen::register_base& node, int64_t& variable, std::function<void()> on_write = {});
    void add_value_ref(genicam_gen::register_base& node, uint64_t& variable, std::function<void()> on_write = {});
    void add_value_ref(genicam_gen::register_base& node, std::string& variable, std::function<void()> on_write = {});

    template <RegisterNumber T>
    void add_read_write(genicam_gen::register_base& node, std::function<Error(T&)> getter,
                        std::function<Error(T)> setter = {})
    {
        const uint64_t address = reserve_number(node, sizeof(T));
        add_entry(address, sizeof(T), std::make_unique<ReadWrite<T>>(std::move(getter), std::move(setter)), true);
    }

    void add_read_write_string(genicam_gen::register_base& node, ReadWriteString::Reader reader,
                               ReadWriteString::Writer writer = {});
    void add_read_write_span(genicam_gen::register_base& node, ReadWriteSpan::Reader reader,
                             ReadWriteSpan::Writer writer);
    void add_read_write_string_func(genicam_gen::register_base& node, ReadWriteString_func::Getter getter,
                                    ReadWriteString_func::Setter setter = {});

    /// Moves the document text in and serves it at `address`, one byte longer
    /// than the text (that byte reads as NUL); a write answers -1005.
    void add_document(uint64_t address, std::string&& text);

    uint64_t next_free_address() const noexcept { return next_free_address_; }
    const std::string& document_text() const noexcept { return document_text_; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    /// A numeric register is exactly as long as its type: the node's Length is
    /// set to that width, so the document and the entry agree and no access
    /// of another length passes the whole-register check.
    uint64_t reserve_number(genicam_gen::register_base& node, uint64_t width);
    template <typename T>
    void add_number_ref(genicam_gen::register_base& node, T& variable, std::function<void()> on_write);

    std::vector<Entry> entries_;
    uint64_t next_free_address_;
    std::string document_text_;
    /// Guards the string variables behind StringRef entries.
    std::shared_mutex string_mutex_;
};

} // namespace GenTL::Producer::Util
