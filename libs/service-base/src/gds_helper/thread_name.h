// Thread naming. Linux holds at most 15 characters of a thread's name and
// refuses a longer one outright, so every name goes through fit_thread_name
// first; a name the system still refuses is logged, never silently dropped.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace gds_helper {

/// The longest thread name Linux keeps.
inline constexpr std::size_t max_thread_name_chars = 15;

/// The name unchanged up to 15 characters; a longer one keeps its first 9
/// and its last 5 characters joined by '~', so names that differ only in a
/// trailing index or only in their start stay apart.
std::string fit_thread_name(std::string_view name);

void set_thread_name(const char* name);
void set_thread_name(std::string_view name);
void set_thread_name(const std::string& name);
void set_thread_name(const char* name, pthread_t thread);
void set_thread_name(const std::string& name, pthread_t thread);

} // namespace gds_helper
