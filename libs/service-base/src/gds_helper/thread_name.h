// Thread naming. Names are passed to the system unchanged: Linux refuses names
// longer than 15 characters, and the thread then keeps its previous name.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace gds_helper {

void set_thread_name(const char* name);
void set_thread_name(std::string_view name);
void set_thread_name(const std::string& name);
void set_thread_name(const char* name, pthread_t thread);
void set_thread_name(const std::string& name, pthread_t thread);

} // namespace gds_helper
