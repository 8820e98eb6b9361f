// The binary file writer.
#include "gentl_producer/BinaryFile.h"

#include "gentl_producer/gentl_api.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace GenTL::Producer::Util {
namespace {

std::string errno_text(int value)
{
    // A zero value means the failed call left no code; EIO then stands in, so the text does not
    // read as success.
    return std::generic_category().message(value != 0 ? value : EIO);
}

} // namespace

Error write_binary_file(const std::string& path, const void* data, size_t size)
{
    // Cleared so a code left by an earlier call cannot be reported as the cause.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return {GC_ERR_ERROR, "Failed to open file '{}'. Err: {}.", path, errno_text(errno)};
    // With size 0 fwrite is skipped, so data may be null and the result is an empty file.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Saved here because fclose may overwrite it.
    const int write_errno = errno;
    // Buffered bytes reach the file only at close: a failed close is a lost write.
    const bool closed = std::fclose(file) == 0;
    if (!written)
        return {GC_ERR_IO, "Failed to write file '{}'. Err: {}.", path, errno_text(write_errno)};
    if (!closed)
        return {GC_ERR_IO, "Failed to write file '{}'. Err: {}.", path, errno_text(errno)};
    return {};
}

Error write_binary_file(const std::string& path, size_t size, const void* data)
{
    return write_binary_file(path, data, size);
}

} // namespace GenTL::Producer::Util
