// Registers backed by a feature's variable: the value-reference entries.
#include "genicam_gen/register_entry_support.h"
#include "genicam_gen/register_map_entries.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace genicam_gen {

namespace {

using namespace GenICam::errors;
using detail::refuse;

// A variable reached by plain access, or one whose every access is atomic.
template <class T>
T current_value(const T& variable)
{
    return variable;
}

// For an atomic_ref argument both overloads fit, and this one wins as the more specialised; the
// general one would return the atomic_ref itself instead of the value.
template <class T>
T current_value(const std::atomic_ref<T>& variable)
{
    // The value is copied out in one atomic load, so a concurrent atomic store is seen either
    // whole or not at all.
    return variable.load();
}

template <class T>
void assign_value(T& variable, T value)
{
    variable = value;
}

// The atomic_ref is taken as const because it is a member used from const methods; storing through
// it changes the variable, not the reference object.
template <class T>
void assign_value(const std::atomic_ref<T>& variable, T value)
{
    variable.store(value);
}

// One register over one variable of fixed size. Variable is either T& for plain access or
// std::atomic_ref<T>, and the overloads above choose the matching way to load and store.
template <class T, class Variable = T&>
class register_entry_for_value_ref final : public document_port_registry_entry {
public:
    register_entry_for_value_ref(Variable variable, value_written_callback on_write)
        : variable_(variable), on_write_(std::move(on_write))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        // The register can be accessed only from its start: reading the upper half of an 8-byte
        // value at offset 4 is refused, not served in part.
        if (offset != 0)
            return refuse(bad_alignment);
        // A buffer too short for the whole value is refused before anything is stored in it.
        if (buffer.size() < sizeof(T))
            return refuse(invalid_parameter);
        detail::store_value(current_value(variable_), buffer);
        // The whole buffer is reported as read, so none of it may keep what
        // the caller had there before.
        std::ranges::fill(buffer.subspan(sizeof(T)), std::byte{0});
        // An int32_t read into an 8-byte buffer puts the value in bytes 0 to 3, zeros in bytes 4
        // to 7, and returns 8.
        return buffer.size();
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (offset != 0)
            return refuse(bad_alignment);
        if (data.size() < sizeof(T))
            return refuse(invalid_parameter);
        // Both checks come first, so a refused write leaves the variable unchanged and does not
        // run the callback.
        assign_value(variable_, detail::load_value<T>(data));
        // The callback runs after the assignment and so can already see the new value. It runs on
        // every accepted write, even when the value stays the same. The test is needed because
        // calling an empty std::function throws.
        if (on_write_)
            on_write_();
        // Only the bytes the value takes are counted: 8 bytes written to an int32_t return 4,
        // unlike a read, which reports the whole buffer.
        return sizeof(T);
    }

    // With a callback set, a write also runs the feature's code, so the entry no longer counts as
    // memory only.
    bool reaches_only_memory() const noexcept override { return !on_write_; }

private:
    // A T& member stays writable inside const methods, which is what lets the const write() assign
    // through it. The entry does not own the variable, so the variable must outlive it.
    Variable variable_;
    value_written_callback on_write_;
};

// Text has no fixed size, so this specialisation has no minimum length for reads or writes and
// leaves the filling of the read buffer to store_text.
template <>
class register_entry_for_value_ref<std::string> final : public document_port_registry_entry {
public:
    register_entry_for_value_ref(std::string& variable, value_written_callback on_write)
        : variable_(variable), on_write_(std::move(on_write))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        if (offset != 0)
            return refuse(bad_alignment);
        return detail::store_text(variable_, buffer);
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (offset != 0)
            return refuse(bad_alignment);
        // The text ends at the first zero byte, or at the end of the data when there is none. The
        // bytes 'A', 'B', 0, 'C' store "AB", and empty data clears the string.
        const auto end = std::ranges::find(data, std::byte{0});
        variable_.assign(reinterpret_cast<const char*>(data.data()),
                         static_cast<std::size_t>(end - data.begin()));
        if (on_write_)
            on_write_();
        // The terminator and whatever follows it count as written, so the four bytes of the
        // example above return 4.
        return data.size();
    }

    bool reaches_only_memory() const noexcept override { return !on_write_; }

private:
    std::string& variable_;
    value_written_callback on_write_;
};

} // namespace

template <value_ref_type T>
std::unique_ptr<document_port_registry_entry> make_value_ref_entry(T& variable, value_written_callback on_write)
{
    return std::make_unique<register_entry_for_value_ref<T>>(variable, std::move(on_write));
}

// The template body is visible only in this file, so each supported type needs its own
// instantiation here; a type without one fails at link time.
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::int64_t&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::uint64_t&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::int32_t&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::uint32_t&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(bool&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(float&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(double&, value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::string&, value_written_callback);

template <shared_value_ref_type T>
std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<T> variable,
                                                                   value_written_callback on_write)
{
    // Copying an atomic_ref gives another reference to the same variable. As long as any of them
    // exists, the variable may be accessed only through atomic_refs.
    return std::make_unique<register_entry_for_value_ref<T, std::atomic_ref<T>>>(variable, std::move(on_write));
}

template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<std::int64_t>,
                                                                            value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<std::uint64_t>,
                                                                            value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<std::int32_t>,
                                                                            value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<std::uint32_t>,
                                                                            value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<float>,
                                                                            value_written_callback);
template std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<double>,
                                                                            value_written_callback);

} // namespace genicam_gen
