// A consumer that does everything GenTL allows, from 8 threads at once, on
// the producer file loaded with dlopen beside the real service and two
// emulated cameras that stream: random calls of every exported function on
// live, closed, stale and garbage handles (handles of another kind, small
// numbers, null), with null and short stacked entries, sizes smaller than the
// buffers, writes into the module documents, and opens, closes, starts,
// stops, flushes, announces, revokes and queues in any order; some event
// waits have no time limit, and a thread of its own kills every live event
// now and then, so such a wait ends by a kill or a close. Every call
// must answer success or a GenTL error, and none may stay in the producer
// longer than the limit: the watchdog then prints what every thread and the
// service were doing and ends the run. The run lasts ORV_CHAOS_SECONDS
// (25 by default; the long runs under the sanitizers set it to 1800) with a
// per-call limit of ORV_CHAOS_CALL_LIMIT seconds (20 by default), and prints
// the calls made per function. Two more runs do the same while the cameras
// leave the bus and come back, and while the service is killed and started
// again, at random moments (a camera stays on the bus 0.3 to 1.5 s between
// leavings, or ORV_CHAOS_PLUGGED_MS up to twice that: a camera that stays
// longer keeps its files longer). After the last GCCloseLib no service
// connection or USB context of the producer may be left, and the process
// holds about as many descriptors as before the first GCInitLib.
// With ORV_CHAOS_ATTACKS (see chaos_attackers.h) other users attack the
// service all the while; it must then stop on SIGTERM with the attackers
// still at it, and the run prints the most descriptors and threads it held.
#include "gentl_producer/gentl_api.h"

#include "call_watchdog.h"
#include "chaos_attackers.h"
#include "cti_stream_fixture.h"
#include "gentl_answers.h"
#include "process_census.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using gentl_test::attacked_cameras;
using gentl_test::attacked_service_options;
using gentl_test::call_watchdog;
using gentl_test::chaos_attackers;
using gentl_test::open_descriptors;
using gentl_test::process_census_over_time;
using gentl_test::process_threads;
using gentl_test::small_camera;
using usb_camera::testing::emulated_bus;

constexpr std::size_t thread_count = call_watchdog::slots;

/// The errors the summary counts apart: GC_ERR_ERROR down to
/// GC_ERR_AMBIGUOUS, then the custom one.
constexpr std::size_t error_kinds = GC_ERR_ERROR - GC_ERR_AMBIGUOUS + 2;

std::size_t error_kind(GC_ERROR error)
{
    return error == GC_ERR_CUSTOM_ID ? error_kinds - 1 : static_cast<std::size_t>(GC_ERR_ERROR - error);
}

GC_ERROR error_of_kind(std::size_t kind)
{
    return kind == error_kinds - 1 ? GC_ERR_CUSTOM_ID : static_cast<GC_ERROR>(GC_ERR_ERROR - static_cast<int>(kind));
}

/// The service's log lines that warn or report an error, each kind (its
/// numbers left out) with its count: what the attacks made the service say.
std::string warnings_of(const std::string& log)
{
    std::map<std::string, long> kinds;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::string lower = line;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("warn") == std::string::npos && lower.find("error") == std::string::npos)
            continue;
        std::string kind;
        for (const char c : line)
            if (std::isdigit(static_cast<unsigned char>(c)) == 0 && kind.size() < 160)
                kind += c;
        ++kinds[kind];
    }
    std::string text;
    for (const auto& [kind, count] : kinds)
        text += fmt::format("  {:>7} x {}\n", count, kind);
    return text;
}

/// The lines of `log` that hold `text`.
std::vector<std::string> lines_holding(const std::string& log, std::string_view text)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

/// The producer's threads that belong to a system's service connection or to
/// a stream's own USB context; none may outlive the last GCCloseLib.
std::vector<std::string> producer_threads_left()
{
    std::vector<std::string> left;
    for (auto& [id, name] : process_threads())
        if (name.starts_with("clt-ipc") || name.starts_with("u3v-libusb"))
            left.push_back(std::move(name));
    return left;
}

