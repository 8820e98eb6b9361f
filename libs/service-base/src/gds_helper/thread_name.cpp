// Thread names fitted to what Linux keeps and set through pthread_setname_np.
#include "gds_helper/thread_name.h"

#include "gds_helper/log/log.h"

#include <system_error>

namespace gds_helper {
namespace {

constexpr std::size_t kept_head_chars = 9;
constexpr std::size_t kept_tail_chars = max_thread_name_chars - kept_head_chars - 1;

} // namespace

std::string fit_thread_name(std::string_view name)
{
    if (name.size() <= max_thread_name_chars)
        return std::string(name);
    std::string fitted(name.substr(0, kept_head_chars));
    fitted += '~';
    fitted += name.substr(name.size() - kept_tail_chars);
    return fitted;
}

void set_thread_name(const char* name, pthread_t thread)
{
    if (name == nullptr)
        return;
    const std::string fitted = fit_thread_name(name);
    if (const int result = pthread_setname_np(thread, fitted.c_str()); result != 0)
        GDS_LOG(log::level::warn, log::channel::def, "Thread name '{}' not applied: {}", fitted,
                std::error_code(result, std::generic_category()).message());
}

void set_thread_name(const std::string& name, pthread_t thread)
{
    set_thread_name(name.c_str(), thread);
}

void set_thread_name(const char* name)
{
    set_thread_name(name, pthread_self());
}

void set_thread_name(const std::string& name)
{
    set_thread_name(name.c_str(), pthread_self());
}

void set_thread_name(std::string_view name)
{
    set_thread_name(std::string(name));
}

} // namespace gds_helper
