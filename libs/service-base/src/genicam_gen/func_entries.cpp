// Registers served by a feature's getter and setter functions.
#include "genicam_gen/register_entry_support.h"
#include "genicam_gen/register_map_entries.h"

#include <string>
#include <utility>

namespace genicam_gen {

namespace {

using namespace GenICam::errors;
using detail::refuse;

// Serves a value of fixed size and only as a whole: an access must start at offset 0 and span
// exactly sizeof(T) bytes. Nothing is cached, so each accepted read calls the getter and each
// accepted write the setter.
template <class T>
class map_entry_func_rw final : public document_port_registry_entry {
public:
    // Either function may be empty; that direction is then refused, which is how a read-only or
    // write-only register is made.
    map_entry_func_rw(register_getter<T> getter, register_setter<T> setter)
        : getter_(std::move(getter)), setter_(std::move(setter))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        // Tested first, so a register without a getter answers access_denied even when offset or
        // size is wrong too.
        if (!getter_)
            return refuse(access_denied);
        // Parts of a value are not served: reading the upper half of a 64-bit value at offset 4
        // ends here.
        if (offset != 0)
            return refuse(bad_alignment);
        if (buffer.size() != sizeof(T))
            return refuse(invalid_parameter);
        T value{};
        // An error that tests true means failure and is passed on unchanged; the buffer has not
        // been touched by then.
        if (const auto error = getter_(value))
            return std::unexpected(error);
        detail::store_value(value, buffer);
        return sizeof(T);
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (!setter_)
            return refuse(access_denied);
        if (offset != 0)
            return refuse(bad_alignment);
        // Must precede load_value, so that the setter never receives a value built from too few
        // bytes.
        if (data.size() != sizeof(T))
            return refuse(invalid_parameter);
        if (const auto error = setter_(detail::load_value<T>(data)))
            return std::unexpected(error);
        return sizeof(T);
    }

private:
    register_getter<T> getter_;
    register_setter<T> setter_;
};

// Text has no fixed size, so unlike the primary template this one does not check the length
// against a type. It has to be declared before the instantiation for std::string further down.
template <>
class map_entry_func_rw<std::string> final : public document_port_registry_entry {
public:
    map_entry_func_rw(register_getter<std::string> getter, register_setter<std::string> setter)
        : getter_(std::move(getter)), setter_(std::move(setter))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        if (!getter_)
            return refuse(access_denied);
        if (offset != 0)
            return refuse(bad_alignment);
        std::string value;
        if (const auto error = getter_(value))
            return std::unexpected(error);
        // The getter's text may be longer or shorter than the buffer; store_text deals with the
        // fit, and its result is the result of the read.
        return detail::store_text(value, buffer);
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (!setter_)
            return refuse(access_denied);
        if (offset != 0)
            return refuse(bad_alignment);
        // The raw bytes, zero bytes included: the setter decides what they mean.
        if (const auto error = setter_(std::string(reinterpret_cast<const char*>(data.data()), data.size())))
            return std::unexpected(error);
        // The setter takes the data whole or reports an error, so success always means the full
        // length, which is 0 for an empty write.
        return data.size();
    }

private:
    register_getter<std::string> getter_;
    register_setter<std::string> setter_;
};

// Checks offset and size before the getter, the reverse of the read-write entries: with an empty
// getter, a read at offset 4 gives bad_alignment here but access_denied there.
class map_entry_func_ro final : public document_port_registry_entry {
public:
    explicit map_entry_func_ro(register_getter<std::int64_t> getter) : getter_(std::move(getter)) {}

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        if (offset != 0)
            return refuse(bad_alignment);
        if (buffer.size() != sizeof(std::int64_t))
            return refuse(invalid_parameter);
        // Callers always give a getter; an empty one is refused rather than called.
        if (!getter_)
            return refuse(access_denied);
        std::int64_t value = 0;
        if (const auto error = getter_(value))
            return std::unexpected(error);
        detail::store_value(value, buffer);
        return sizeof(std::int64_t);
    }

    port_access_result write(std::uint64_t, std::span<const std::byte>) const override
    {
        // Refused whatever the offset and size, since there is no setter to call.
        return refuse(access_denied);
    }

private:
    register_getter<std::int64_t> getter_;
};

} // namespace

// Defined in a source file, so other files can link only against the types instantiated below.
// Supporting a further type takes another instantiation here, besides satisfying func_value_type.
template <func_value_type T>
std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<T> getter, register_setter<T> setter)
{
    return std::make_unique<map_entry_func_rw<T>>(std::move(getter), std::move(setter));
}

template std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<std::int64_t>,
                                                                          register_setter<std::int64_t>);
template std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<std::uint32_t>,
                                                                          register_setter<std::uint32_t>);
// The register is sizeof(bool) bytes long, usually 1, so a client that accesses it as a 4-byte
// integer gets invalid_parameter.
template std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<bool>,
                                                                          register_setter<bool>);
template std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<float>,
                                                                          register_setter<float>);
template std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<std::string>,
                                                                          register_setter<std::string>);

// Fixed to 64-bit integers, so the register is 8 bytes long and needs no template.
std::unique_ptr<document_port_registry_entry> make_func_ro_entry(register_getter<std::int64_t> getter)
{
    return std::make_unique<map_entry_func_ro>(std::move(getter));
}

} // namespace genicam_gen
