# Warnings and sanitizer flags shared by every target of the project.
add_library(orv_build_flags INTERFACE)
target_compile_options(orv_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
  -fno-fast-math)

if(ORV_SANITIZE AND ORV_TSAN)
  message(FATAL_ERROR "ORV_SANITIZE and ORV_TSAN cannot be combined")
endif()
if(ORV_SANITIZE)
  target_compile_options(orv_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orv_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(ORV_TSAN)
  # -Wno-tsan: asio's standalone fences (atomic_thread_fence) are its own
  # business; the warning would stop a build with warnings as errors.
  target_compile_options(orv_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(orv_build_flags INTERFACE -fsanitize=thread)
endif()