long environment_number(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

enum class kind { system, iface, device, remote, stream, event, buffer };

/// Every handle the threads were given, live or closed, and a few the
/// producer never gave; and the memory announced from here, which goes back
/// to the pool only once the producer has let go of it (its revoke, or the
/// close of its stream or of a module above).
class handle_pool {
public:
    static constexpr std::size_t slab_size = 160 * 120 * 2;
    static constexpr std::size_t slab_limit = 4096;

    void add(kind k, void* handle, void* parent)
    {
        if (handle == nullptr)
            return;
        std::lock_guard lock(mutex_);
        if (records_.size() >= 4096) {
            // Forget the oldest closed records; the live ones stay.
            std::erase_if(records_, [n = 0](const record& r) mutable { return r.closed && n++ < 1024; });
        }
        records_.push_back({handle, parent, k, false});
    }

    /// The handle and everything below it are gone; their memory is free again.
    void closed(void* handle)
    {
        std::lock_guard lock(mutex_);
        std::vector<void*> gone{handle};
        for (std::size_t i = 0; i < gone.size(); ++i) {
            for (record& r : records_) {
                if (!r.closed && (r.handle == gone[i] || r.parent == gone[i])) {
                    r.closed = true;
                    if (r.handle != gone[i])
                        gone.push_back(r.handle);
                }
            }
        }
        for (slab& s : slabs_) {
            if (s.stream != nullptr && std::ranges::find(gone, s.stream) != gone.end())
                s.stream = nullptr, s.buffer = nullptr;
        }
    }

    /// The library was closed: every handle is stale and every slab free.
    void all_closed()
    {
        std::lock_guard lock(mutex_);
        for (record& r : records_)
            r.closed = true;
        for (slab& s : slabs_)
            s.stream = nullptr, s.buffer = nullptr;
    }

    std::size_t live_count(kind k)
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count_if(records_, [k](const record& r) { return r.k == k && !r.closed; }));
    }

    std::vector<void*> live(kind k)
    {
        std::lock_guard lock(mutex_);
        std::vector<void*> handles;
        for (const record& r : records_)
            if (r.k == k && !r.closed)
                handles.push_back(r.handle);
        return handles;
    }

    /// Mostly a live handle of the kind, else a closed one, else garbage.
    void* pick(kind k, std::mt19937_64& random)
    {
        const unsigned roll = random() % 100;
        std::lock_guard lock(mutex_);
        if (roll < 88) {
            const bool want_live = roll < 76;
            std::size_t count = 0;
            for (const record& r : records_)
                count += r.k == k && r.closed != want_live;
            if (count != 0) {
                std::size_t chosen = random() % count;
                for (const record& r : records_) {
                    if (r.k == k && r.closed != want_live && chosen-- == 0)
                        return r.handle;
                }
            }
        }
        switch (random() % 5) {
        case 0: return nullptr;
        case 1: return reinterpret_cast<void*>(random() % 4096 + 1);  // a small number: any module's handle
        case 2: return reinterpret_cast<void*>(&garbage_);
        case 3: {
            if (records_.empty())
                return nullptr;
            return records_[random() % records_.size()].handle;  // a handle of another kind
        }
        default: return reinterpret_cast<void*>(random() | 1);
        }
    }

    /// Memory for DSAnnounceBuffer on the stream, or null when every slab is held.
    std::byte* take_slab(void* stream)
    {
        std::lock_guard lock(mutex_);
        for (slab& s : slabs_) {
            if (s.stream == nullptr) {
                s.stream = stream;
                return s.memory.get();
            }
        }
        if (slabs_.size() >= slab_limit)
            return nullptr;
        slabs_.push_back({std::make_unique<std::byte[]>(slab_size), stream, nullptr});
        return slabs_.back().memory.get();
    }
    void slab_announced(std::byte* memory, void* buffer)
    {
        std::lock_guard lock(mutex_);
        for (slab& s : slabs_) {
            if (s.memory.get() == memory)
                s.buffer = buffer;
        }
    }
    /// The announce failed, or the buffer was revoked: the slab is free again.
    void slab_free(std::byte* memory)
    {
        std::lock_guard lock(mutex_);
        for (slab& s : slabs_) {
            if (s.memory.get() == memory)
                s.stream = nullptr, s.buffer = nullptr;
        }
    }

private:
    struct record {
        void* handle;
        void* parent;
        kind k;
        bool closed;
    };
    struct slab {
        std::unique_ptr<std::byte[]> memory;
        void* stream;
        void* buffer;
    };
    std::mutex mutex_;
    std::vector<record> records_;
    std::vector<slab> slabs_;
    std::uint64_t garbage_ = 0;
};

/// The exported functions, resolved by name; all of them are called.
#define CHAOS_FUNCTIONS(X)                                                                                             \
    X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCInitLibShared) X(GCCloseLib) X(GCReadPort) X(GCWritePort)         \
    X(GCGetPortURL) X(GCGetPortInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(GCGetNumPortURLs) X(GCGetPortURLInfo)  \
    X(GCReadPortStacked) X(GCWritePortStacked) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush)      \
    X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo)    \
    X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID)           \
    X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(IFGetParentTL) X(DevGetPort) X(DevGetNumDataStreams)   \
    X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose) X(DevGetParentIF) X(DSAnnounceBuffer)        \
    X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo)               \
    X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer) X(DSGetBufferInfo) X(DSGetBufferChunkData)         \
    X(DSGetParentDev) X(DSGetNumBufferParts) X(DSGetBufferPartInfo) X(DSGetBufferInfoStacked)

enum function_index : std::size_t {
#define CHAOS_INDEX(name) f_##name,
    CHAOS_FUNCTIONS(CHAOS_INDEX)
#undef CHAOS_INDEX
        function_count
};

constexpr std::array<const char*, function_count> function_names{
#define CHAOS_NAME(name) #name,
    CHAOS_FUNCTIONS(CHAOS_NAME)
#undef CHAOS_NAME
};

class chaos_consumer : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
#define CHAOS_RESOLVE(name) name = resolve<P##name>(#name);
        CHAOS_FUNCTIONS(CHAOS_RESOLVE)
#undef CHAOS_RESOLVE
    }

    /// One call: counted, watched, and its answer checked.
    GC_ERROR made(std::size_t function, GC_ERROR answer)
    {
        calls[function].fetch_add(1, std::memory_order_relaxed);
        if (answer == GC_ERR_SUCCESS)
            successes[function].fetch_add(1, std::memory_order_relaxed);
        else if (gentl_test::is_gentl_answer(answer))
            errors[function][error_kind(answer)].fetch_add(1, std::memory_order_relaxed);
        odd_answers.check(answer, function_names[function]);
        return answer;
    }

    /// An info buffer and a size no greater than it (sometimes 0, sometimes no buffer at all).
    struct info_target {
        std::array<std::uint8_t, 256> bytes{};
        size_t size = 0;
        INFO_DATATYPE type = 0;
        void* buffer(std::mt19937_64& random)
        {
            static constexpr std::array<size_t, 6> sizes{0, 1, 4, 8, 64, 256};
            size = sizes[random() % sizes.size()];
            return random() % 8 == 0 ? nullptr : bytes.data();
        }
    };

    void one_call(std::mt19937_64& random, call_watchdog::call& busy);
    /// The whole run: the cameras, the service, the threads and the checks
    /// after the last close; `disturbance` (when given) runs on a thread of
    /// its own meanwhile, until its stop is requested.
    void run(const std::function<void(std::stop_token)>& disturbance);
    void print_summary(std::chrono::seconds ran) const;

#define CHAOS_MEMBER(name) P##name name = nullptr;
    CHAOS_FUNCTIONS(CHAOS_MEMBER)
