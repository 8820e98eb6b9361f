// Thread names set through pthread_setname_np.
#include "gds_helper/thread_name.h"

namespace gds_helper {

void set_thread_name(const char* name, pthread_t thread)
{
    if (name != nullptr)
        pthread_setname_np(thread, name);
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
