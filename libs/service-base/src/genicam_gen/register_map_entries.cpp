// The register map's command, address-space and read-only text entries.
#include "genicam_gen/register_map_entries.h"

#include "genicam_gen/register_entry_support.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace genicam_gen {

namespace {

using namespace GenICam::errors;
using detail::refuse;

// Implements the entries that carry out reads and writes of a register range, mostly by handing
// them to functions supplied by the caller. The factory functions at the end return them through
// the entry base, so the classes stay private to this source. Each access yields either a count or
// an error code, and an error from a supplied function is passed on unchanged. The accesses are
// const and the entries keep no record of earlier ones. The command entry here ignores offset and
// data, and refuses reads.
class register_map_command final : public document_port_registry_entry {
public:
    explicit register_map_command(register_command command) : command_(std::move(command)) {}

    port_access_result read(std::uint64_t, std::span<std::byte>) const override { return refuse(access_denied); }

    /// Whatever is written, the command runs once.
    port_access_result write(std::uint64_t, std::span<const std::byte>) const override
    {
        // Callers always give a command; an empty one is refused rather than called.
        if (!command_)
            return refuse(access_denied);
        // The command returns an error code, and one that tests true means failure; the write then
        // reports that error instead of a count.
        if (const auto error = command_())
            return std::unexpected(error);
        return 1;
    }

private:
    register_command command_;
};

// Passes offset and bytes straight through, without any range check of its own, so the supplied
// functions must judge which offsets and lengths they accept.
class register_map_address_space final : public document_port_registry_entry {
public:
    register_map_address_space(address_space_reader reader, address_space_writer writer)
        : reader_(std::move(reader)), writer_(std::move(writer))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        // An empty function cannot be called, so a missing direction is refused before anything
        // else happens.
        if (!reader_)
            return refuse(access_denied);
        if (const auto error = reader_(offset, buffer))
            return std::unexpected(error);
        // The reader reports only success or failure, not a count, so success has to mean that it
        // filled the whole buffer.
        return buffer.size();
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (!writer_)
            return refuse(access_denied);
        if (const auto error = writer_(offset, data))
            return std::unexpected(error);
        return data.size();
    }

private:
    address_space_reader reader_;
    address_space_writer writer_;
};

// Reads and writes share through_window and differ only in the function they pass to it. The
// translation is asked for again on every access, so no earlier address is reused.
class register_map_camera_window final : public document_port_registry_entry {
public:
    register_map_camera_window(camera_window_translator translate, camera_reader reader, camera_writer writer)
        : translate_(std::move(translate)), reader_(std::move(reader)), writer_(std::move(writer))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        return through_window(offset, buffer, reader_);
    }

    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        return through_window(offset, data, writer_);
    }

    std::optional<port_access_result> camera_window_address(std::uint64_t offset,
                                                            std::uint64_t length) const override
    {
        // The optional is filled in either case, with the camera address or with the translator's
        // error, so a caller must still check the inner result.
        return translate_(offset, length);
    }

private:
    /// The access at the camera address the offset stands for; an empty
    /// `access` is a direction the window does not offer.
    template <class Bytes, class Access>
    port_access_result through_window(std::uint64_t offset, Bytes bytes, const Access& access) const
    {
        // Tested before translating, so a direction that is not offered gives access_denied even
        // for an offset the translator would reject.
        if (!access)
            return refuse(access_denied);
        // The translator gets the length as well as the offset, so it can judge the whole access
        // and not just its first byte. If it fails, the camera function is not called.
        const auto address = translate_(offset, bytes.size());
        if (!address)
            return std::unexpected(address.error());
        if (const auto error = access(*address, bytes))
            return std::unexpected(error);
        return bytes.size();
    }

    // Called without a test for emptiness, unlike the reader and the writer, so a window must be
    // made with a translator.
    camera_window_translator translate_;
    camera_reader reader_;
    camera_writer writer_;
};

// Serves bytes directly from the caller's memory; it neither copies nor frees the text.
class register_map_ro_string final : public document_port_registry_entry {
public:
    register_map_ro_string(std::uint64_t length, const char* text) : length_(length), text_(text) {}

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        // Must precede the subtraction below: the values are unsigned, so an offset beyond the
        // length would wrap to a huge remainder.
        if (offset >= length_)
            return refuse(invalid_parameter);
        // With a length of 16, a read of 8 bytes at offset 12 copies 4 bytes and reports 4; the
        // rest of the buffer is left untouched.
        const auto count = std::min<std::uint64_t>(length_ - offset, buffer.size());
        // An empty buffer may have a null data pointer, which memcpy does not accept even for zero
        // bytes.
        if (count != 0)
            std::memcpy(buffer.data(), text_ + offset, static_cast<std::size_t>(count));
        return count;
    }

    port_access_result write(std::uint64_t, std::span<const std::byte>) const override
    {
        return refuse(access_denied);
    }

    // Has to agree with read above, which cuts a read that runs past the end instead of refusing
    // it.
    bool shortens_reads_at_range_end() const noexcept override { return true; }

private:
    std::uint64_t length_;
    const char* text_;
};

// An entry whose maker declared that its functions reach only memory.
class register_map_memory_only final : public document_port_registry_entry {
public:
    // The wrapped entry must not be null, since the methods below use it unchecked; with_reach
    // sees to that.
    explicit register_map_memory_only(std::unique_ptr<document_port_registry_entry> entry)
        : entry_(std::move(entry))
    {
    }

    port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        return entry_->read(offset, buffer);
    }
    port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        return entry_->write(offset, data);
    }
    // Forwarded because wrapping must not change this answer; otherwise a wrapped text entry would
    // report the base's answer instead of its own.
    bool shortens_reads_at_range_end() const noexcept override { return entry_->shortens_reads_at_range_end(); }
    // Rests on the declaration alone: the wrapped entry is not asked, so a wrong only_memory at
    // the call site goes unnoticed here.
    bool reaches_only_memory() const noexcept override { return true; }

private:
    std::unique_ptr<document_port_registry_entry> entry_;
};

} // namespace

std::unique_ptr<document_port_registry_entry> with_reach(std::unique_ptr<document_port_registry_entry> entry,
                                                         entry_reach reach)
{
    // A null entry comes back as null, and an entry declared as reaching anything is returned
    // unwrapped, so it keeps its own answer to reaches_only_memory.
    if (reach != entry_reach::only_memory || !entry)
        return entry;
    return std::make_unique<register_map_memory_only>(std::move(entry));
}

std::unique_ptr<document_port_registry_entry> make_command_entry(register_command command)
{
    return std::make_unique<register_map_command>(std::move(command));
}

std::unique_ptr<document_port_registry_entry> make_address_space_entry(address_space_reader reader,
                                                                       address_space_writer writer)
{
    return std::make_unique<register_map_address_space>(std::move(reader), std::move(writer));
}

std::unique_ptr<document_port_registry_entry> make_camera_window_entry(camera_window_translator translate,
                                                                       camera_reader reader, camera_writer writer)
{
    return std::make_unique<register_map_camera_window>(std::move(translate), std::move(reader), std::move(writer));
}

std::unique_ptr<document_port_registry_entry> make_ro_string_entry(std::uint64_t length, const char* text)
{
    return std::make_unique<register_map_ro_string>(length, text);
}

} // namespace genicam_gen