#undef CHAOS_MEMBER

    handle_pool pool;
    /// The consumer's count of its own successful initialisations less its
    /// closes: the handles it knows die only when the count reaches zero.
    /// Initialisations and closes run under the mutex, so the count is the
    /// library's (which serialises them as well).
    std::mutex library_mutex;
    long library_depth = 0;
    long library_closes = 0; // the closes that took the library down
    /// Each test's own: the cameras of a test before stay on the one emulated bus.
    std::vector<std::string> camera_serials{"CHAOS-A", "CHAOS-B"};
    std::vector<usb_camera::camera*> cameras;
    /// How the service is started, also again after a kill.
    service_test::service_options service_start{{"--log-level", "2"}};
    /// What the services killed during the run wrote (the disturber's until it ends).
    std::string killed_services_output;
    /// Services killed during the run (their files' requests go with them).
    long services_killed = 0;
    std::array<std::atomic<long>, function_count> calls{};
    std::array<std::atomic<long>, function_count> successes{};
    /// The longest call of each function, in microseconds.
    std::array<std::atomic<long long>, function_count> longest_us{};
    std::array<std::array<std::atomic<long>, error_kinds>, function_count> errors{};
    gentl_test::odd_answer_log odd_answers;
};

void chaos_consumer::one_call(std::mt19937_64& random, call_watchdog::call& busy)
{
    const auto any = [&](kind k) { return pool.pick(k, random); };
    const auto port = [&]() -> void* {
        static constexpr std::array kinds{kind::system, kind::iface, kind::device, kind::remote, kind::stream};
        return any(kinds[random() % kinds.size()]);
    };
    const auto stream_of = [&]() { return static_cast<DS_HANDLE>(any(kind::stream)); };
    info_target info;
    char text[512] = {};
    size_t text_size = 0;
    const auto text_buffer = [&]() -> char* {
        static constexpr std::array<size_t, 5> sizes{0, 1, 16, 256, 512};
        text_size = sizes[random() % sizes.size()];
        return random() % 8 == 0 ? nullptr : text;
    };
    // Weighted so that the streams open, fill and drain often enough to race.
    static constexpr std::array<std::pair<std::size_t, unsigned>, function_count> weights = [] {
        std::array<std::pair<std::size_t, unsigned>, function_count> table{};
        for (std::size_t i = 0; i < function_count; ++i)
            table[i] = {i, 2};
        for (std::size_t busy_one : {f_DSQueueBuffer, f_EventGetData, f_DSAllocAndAnnounceBuffer, f_DSGetBufferInfo,
                                     f_DSStartAcquisition, f_IFOpenDevice, f_DevOpenDataStream, f_GCRegisterEvent,
                                     f_DSAnnounceBuffer, f_DSRevokeBuffer, f_GCWritePort, f_GCReadPort, f_DSStopAcquisition,
                                     f_DSFlushQueue})
            table[busy_one].second = 8;
        for (std::size_t rare : {f_DevClose, f_DSClose, f_GCInitLibShared})
            table[rare].second = 1;
        // Drawn on their own below: each closes what every thread streams with.
        for (std::size_t rarest : {f_GCCloseLib, f_TLClose, f_IFClose})
            table[rarest].second = 0;
        return table;
    }();
    static constexpr unsigned total_weight = [] {
        unsigned sum = 0;
        for (const auto& [index, weight] : weights)
            sum += weight;
        return sum;
    }();

    std::size_t function = f_GCCloseLib;
    if (const auto draw = random() % 40000; draw < 20) {
        function = draw == 0 ? f_GCCloseLib : draw < 10 ? f_TLClose : f_IFClose;
    } else {
        unsigned roll = static_cast<unsigned>(random() % total_weight);
        for (const auto& [index, weight] : weights) {
            if (roll < weight) {
                function = index;
                break;
            }
            roll -= weight;
        }
    }
    // Every open system, interface, device and stream holds descriptors (a
    // service connection, a libusb context, a device node), and the
    // emulation maps only so many: past a few live ones, an open closes one instead.
    static constexpr std::size_t live_limit = 3;
    if (function == f_TLOpen && pool.live_count(kind::system) >= live_limit)
        function = f_TLClose;
    else if (function == f_TLOpenInterface && pool.live_count(kind::iface) >= 2 * live_limit)
        function = f_IFClose;
    else if (function == f_IFOpenDevice && pool.live_count(kind::device) >= 2 * live_limit)
        function = f_DevClose;
    else if (function == f_DevOpenDataStream && pool.live_count(kind::stream) >= 2 * live_limit)
        function = f_DSClose;
    busy.at(function_names[function]);
    const auto call_started = std::chrono::steady_clock::now();
    // Whichever way the switch leaves, the call's time counts towards its function's longest.
    struct note_duration {
        std::atomic<long long>& longest;
        std::chrono::steady_clock::time_point started;
        ~note_duration()
        {
            const long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
            long long seen = longest.load(std::memory_order_relaxed);
            while (took > seen && !longest.compare_exchange_weak(seen, took, std::memory_order_relaxed)) {
            }
        }
    } noted{longest_us[function], call_started};

    switch (function) {
    case f_GCGetInfo:
        made(function, GCGetInfo(static_cast<TL_INFO_CMD>(random() % 12), &info.type, info.buffer(random), &info.size));
        break;
    case f_GCGetLastError: {
        GC_ERROR code = 0;
        char* out = text_buffer();
        made(function, GCGetLastError(random() % 8 == 0 ? nullptr : &code, out, &text_size));
        break;
    }
    case f_GCInitLib: {
        std::lock_guard lock(library_mutex);
        if (made(function, GCInitLib()) == GC_ERR_SUCCESS)
            ++library_depth;
        break;
    }
    case f_GCInitLibShared: {
        // The library counts its initialisations and closes only with the
        // last GCCloseLib: an open library gets a balanced pair, so that the
        // count stays at one and a later GCCloseLib really closes.
        std::lock_guard lock(library_mutex);
        if (made(function, GCInitLibShared()) != GC_ERR_SUCCESS)
            break;
        if (library_depth == 0)
            ++library_depth;
        else
            made(f_GCCloseLib, GCCloseLib());
        break;
    }
    case f_GCCloseLib: {
        std::lock_guard lock(library_mutex);
        if (made(function, GCCloseLib()) == GC_ERR_SUCCESS && --library_depth == 0) {
            ++library_closes;
            pool.all_closed();
        }
        break;
    }
    case f_GCReadPort: {
        std::array<std::uint8_t, 4096> bytes{};
        size_t size = random() % 2 == 0 ? 4 : random() % bytes.size();
        const std::uint64_t address = random() % 3 == 0 ? random() % 0x100 * 4 : random() % 0x40000;
        made(function, GCReadPort(port(), address, random() % 16 == 0 ? nullptr : bytes.data(),
                                  random() % 16 == 0 ? nullptr : &size));
        break;
    }
    case f_GCWritePort: {
        void* target = port();
        std::uint32_t value = static_cast<std::uint32_t>(random());
        size_t size = sizeof value;
        std::uint64_t address = random() % 0x2000;
        if (random() % 2 == 0) {
            // The camera's acquisition on or off through its remote port.
            target = any(kind::remote);
            value = static_cast<std::uint32_t>(random() % 2);
            address = value != 0 ? usb_camera::u3v::feature::acquisition_start : usb_camera::u3v::feature::acquisition_stop;
            value = 1;
        } else {
            // A module's own document and registers: refused, or a setting changed.
            size = random() % (sizeof value + 1);
        }
        made(function, GCWritePort(target, address, &value, &size));
        break;
    }
    case f_GCGetPortURL: made(function, GCGetPortURL(port(), text_buffer(), &text_size)); break;
    case f_GCGetPortInfo:
        made(function, GCGetPortInfo(port(), static_cast<PORT_INFO_CMD>(random() % 14), &info.type,
                                     info.buffer(random), &info.size));
        break;
    case f_GCRegisterEvent: {
        static constexpr std::array sources{kind::stream, kind::device, kind::iface, kind::system, kind::remote};
        void* source = any(sources[random() % sources.size()]);
        static constexpr std::array<EVENT_TYPE, 4> types{EVENT_NEW_BUFFER, EVENT_ERROR, EVENT_REMOTE_DEVICE,
                                                         EVENT_MODULE};
        EVENT_HANDLE event = nullptr;
        if (made(function, GCRegisterEvent(source, types[random() % types.size()], &event)) == GC_ERR_SUCCESS)
            pool.add(kind::event, event, source);
        break;
    }
    case f_GCUnregisterEvent: {
        static constexpr std::array sources{kind::stream, kind::device, kind::iface};
        made(function, GCUnregisterEvent(any(sources[random() % sources.size()]),
                                         random() % 2 == 0 ? EVENT_NEW_BUFFER : EVENT_ERROR));
        break;
    }
    case f_GCGetNumPortURLs: {
        std::uint32_t count = 0;
        made(function, GCGetNumPortURLs(port(), random() % 16 == 0 ? nullptr : &count));
        break;
    }
    case f_GCGetPortURLInfo:
        made(function, GCGetPortURLInfo(port(), static_cast<std::uint32_t>(random() % 3),
                                        static_cast<URL_INFO_CMD>(random() % 12), &info.type, info.buffer(random),
                                        &info.size));
        break;
    case f_GCReadPortStacked:
    case f_GCWritePortStacked: {
        std::array<std::array<std::uint8_t, 64>, 8> bytes{};
        std::array<PORT_REGISTER_STACK_ENTRY, 8> entries{};
        for (auto& entry : entries) {
            const std::size_t index = static_cast<std::size_t>(&entry - entries.data());
            entry.Address = random() % 3 == 0 ? usb_camera::u3v::feature::acquisition_start : random() % 0x1000;
            entry.pBuffer = random() % 6 == 0 ? nullptr : bytes[index].data();
            entry.Size = random() % 65;
        }
        size_t count = random() % (entries.size() + 1);
        void* target = port();
        if (function == f_GCReadPortStacked)
            made(function, GCReadPortStacked(target, random() % 16 == 0 ? nullptr : entries.data(), &count));
        else
            made(function, GCWritePortStacked(target, random() % 16 == 0 ? nullptr : entries.data(), &count));
        break;
    }
    case f_EventGetData: {
        EVENT_HANDLE event = any(kind::event);
        std::array<std::uint8_t, 512> record{};
        size_t size = random() % 4 == 0 ? random() % record.size() : sizeof(EVENT_NEW_BUFFER_DATA);
        const std::uint64_t timeout = random() % 8 == 0   ? GENTL_INFINITE
                                      : random() % 3 == 0 ? 0
                                                          : random() % 150;
        if (made(function, EventGetData(event, random() % 16 == 0 ? nullptr : record.data(), &size, timeout)) ==
                GC_ERR_SUCCESS &&
            size == sizeof(EVENT_NEW_BUFFER_DATA)) {
            // A delivered buffer goes back most of the time, as a consumer would do.
            EVENT_NEW_BUFFER_DATA data{};
            std::memcpy(&data, record.data(), sizeof data);
            if (random() % 4 != 0) {
                busy.at("DSQueueBuffer (after EventGetData)");
                made(f_DSQueueBuffer, DSQueueBuffer(stream_of(), data.BufferHandle));
            }
        }
        break;
    }
    case f_EventGetDataInfo: {
        std::array<std::uint8_t, 64> record{};
        for (auto& byte : record)
            byte = static_cast<std::uint8_t>(random());
        made(function, EventGetDataInfo(any(kind::event), random() % 16 == 0 ? nullptr : record.data(),
                                        random() % (record.size() + 1), static_cast<EVENT_DATA_INFO_CMD>(random() % 5),
                                        &info.type, info.buffer(random), &info.size));
        break;
    }
    case f_EventGetInfo:
        made(function, EventGetInfo(any(kind::event), static_cast<EVENT_INFO_CMD>(random() % 8), &info.type,
                                    info.buffer(random), &info.size));
        break;
    case f_EventFlush: made(function, EventFlush(any(kind::event))); break;
    case f_EventKill: made(function, EventKill(any(kind::event))); break;
    case f_TLOpen: {
        TL_HANDLE system = nullptr;
        if (made(function, TLOpen(random() % 32 == 0 ? nullptr : &system)) == GC_ERR_SUCCESS)
            pool.add(kind::system, system, nullptr);
        break;
    }
    case f_TLClose: {
        void* system = any(kind::system);
        if (made(function, TLClose(system)) == GC_ERR_SUCCESS)
            pool.closed(system);
        break;
    }
    case f_TLGetInfo:
        made(function, TLGetInfo(any(kind::system), static_cast<TL_INFO_CMD>(random() % 12), &info.type,
                                 info.buffer(random), &info.size));
        break;
    case f_TLGetNumInterfaces: {
        std::uint32_t count = 0;
        made(function, TLGetNumInterfaces(any(kind::system), &count));
        break;
    }
    case f_TLGetInterfaceID:
        made(function, TLGetInterfaceID(any(kind::system), static_cast<std::uint32_t>(random() % 3), text_buffer(),
                                        &text_size));
        break;
    case f_TLGetInterfaceInfo:
    case f_TLOpenInterface: {
        void* system = any(kind::system);
        char id[256] = {};
        size_t size = sizeof id;
        if (TLGetInterfaceID(system, static_cast<std::uint32_t>(random() % 2), id, &size) != GC_ERR_SUCCESS)
            std::snprintf(id, sizeof id, "%s", random() % 2 == 0 ? "" : "no such interface");
        if (function == f_TLGetInterfaceInfo) {
            made(function, TLGetInterfaceInfo(system, id, static_cast<INTERFACE_INFO_CMD>(random() % 8), &info.type,
                                              info.buffer(random), &info.size));
        } else {
            IF_HANDLE iface = nullptr;
            if (made(function, TLOpenInterface(system, id, &iface)) == GC_ERR_SUCCESS)
                pool.add(kind::iface, iface, system);
        }
        break;
    }
    case f_TLUpdateInterfaceList: {
        bool8_t changed = 0;
        made(function, TLUpdateInterfaceList(any(kind::system), random() % 2 == 0 ? nullptr : &changed, random() % 100));
        break;
    }
    case f_IFClose: {
        void* iface = any(kind::iface);
        if (made(function, IFClose(iface)) == GC_ERR_SUCCESS)
            pool.closed(iface);
        break;
    }
    case f_IFGetInfo:
        made(function, IFGetInfo(any(kind::iface), static_cast<INTERFACE_INFO_CMD>(random() % 8), &info.type,
                                 info.buffer(random), &info.size));
        break;
    case f_IFGetNumDevices: {
        std::uint32_t count = 0;
        made(function, IFGetNumDevices(any(kind::iface), &count));
        break;
    }
    case f_IFGetDeviceID:
        made(function, IFGetDeviceID(any(kind::iface), static_cast<std::uint32_t>(random() % 3), text_buffer(),
                                     &text_size));
        break;
    case f_IFUpdateDeviceList: {
        bool8_t changed = 0;
        made(function, IFUpdateDeviceList(any(kind::iface), random() % 2 == 0 ? nullptr : &changed, random() % 100));
        break;
    }
    case f_IFGetDeviceInfo:
    case f_IFOpenDevice: {
        void* iface = any(kind::iface);
        char id[256] = {};
        size_t size = sizeof id;
        if (IFGetDeviceID(iface, static_cast<std::uint32_t>(random() % 2), id, &size) != GC_ERR_SUCCESS)
            std::snprintf(id, sizeof id, "%s", random() % 2 == 0 ? "" : "no such device");
        if (function == f_IFGetDeviceInfo) {
            made(function, IFGetDeviceInfo(iface, id, static_cast<DEVICE_INFO_CMD>(random() % 16), &info.type,
                                           info.buffer(random), &info.size));
        } else {
            // The camera other users read with large reads is theirs: its
            // description alone takes seconds to fetch beside them.
            if (std::string_view(id).find(attacked_cameras::large_serial) != std::string_view::npos)
                std::snprintf(id, sizeof id, "%s", "no such device");
            static constexpr std::array<DEVICE_ACCESS_FLAGS, 4> modes{DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL,
                                                                      DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE};
            DEV_HANDLE device = nullptr;
            if (made(function, IFOpenDevice(iface, id, modes[random() % modes.size()], &device)) == GC_ERR_SUCCESS)
                pool.add(kind::device, device, iface);
        }
        break;
    }
    case f_IFGetParentTL: {
        TL_HANDLE parent = nullptr;
        made(function, IFGetParentTL(any(kind::iface), random() % 16 == 0 ? nullptr : &parent));
        break;
    }
    case f_DevGetPort: {
        void* device = any(kind::device);
        PORT_HANDLE remote = nullptr;
        if (made(function, DevGetPort(device, &remote)) == GC_ERR_SUCCESS)
            pool.add(kind::remote, remote, device);
        break;
    }
    case f_DevGetNumDataStreams: {
        std::uint32_t count = 0;
        made(function, DevGetNumDataStreams(any(kind::device), &count));
        break;
    }
    case f_DevGetDataStreamID:
        made(function, DevGetDataStreamID(any(kind::device), static_cast<std::uint32_t>(random() % 2), text_buffer(),
                                          &text_size));
        break;
    case f_DevOpenDataStream: {
        void* device = any(kind::device);
        char id[256] = {};
        size_t size = sizeof id;
        if (DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS || random() % 16 == 0)
            std::snprintf(id, sizeof id, "%s", "no such stream");
        DS_HANDLE stream = nullptr;
        if (made(function, DevOpenDataStream(device, id, &stream)) == GC_ERR_SUCCESS)
            pool.add(kind::stream, stream, device);
        break;
    }
    case f_DevGetInfo:
        made(function, DevGetInfo(any(kind::device), static_cast<DEVICE_INFO_CMD>(random() % 16), &info.type,
                                  info.buffer(random), &info.size));
        break;
    case f_DevClose: {
        void* device = any(kind::device);
        if (made(function, DevClose(device)) == GC_ERR_SUCCESS)
            pool.closed(device);
        break;
    }
    case f_DevGetParentIF: {
        IF_HANDLE parent = nullptr;
        made(function, DevGetParentIF(any(kind::device), random() % 16 == 0 ? nullptr : &parent));
        break;
    }
    case f_DSAnnounceBuffer: {
        DS_HANDLE stream = stream_of();
        std::byte* memory = pool.take_slab(stream);
        if (memory == nullptr)
            break;
        // Never more than the memory holds: a consumer that lies upwards hands over memory it does not own.
        const size_t size = random() % 4 == 0 ? random() % handle_pool::slab_size : handle_pool::slab_size;
        BUFFER_HANDLE buffer = nullptr;
        if (made(function, DSAnnounceBuffer(stream, memory, size, memory, &buffer)) == GC_ERR_SUCCESS) {
            pool.slab_announced(memory, buffer);
            pool.add(kind::buffer, buffer, stream);
            if (random() % 2 == 0)
                made(f_DSQueueBuffer, DSQueueBuffer(stream, buffer));
        } else {
            pool.slab_free(memory);
        }
        break;
    }
    case f_DSAllocAndAnnounceBuffer: {
        DS_HANDLE stream = stream_of();
        const size_t size = random() % 4 == 0 ? random() % (handle_pool::slab_size * 2) : handle_pool::slab_size;
        BUFFER_HANDLE buffer = nullptr;
        if (made(function, DSAllocAndAnnounceBuffer(stream, size, nullptr, &buffer)) == GC_ERR_SUCCESS) {
            pool.add(kind::buffer, buffer, stream);
            if (random() % 2 == 0)
                made(f_DSQueueBuffer, DSQueueBuffer(stream, buffer));
        }
        break;
    }
    case f_DSFlushQueue:
        made(function, DSFlushQueue(stream_of(), static_cast<ACQ_QUEUE_TYPE>(random() % 6)));
        break;
    case f_DSStartAcquisition: {
        static constexpr std::array<std::uint64_t, 4> counts{GENTL_INFINITE, GENTL_INFINITE, 1, 5};
        made(function, DSStartAcquisition(stream_of(), random() % 8 == 0 ? static_cast<ACQ_START_FLAGS>(1)
                                                                           : ACQ_START_FLAGS_DEFAULT,
                                          counts[random() % counts.size()]));
        break;
    }
    case f_DSStopAcquisition:
        made(function, DSStopAcquisition(stream_of(), random() % 2 == 0 ? ACQ_STOP_FLAGS_KILL : ACQ_STOP_FLAGS_DEFAULT));
        break;
    case f_DSGetInfo:
        made(function, DSGetInfo(stream_of(), static_cast<STREAM_INFO_CMD>(random() % 24), &info.type,
                                 info.buffer(random), &info.size));
        break;
    case f_DSGetBufferID: {
        DS_HANDLE stream = stream_of();
        BUFFER_HANDLE buffer = nullptr;
        if (made(function, DSGetBufferID(stream, static_cast<std::uint32_t>(random() % 6), &buffer)) == GC_ERR_SUCCESS)
            pool.add(kind::buffer, buffer, stream);
        break;
    }
    case f_DSClose: {
        DS_HANDLE stream = stream_of();
        if (made(function, DSClose(stream)) == GC_ERR_SUCCESS)
            pool.closed(stream);
        break;
    }
    case f_DSRevokeBuffer: {
        void* memory = nullptr;
        void* user = nullptr;
        if (made(function, DSRevokeBuffer(stream_of(), any(kind::buffer), &memory, &user)) == GC_ERR_SUCCESS &&
            memory != nullptr)
            pool.slab_free(static_cast<std::byte*>(memory));
        break;
    }
    case f_DSQueueBuffer: made(function, DSQueueBuffer(stream_of(), any(kind::buffer))); break;
    case f_DSGetBufferInfo:
        made(function, DSGetBufferInfo(stream_of(), any(kind::buffer), static_cast<BUFFER_INFO_CMD>(random() % 40),
                                       &info.type, info.buffer(random), &info.size));
        break;
    case f_DSGetBufferChunkData: {
        std::array<SINGLE_CHUNK_DATA, 8> chunks{};
        size_t count = random() % (chunks.size() + 1);
        made(function, DSGetBufferChunkData(stream_of(), any(kind::buffer), random() % 4 == 0 ? nullptr : chunks.data(),
                                            &count));
        break;
    }
    case f_DSGetParentDev: {
        DEV_HANDLE parent = nullptr;
        made(function, DSGetParentDev(stream_of(), random() % 16 == 0 ? nullptr : &parent));
        break;
    }
    case f_DSGetNumBufferParts: {
        std::uint32_t parts = 0;
        made(function, DSGetNumBufferParts(stream_of(), any(kind::buffer), &parts));
        break;
    }
    case f_DSGetBufferPartInfo:
        made(function, DSGetBufferPartInfo(stream_of(), any(kind::buffer), static_cast<std::uint32_t>(random() % 2),
                                           static_cast<BUFFER_PART_INFO_CMD>(random() % 12), &info.type,
                                           info.buffer(random), &info.size));
        break;
    case f_DSGetBufferInfoStacked: {
        std::array<std::array<std::uint8_t, 16>, 6> bytes{};
        std::array<DS_BUFFER_INFO_STACKED, 6> entries{};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].iInfoCmd = static_cast<BUFFER_INFO_CMD>(random() % 40);
            entries[i].pBuffer = random() % 6 == 0 ? nullptr : bytes[i].data();
            entries[i].iSize = random() % 17;
        }
        made(function, DSGetBufferInfoStacked(stream_of(), any(kind::buffer), random() % 16 == 0 ? nullptr : entries.data(),
                                              random() % (entries.size() + 1)));
        break;
    }
    default: break;
    }
}

