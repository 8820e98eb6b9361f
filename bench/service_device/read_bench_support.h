// What the register-read benchmarks share: the emulated bus with one camera
// for the service and one for this process, a 4-byte read through the device
// layer, per-thread context switches, and the counters of a set of samples.
#pragma once

#include "thread_switches.h"
#include "u3v_device/libusb_u3v_device.h"

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace libusb_wrapper {
class context;
}

namespace usb_camera {
class testbed;
}

namespace read_bench {

/// The camera the service opens.
inline constexpr const char* service_serial = "RPCBENCH";
/// The camera this process (or its reading child) opens: two processes
/// cannot claim one camera's control interface.
inline constexpr const char* local_serial = "LOCALBENCH";
/// The camera a reading child process opens.
inline constexpr const char* child_serial = "CHILDBENCH";
/// The first bootstrap register.
inline constexpr std::uint64_t register_address = 0;

/// Warnings and worse only, and not on the console (a reading child's
/// stdout carries its measurements).
void quiet_logging();

/// The emulated bus with both cameras, made before the first libusb context
/// of the process; null when the process does not run under the preload.
usb_camera::testbed* bed();

using claimed_camera = std::shared_ptr<u3vdrv::impl::libusb::libusb_u3v_device>;

/// The camera with `serial` opened and claimed in this process through the device layer.
std::expected<claimed_camera, std::string> claim_camera(const libusb_wrapper::context& context,
                                                        const char* serial);

/// One timed 4-byte read in microseconds, or nothing when it failed.
std::optional<double> timed_read(u3vdrv::impl::libusb::libusb_u3v_device& device);

/// The context switches of every thread of `pids` now, by "pid/tid".
using switch_snapshot = std::map<std::string, orv_bench::thread_switches>;
switch_snapshot snapshot(std::initializer_list<pid_t> pids);

/// Voluntary switches per read of the whole run, with a per-thread breakdown
/// (voluntary/involuntary per read) on stderr.
double switches_per_read(const char* label, const switch_snapshot& before, const switch_snapshot& after,
                         std::size_t reads);

/// The median and 99th percentile (microseconds) as counters, and the
/// switches per read when given.
void report(benchmark::State& state, const std::vector<double>& samples, double switches);

/// The program's mode as the reading child of interleaved_read: one timed
/// read of `child_serial` per byte on stdin, its time in microseconds as a
/// line on stdout ("-1" when it failed); ends at the end of stdin.
inline constexpr const char* stepped_reader_option = "--stepped-device-reader";
int stepped_reader_main();

} // namespace read_bench
