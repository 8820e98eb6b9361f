// The entry kinds of a module's register map. Numbers travel in the host's
// (little-endian) byte order, copied through a local value: the consumer's
// buffer need not be aligned for the type, and a numeric register serves
// exactly the width of its type. Functions and variables belong to the
// module, which outlives its map. Entries run on any consumer thread and at
// once: those of functions hold no lock of the map while the function runs
// (it may call into the service or back into the port) and the module's
// functions guard what they touch.
#pragma once

#include "gentl_producer/RegisterMapEntry.h"
#include "gentl_producer/gentl_api.h"

#include <atomic>
#include <concepts>
#include <cstring>
#include <functional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

namespace GenTL::Producer::Util {

template <typename T>
concept RegisterNumber = std::same_as<T, bool> || std::same_as<T, uint32_t> || std::same_as<T, int64_t> ||
                         std::same_as<T, uint64_t> || std::same_as<T, float>;

/// A write runs the command; a read is refused.
class Command final : public RegisterMapEntry {
public:
    explicit Command(std::function<Error()> execute) : execute_(std::move(execute)) {}
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    std::function<Error()> execute_;
};

/// A module variable read and written as its bytes. Consumer threads read and
/// write it at any time, so the register accesses it atomically and the
/// module reads it with load_register_variable; on_write runs after the store.
template <RegisterNumber T>
class ValueRef final : public RegisterMapEntry {
public:
    ValueRef(T& variable, std::function<void()> on_write) : variable_(variable), on_write_(std::move(on_write)) {}

    Error read(uint64_t, void* buffer, size_t*) override
    {
        const T value = std::atomic_ref<T>(variable_).load(std::memory_order_relaxed);
        std::memcpy(buffer, &value, sizeof value);
        return {};
    }

    Error write(uint64_t, const void* buffer, size_t*) override
    {
        T value;
        if constexpr (std::same_as<T, bool>) {
            // Any non-zero byte is true; a bool is never loaded from a raw byte.
            unsigned char byte = 0;
            std::memcpy(&byte, buffer, 1);
            value = byte != 0;
        } else {
            std::memcpy(&value, buffer, sizeof value);
        }
        std::atomic_ref<T>(variable_).store(value, std::memory_order_relaxed);
        if (on_write_)
            on_write_();
        return {};
    }

private:
    T& variable_;
    std::function<void()> on_write_;
};

/// The module's reading of a variable it put behind a ValueRef register.
template <RegisterNumber T>
T load_register_variable(const T& variable) noexcept
{
    // Never written through this reference: the load only needs the address.
    return std::atomic_ref<T>(const_cast<T&>(variable)).load(std::memory_order_relaxed);
}

/// A module string of a fixed register length. A string cannot be loaded in
/// one step: reads share and writes own the map's lock for the copy only,
/// and the module reads the variable only through the register.
class StringRef final : public RegisterMapEntry {
public:
    StringRef(std::string& variable, std::shared_mutex& mutex, std::function<void()> on_write, uint64_t length)
        : variable_(variable), mutex_(mutex), on_write_(std::move(on_write)), length_(length)
    {
    }
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    std::string& variable_;
    std::shared_mutex& mutex_;
    std::function<void()> on_write_;
    uint64_t length_;
};

/// The module's GenICam document: fixed once built, served one byte longer
/// than the text (that byte reads as NUL); a write is refused.
class DocumentText final : public RegisterMapEntry {
public:
    DocumentText(const std::string& text, uint64_t length) : text_(text), length_(length) {}
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    const std::string& text_;
    uint64_t length_;
};

/// A number served by a getter and a setter (either may be missing).
template <RegisterNumber T>
class ReadWrite final : public RegisterMapEntry {
public:
    ReadWrite(std::function<Error(T&)> getter, std::function<Error(T)> setter)
        : getter_(std::move(getter)), setter_(std::move(setter))
    {
    }

    Error read(uint64_t, void* buffer, size_t*) override
    {
        if (!getter_)
            return {GC_ERR_ACCESS_DENIED, std::string{}};
        T value{};
        Error result = getter_(value);
        if (result.succeeded())
            std::memcpy(buffer, &value, sizeof value);
        return result;
    }

    Error write(uint64_t, const void* buffer, size_t*) override
    {
        if (!setter_)
            return {GC_ERR_ACCESS_DENIED, std::string{}};
        if constexpr (std::same_as<T, bool>) {
            unsigned char byte = 0;
            std::memcpy(&byte, buffer, 1);
            return setter_(byte != 0);
        } else {
            T value;
            std::memcpy(&value, buffer, sizeof value);
            return setter_(value);
        }
    }

private:
    std::function<Error(T&)> getter_;
    std::function<Error(T)> setter_;
};

/// A block of bytes handed to a reader or a writer as a whole.
class ReadWriteSpan final : public RegisterMapEntry {
public:
    using Reader = std::function<Error(std::span<std::byte>)>;
    using Writer = std::function<Error(std::span<const std::byte>)>;

    ReadWriteSpan(Reader reader, Writer writer, uint64_t length)
        : reader_(std::move(reader)), writer_(std::move(writer)), length_(length)
    {
    }
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    Reader reader_;
    Writer writer_;
    uint64_t length_;
};

/// A text register filled by a reader into a character buffer.
class ReadWriteString final : public RegisterMapEntry {
public:
    using Reader = std::function<Error(char* buffer, size_t size)>;
    using Writer = std::function<Error(const char* data, size_t size)>;

    ReadWriteString(Reader reader, Writer writer, uint64_t length)
        : reader_(std::move(reader)), writer_(std::move(writer)), length_(length)
    {
    }
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    Reader reader_;
    Writer writer_;
    uint64_t length_;
};

/// A text register served by a getter returning a string.
class ReadWriteString_func final : public RegisterMapEntry {
public:
    using Getter = std::function<Error(std::string&)>;
    using Setter = std::function<Error(std::string_view)>;

    ReadWriteString_func(Getter getter, Setter setter, uint64_t length)
        : getter_(std::move(getter)), setter_(std::move(setter)), length_(length)
    {
    }
    Error read(uint64_t offset, void* buffer, size_t* size) override;
    Error write(uint64_t offset, const void* buffer, size_t* size) override;

private:
    Getter getter_;
    Setter setter_;
    uint64_t length_;
};

} // namespace GenTL::Producer::Util
