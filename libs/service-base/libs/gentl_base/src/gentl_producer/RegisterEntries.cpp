// Reads and writes of the register entry kinds that are not templates.
#include "gentl_producer/RegisterEntries.h"

#include "gentl_producer/gentl_api.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace GenTL::Producer::Util {
namespace {

Error denied()
{
    return {GC_ERR_ACCESS_DENIED, std::string{}};
}

Error outside()
{
    return {GC_ERR_INVALID_ADDRESS, std::string{}};
}

Error too_small()
{
    return {GC_ERR_BUFFER_TOO_SMALL, std::string{}};
}

} // namespace

// Refused whatever the offset and size, since a command holds no value to serve.
Error Command::read(uint64_t, void*, size_t*)
{
    return denied();
}

Error Command::write(uint64_t, const void*, size_t*)
{
    // A command made without a function has nothing to run: refused like any
    // register without the function an access needs.
    if (!execute_)
        return denied();
    // The written bytes are not looked at: any write triggers the function, and its error becomes
    // the result of the write.
    return execute_();
}

namespace {

/// Copies the register bytes [offset, offset + *size) of a text served in a
/// register of `length` bytes, NUL past the text.
Error read_text(std::string_view text, uint64_t length, uint64_t offset, void* buffer, const size_t* size)
{
    const size_t n = *size;
    if (n > length || n > length - offset)
        return outside();
    auto* out = static_cast<char*>(buffer);
    // For the text "abc" in a register of 10 bytes, a read of 4 at offset 2 copies one byte, the
    // c, and the lines below add three NULs. At or past the end of the text nothing is copied and
    // the whole answer is NULs.
    const size_t copied = offset < text.size() ? std::min<size_t>(text.size() - offset, n) : 0;
    if (copied > 0)
        std::memcpy(out, text.data() + offset, copied);
    if (n > copied)
        std::memset(out + copied, 0, n - copied);
    return {};
}

} // namespace

Error StringRef::read(uint64_t offset, void* buffer, size_t* size)
{
    std::shared_lock lock(mutex_);
    return read_text(variable_, length_, offset, buffer, size);
}

Error StringRef::write(uint64_t offset, const void* buffer, size_t* size)
{
    const size_t n = *size;
    if (n > length_)
        return outside();
    // With a register of 16 bytes, a write of 20 was refused above as an invalid address, while 8
    // bytes at offset 10 exceed the 6 that remain and are refused here as a size error.
    if (n > length_ - offset)
        return too_small();
    {
        std::unique_lock lock(mutex_);
        // A write ends the string where its bytes end: "XY" at offset 2 of "abcdef" gives "abXY".
        // When the offset lies past the old text, the resize fills the gap with NULs.
        std::string updated = variable_.substr(0, std::min<size_t>(variable_.size(), offset));
        updated.resize(offset, '\0');
        updated.append(static_cast<const char*>(buffer), n);
        variable_ = std::move(updated);
    }
    // Called after the lock is released, so the function may read this register again without
    // blocking on itself.
    if (on_write_)
        on_write_();
    return {};
}

Error DocumentText::read(uint64_t offset, void* buffer, size_t* size)
{
    // No lock is taken, unlike in StringRef, because the text does not change once built.
    return read_text(text_, length_, offset, buffer, size);
}

Error DocumentText::write(uint64_t, const void*, size_t*)
{
    return {GC_ERR_ACCESS_DENIED, "The module's GenICam document is read-only"};
}

// The offset is ignored: the reader gets a span of the requested size, which may be shorter than
// the register, and fills it from its own start.
Error ReadWriteSpan::read(uint64_t, void* buffer, size_t* size)
{
    if (!reader_)
        return denied();
    if (*size > length_)
        return too_small();
    return reader_(std::span<std::byte>(static_cast<std::byte*>(buffer), *size));
}

Error ReadWriteSpan::write(uint64_t, const void* buffer, size_t* size)
{
    if (!writer_)
        return denied();
    if (*size > length_)
        return too_small();
    return writer_(std::span<const std::byte>(static_cast<const std::byte*>(buffer), *size));
}

Error ReadWriteString::read(uint64_t offset, void* buffer, size_t* size)
{
    if (!reader_)
        return denied();
    const size_t n = *size;
    // A read from the start that fits the register lets the reader fill the consumer's buffer
    // directly, and the size stays as requested.
    if (offset == 0 && n <= length_)
        return reader_(static_cast<char*>(buffer), n);
    // Other reads fetch the whole register first and copy out the wanted part. With a length of
    // 64, a read of 10 at offset 60 serves 4 bytes and reports 4.
    std::vector<char> scratch(length_, '\0');
    Error result = reader_(scratch.data(), scratch.size());
    if (result.failed())
        return result;
    const size_t served = std::min<size_t>(n, length_ - offset);
    *size = served;
    std::memcpy(buffer, scratch.data() + offset, served);
    return {};
}

Error ReadWriteString::write(uint64_t offset, const void* buffer, size_t* size)
{
    if (offset != 0)
        return outside();
    if (!writer_)
        return denied();
    // Longer input is cut and not refused: 100 bytes for a register of 64 hand 64 to the writer,
    // and the size tells the consumer so.
    const size_t taken = std::min<size_t>(*size, length_);
    *size = taken;
    return writer_(static_cast<const char*>(buffer), taken);
}

Error ReadWriteString_func::read(uint64_t offset, void* buffer, size_t* size)
{
    if (!getter_)
        return denied();
    std::string text;
    Error result = getter_(text);
    if (result.failed())
        return result;
    if (text.size() > length_)
        text.resize(length_);
    if (offset < text.size()) {
        // Only existing text is served: 10 bytes asked at offset 3 of "hello" give "lo" and a size
        // of 2, and the rest of the buffer is not touched.
        const size_t served = std::min<size_t>(*size, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, served);
        *size = served;
    } else {
        // At or past the end of the text the read succeeds with size 0. The buffer is cleared
        // first, since the clearing needs the requested size.
        std::memset(buffer, 0, *size);
        *size = 0;
    }
    return {};
}

Error ReadWriteString_func::write(uint64_t offset, const void* buffer, size_t* size)
{
    if (offset != 0)
        return outside();
    if (!setter_)
        return denied();
    const size_t taken = std::min<size_t>(*size, length_);
    *size = taken;
    // The view points into the consumer's buffer, so a setter that keeps the text must copy it.
    return setter_(std::string_view(static_cast<const char*>(buffer), taken));
}

} // namespace GenTL::Producer::Util
