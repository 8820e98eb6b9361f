// The "Usb3Vision Driver Error" category: texts and generic conditions of the
// driver codes.
#include "u3v_device/u3vdrv_error_category.h"

#include <cerrno>
#include <string>

namespace {

struct code_row {
    int code;
    const char* message;
    int generic_errno;
};

constexpr code_row code_table[] = {
    {0, "Success", 0},
    {-1, "Generic error", EIO},
    {-2, "Not implemented", EOPNOTSUPP},
    {-3, "Invalid parameter", EINVAL},
    {-4, "Access denied", EACCES},
    {-5, "Timed out", ETIMEDOUT},
    {-6, "Out of memory", ENOMEM},
    {-11, "Device lost", ENODEV},
    {-12, "Device not open", EACCES},
    {-41, "Invalid Address", EFAULT},
    {-42, "Write Protect", EACCES},
    {-43, "Bad Alignment", EINVAL},
    {-45, "Busy", EBUSY},
    {-46, "Message Timeout", ETIMEDOUT},
    {-47, "Invalid header", EBADMSG},
    {-48, "Wrong config", ENOSYS},
    {-49, "Unsupported driver installed for device", EPROTOTYPE},
};

constexpr code_row unknown_code{1, "Unknown error", EINVAL};

const code_row& find_row(int code) noexcept
{
    for (const auto& row : code_table) {
        if (row.code == code)
            return row;
    }
    return unknown_code;
}

class u3vdrv_error_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "Usb3Vision Driver Error"; }

    std::string message(int code) const override { return find_row(code).message; }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        return {find_row(code).generic_errno, std::generic_category()};
    }
};

} // namespace

namespace u3vdrv {

const std::error_category& u3vdrv_category() noexcept
{
    // Never destroyed: a consumer's clean-up at exit (a handler it registered
    // before loading the producer) still calls in after the library's
    // static objects are gone, and its error codes name this category.
    static const auto* const category = new u3vdrv_error_category;
    return *category;
}

std::error_code make_error_code(u3vdrv_errc code) noexcept
{
    return {static_cast<int>(code), u3vdrv_category()};
}

} // namespace u3vdrv