void chaos_consumer::print_summary(std::chrono::seconds ran) const
{
    long total = 0;
    std::string lines;
    for (std::size_t i = 0; i < function_count; ++i) {
        total += calls[i].load();
        std::vector<std::string> answered;
        for (std::size_t kind = 0; kind < error_kinds; ++kind)
            if (const long count = errors[i][kind].load(); count != 0)
                answered.push_back(fmt::format("{} x{}", static_cast<int>(error_of_kind(kind)), count));
        lines += fmt::format("  {:<26} {:>9} calls, {:>8} succeeded, longest {:>7.1f} ms{}{}\n", function_names[i],
                             calls[i].load(), successes[i].load(), static_cast<double>(longest_us[i].load()) / 1000.0,
                             answered.empty() ? "" : "; errors ", fmt::join(answered, ", "));
    }
    std::printf("chaos consumer: %ld calls of %zu functions from %zu threads in %lld s\n%s", total, function_count,
                thread_count, static_cast<long long>(ran.count()), lines.c_str());
    std::fflush(stdout);
}

void chaos_consumer::run(const std::function<void(std::stop_token)>& disturbance)
{
    const auto attacks = gentl_test::chosen_attacks();
    ASSERT_TRUE(attacks.has_value()) << attacks.error();
    const bool attacked = !attacks->empty();
    if (attacked) {
        ASSERT_EQ(::geteuid(), 0u) << "the attackers of ORV_CHAOS_ATTACKS are other users: run as root";
    }
    for (const std::string& serial : camera_serials)
        cameras.push_back(&emulated_bus().add_camera(attacked ? attacked_cameras::consumer_camera(serial)
                                                              : small_camera(serial)));
    if (attacked) {
        // The attacking users open the cameras through the service, which
        // opens a camera only for a user the system lets use its node.
        std::vector<usb_camera::camera*> attacked_ones = cameras;
        attacked_ones.push_back(&emulated_bus().add_camera(attacked_cameras::large_camera()));
        for (usb_camera::camera* each : attacked_ones)
            emulated_bus().set_node_access(*each, {0666, 0, 0});
        service_start = attacked_service_options(sandbox, std::move(service_start));
    }
    const auto duration = std::chrono::seconds(environment_number("ORV_CHAOS_SECONDS", 25));
    // The service outlives the run, its summary and its stop.
    service_start.lifetime = std::max(service_start.lifetime, duration + std::chrono::seconds(1800));
    service.emplace(sandbox, service_start);
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    std::optional<chaos_attackers> attackers;
    std::optional<process_census_over_time> census;
    if (attacked) {
        attackers.emplace(sandbox, *attacks, camera_serials.front());
        ASSERT_EQ(attackers->failure(), "");
        census.emplace(service->pid());
        std::printf("chaos consumer: attacks %s, each by users 65534 and 65533\n",
                    fmt::format("{}", fmt::join(*attacks, ",")).c_str());
    }

    const auto limit = std::chrono::seconds(environment_number("ORV_CHAOS_CALL_LIMIT", 20));
    const auto seed = static_cast<std::uint64_t>(environment_number(
        "ORV_CHAOS_SEED", static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff)));
    std::printf("chaos consumer: seed %llu, %lld s, call limit %lld s\n", static_cast<unsigned long long>(seed),
                static_cast<long long>(duration.count()), static_cast<long long>(limit.count()));

    const std::size_t descriptors_before = open_descriptors();
    const std::map<int, std::string> targets_before = gentl_test::descriptor_targets_outside_emulation();
    // A start that finds both cameras open, so that streaming begins at once.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    library_depth = 1;
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    pool.add(kind::system, system, nullptr);
    std::vector<IF_HANDLE> opened_interfaces;
    std::size_t cameras_open = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cameras_open < camera_serials.size() && std::chrono::steady_clock::now() < deadline) {
        (void)TLUpdateInterfaceList(system, nullptr, 1000);
        std::uint32_t interfaces = 0;
        (void)TLGetNumInterfaces(system, &interfaces);
        for (std::uint32_t i = 0; i < interfaces; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            IF_HANDLE iface = nullptr;
            if (TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS ||
                TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
                continue;  // open already: kept below
            opened_interfaces.push_back(iface);
            pool.add(kind::iface, iface, system);
        }
        cameras_open = 0;
        for (IF_HANDLE iface : opened_interfaces) {
            (void)IFUpdateDeviceList(iface, nullptr, 1000);
            std::uint32_t devices = 0;
            (void)IFGetNumDevices(iface, &devices);
            for (std::uint32_t d = 0; d < devices; ++d) {
                char id[256] = {};
                size_t size = sizeof id;
                if (IFGetDeviceID(iface, d, id, &size) != GC_ERR_SUCCESS)
                    continue;
                const bool ours = std::ranges::any_of(camera_serials, [&](const std::string& serial) {
                    return std::string_view(id).find(serial) != std::string_view::npos;
                });
                DEV_HANDLE device = nullptr;
                if (ours && IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device) == GC_ERR_SUCCESS)
                    pool.add(kind::device, device, iface);
                cameras_open += ours;
            }
        }
        if (cameras_open < camera_serials.size())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(cameras_open, camera_serials.size()) << last_error_text();

    std::array<const char*, call_watchdog::slots> names{"chaos 0", "chaos 1", "chaos 2", "chaos 3",
                                                       "chaos 4", "chaos 5", "chaos 6", "chaos 7"};
    call_watchdog dog(names, limit, [this] { return std::vector<pid_t>{service->pid()}; });
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> running{true};
    {
        std::vector<std::jthread> threads;
        for (std::size_t slot = 0; slot < thread_count; ++slot) {
            threads.emplace_back([&, slot] {
                std::mt19937_64 random(seed * 7919 + slot);
                while (running.load(std::memory_order_relaxed)) {
                    call_watchdog::call busy(dog, slot, "");
                    one_call(random, busy);
                }
            });
        }
        // Outside the watchdog: what disturbs the consumer from outside.
        std::jthread disturber;
        if (disturbance)
            disturber = std::jthread(disturbance);
        // Outside the watchdog: its kills end the waits without a limit.
        threads.emplace_back([&] {
            while (running.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(200ms);
                for (void* event : pool.live(kind::event))
                    made(f_EventKill, EventKill(event));
            }
        });
        while (std::chrono::steady_clock::now() - started < duration)
            std::this_thread::sleep_for(100ms);
        running = false;
    }
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    {
        // Closing everything that is left is watched too.
        call_watchdog::call busy(dog, 0, "final GCCloseLib");
        for (long i = 0; i <= library_depth && GCCloseLib() == GC_ERR_SUCCESS; ++i) {
        }
        EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED)
            << "the library counted more initialisations than it was given";
    }
    print_summary(ran);
    // Everything the library opened goes with its last close: the service
    // connections of every system, the USB contexts of every stream. The
    // margin leaves room for what the rest of the process (the emulation,
    // the logging) may hold open meanwhile.
    const std::vector<std::string> threads_left = producer_threads_left();
    const std::size_t descriptors_after = open_descriptors();
    std::printf("chaos consumer: the library closed %ld times during the run; %zu descriptors before GCInitLib, %zu "
                "after the last GCCloseLib, %zu connection or USB threads left\n",
                library_closes, descriptors_before, descriptors_after, threads_left.size());
    EXPECT_TRUE(threads_left.empty()) << fmt::format("{}", fmt::join(threads_left, ", "));
    const std::map<int, std::string> targets_after = gentl_test::descriptor_targets_outside_emulation();
    if (!disturbance) {
        EXPECT_LE(descriptors_after, descriptors_before + 8) << gentl_test::new_descriptors(targets_before, targets_after);
    } else {
        // Each plug-in gives the camera a new device node, whose emulation
        // holds descriptors of its own for a while: only the rest is counted.
        EXPECT_LE(targets_after.size(), targets_before.size() + 8)
            << gentl_test::new_descriptors(targets_before, targets_after);
    }
    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
    // Every request an emulated camera accepts is answered, or failed at once
    // (a stall, a camera gone): none may be left to libusb after its
    // cancellation, which the service reports (libusb then keeps its record).
    const std::vector<std::string> left_to_libusb =
        lines_holding(killed_services_output + service->standard_output() + service->standard_error(),
                      "did not come back from libusb");
    std::printf("chaos consumer: %zu USB requests left to libusb\n", left_to_libusb.size());
    EXPECT_EQ(left_to_libusb.size(), 0u) << fmt::format("{}", fmt::join(left_to_libusb, "\n"));
    // The same from the cameras' side, for every process of the bus and
    // stream transfers too: a request a file still had when it closed was
    // never given back to its process (libusb keeps its record for good).
    // Only processes that were killed may leave theirs.
    std::size_t requests_left = 0;
    for (const usb_camera::camera* camera : cameras)
        requests_left += emulated_bus().requests_left(*camera);
    std::printf("chaos consumer: %zu USB requests left behind by the files that went\n", requests_left);
    if (services_killed == 0 && !attacked) {
        EXPECT_EQ(requests_left, 0u) << "ORV_USB_JOURNAL=<file> names them (lines starting with LEFT)";
    }
    EXPECT_EQ(::kill(service->pid(), 0), 0) << "the service is gone:\n" << service->standard_error();
    if (attacked) {
        std::printf("chaos consumer: the service held at most %zu descriptors and %zu threads\n",
                    census->most_descriptors(), census->most_threads());
        census.reset();
        // The attackers still at it: a stop may wait for none of them.
        const auto asked = std::chrono::steady_clock::now();
        service->signal(SIGTERM);
        const std::optional<int> status = service->wait_exit(15s);
        std::printf("chaos consumer: SIGTERM during the attacks: the service ended in %lld ms with status %d\n"
                    "the service's warnings and errors:\n%s",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - asked)
                                               .count()),
                    status.value_or(-1), warnings_of(service->standard_output() + service->standard_error()).c_str());
        std::fflush(stdout);
        EXPECT_EQ(status, 0) << service->output_report();
        attackers.reset();
    }
    long total = 0;
    for (const auto& count : calls)
        total += count.load();
    EXPECT_GT(total, 0);
}

