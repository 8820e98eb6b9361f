// The name of the calling thread, as the tests of thread naming read it.
#pragma once

#include <pthread.h>

#include <string>

namespace rpc_test {

inline std::string current_thread_name()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace rpc_test
