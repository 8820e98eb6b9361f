# Every dependency is a Debian package installed by scripts/test.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
# Every binary links its own copy of the XML library, from the static archive:
# the GenICam parser sets that copy's allocation functions (its tree arena),
# which must never be those of a consumer's own XML library in the process
# the producer file is loaded into. Link this target, not pugixml's own.
add_library(orv_pugixml INTERFACE)
target_link_libraries(orv_pugixml INTERFACE pugixml::static)
find_package(ZLIB REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
# The test consumer writes received frames as PNG files.
find_package(PNG REQUIRED)

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# libzip's CMake package names tools Debian ships in another package: use pkg-config.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# standalone asio is header only
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(orv_asio INTERFACE)
target_include_directories(orv_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(orv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

if(ORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
endif()
if(ORV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