TEST_F(chaos_consumer, random_calls_of_every_function_from_eight_threads_never_hang_or_answer_outside_gentl)
{
    run({});
}

TEST_F(chaos_consumer, random_calls_while_the_cameras_leave_and_come_back_never_hang_or_answer_outside_gentl)
{
    // Now one camera, now the other leaves the bus at a random moment of the
    // calls (opening, streaming, stopping, closing) and comes back a little
    // later; both are on the bus again before the last close.
    camera_serials = {"CHAOS-C", "CHAOS-D"};
    const long plugged_ms = environment_number("ORV_CHAOS_PLUGGED_MS", 0);
    run([this, plugged_ms](std::stop_token halt) {
        std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        const auto pause = [&](unsigned from_ms, unsigned to_ms) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(from_ms + random() % (to_ms - from_ms));
            while (!halt.stop_requested() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
        };
        while (!halt.stop_requested()) {
            if (plugged_ms > 0)
                pause(static_cast<unsigned>(plugged_ms), static_cast<unsigned>(2 * plugged_ms));
            else
                pause(300, 1500);
            if (halt.stop_requested() || cameras.empty())
                break;
            usb_camera::camera& camera = *cameras[random() % cameras.size()];
            emulated_bus().unplug(camera);
            pause(100, 600);
            EXPECT_TRUE(emulated_bus().replug(camera)) << camera.options().serial_number;
        }
    });
}

TEST_F(chaos_consumer, random_calls_while_the_service_dies_and_starts_again_never_hang_or_answer_outside_gentl)
{
    // The service is killed at a random moment of the calls, every few
    // seconds, and a new one starts at once: the systems open then lose
    // their connection, and those the consumer opens afterwards reach the new one.
    camera_serials = {"CHAOS-E", "CHAOS-F"};
    run([this](std::stop_token halt) {
        std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        while (!halt.stop_requested()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000 + random() % 3000);
            while (!halt.stop_requested() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            if (halt.stop_requested())
                break;
            service->signal(SIGKILL);
            ++services_killed;
            EXPECT_TRUE(service->wait_exit().has_value());
            killed_services_output += service->standard_output() + service->standard_error();
            service.emplace(sandbox, service_start);
            EXPECT_TRUE(service->wait_listening()) << service->standard_output();
        }
    });
}

} // namespace
