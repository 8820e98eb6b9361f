// Listing and acquisition through the GenTL C functions only.
#include "consumer_session.h"

#include "device_error_watch.h"
#include "module_document.h"
#include "png_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <span>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <unistd.h>
#include <vector>

namespace gentl_consumer {
namespace {

using namespace GenTL;

/// A text answer of an info query with the usual size-then-value calls.
template <typename Query>
std::string query_text(Query&& query)
{
    // The first call passes no buffer and so only asks for the size. A failed query and an empty
    // answer both become "<n/a>", which keeps the printed line in shape.
    size_t size = 0;
    INFO_DATATYPE type = 0;
    if (query(&type, nullptr, &size) != GC_ERR_SUCCESS || size == 0)
        return "<n/a>";
    // One zeroed byte more than the size reported, so the text ends in a null even if the producer
    // did not count or write one.
    std::vector<char> text(size + 1, '\0');
    if (query(&type, text.data(), &size) != GC_ERR_SUCCESS)
        return "<n/a>";
    // The conversion to a string stops at the first null, which drops the terminator and the spare
    // byte.
    return text.data();
}

// For answers of a fixed size. T has to be the type that the command answers with, since its size
// is all the producer is told and the type it reports back is not compared. Callers give `value` a
// default beforehand.
template <typename T, typename Query>
bool query_value(Query&& query, T& value)
{
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    return query(&type, &value, &size) == GC_ERR_SUCCESS;
}

// Serves the interface, device and stream ID functions, which share one signature. An empty string
// means that the ID could not be read, and callers have to check for it where it matters.
std::string id_at(const gentl_library& library, auto function, void* handle, uint32_t index)
{
    size_t size = 0;
    if (function(handle, index, nullptr, &size) != GC_ERR_SUCCESS || size == 0)
        return {};
    std::vector<char> text(size + 1, '\0');
    if (function(handle, index, text.data(), &size) != GC_ERR_SUCCESS)
        return {};
    (void)library;
    return text.data();
}

void print_features(std::ostream& out, const char* title, module_document& document,
                    std::initializer_list<const char*> names)
{
    out << "  " << title << ":";
    for (const char* name : names)
        out << ' ' << name << '=' << document.value_text(name);
    out << '\n';
}

/// One frame as BUFFER_INFO describes it.
struct frame_report {
    uint64_t frame_id = 0;
    size_t width = 0;
    size_t height = 0;
    uint64_t pixel_format = 0;
    size_t size_filled = 0;
    std::optional<uint32_t> byte_sum; // only when asked for
    bool incomplete = false;
    /// The filled bytes, valid until the buffer is queued again.
    std::span<const uint8_t> data;
};

// Puts a frame together from separate queries. Fields start at zero, so one refused query neither
// spoils the others nor leaves a field uninitialised. The report only views the pixels, so it must
// be used up before the buffer goes back to the stream.
frame_report describe_frame(const gentl_library& library, DS_HANDLE stream, BUFFER_HANDLE buffer, bool checksum)
{
    frame_report report;
    // Binds stream and buffer, leaving the command and the target. The target's type decides the
    // size passed on, so each variable below is declared in the type its command answers with.
    auto info = [&](BUFFER_INFO_CMD command, auto& value) {
        return query_value(
            [&](INFO_DATATYPE* type, void* data, size_t* size) {
                return library.DSGetBufferInfo(stream, buffer, command, type, data, size);
            },
            value);
    };
    info(BUFFER_INFO_FRAMEID, report.frame_id);
    info(BUFFER_INFO_WIDTH, report.width);
    info(BUFFER_INFO_HEIGHT, report.height);
    info(BUFFER_INFO_PIXELFORMAT, report.pixel_format);
    info(BUFFER_INFO_SIZE_FILLED, report.size_filled);
    // GenTL answers flags as a one-byte bool8_t, so the query gets one of those and the result is
    // converted afterwards.
    bool8_t incomplete = 0;
    info(BUFFER_INFO_IS_INCOMPLETE, incomplete);
    report.incomplete = incomplete != 0;
    void* base = nullptr;
    size_t size = 0;
    if (info(BUFFER_INFO_BASE, base) && info(BUFFER_INFO_SIZE, size) && base != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(base);
        // The smaller of the two sizes bounds the view: a producer that reports 5000 filled bytes
        // in a buffer of 4096 gives a view of 4096, not a read past the end.
        report.data = std::span(bytes, std::min(report.size_filled, size));
        if (checksum) {
            // The sum wraps at 32 bits by design of unsigned arithmetic: 16,843,010 bytes of 255
            // add up to 4,294,967,550 and are reported as 254. Whatever compares sums has to wrap
            // the same way.
            uint32_t sum = 0;
            for (uint8_t byte : report.data)
                sum += byte;
            report.byte_sum = sum;
        }
    }
    return report;
}

// Shared by three parties: the grab thread in run(), the session waiting in wait(), and the error
// watch calling device_failed(). One mutex guards what they exchange, and done_ wakes the waiting
// session. The library, handles and output stream are borrowed, so run() must have ended before
// the stream is closed or this object goes.
class acquisition {
public:
    acquisition(const gentl_library& library, DS_HANDLE stream, EVENT_HANDLE event, uint64_t frames,
                std::string png_directory, bool checksum, std::ostream& out)
        : library_(library), stream_(stream), event_(event), frames_(frames),
          png_directory_(std::move(png_directory)), checksum_(checksum), out_(out)
    {
    }

    /// Waits in EventGetData without a timeout, as consumers' grab threads do.
    void run(std::stop_token)
    {
        // The loop is left only when EventGetData fails. The stop token is ignored, because a
        // thread blocked inside the producer could not look at it.
        for (;;) {
            EVENT_NEW_BUFFER_DATA record{};
            // The size is both input and output, so it is set again for each event.
            size_t size = sizeof record;
            const GC_ERROR result = library_.EventGetData(event_, &record, &size, GENTL_INFINITE);
            if (result != GC_ERR_SUCCESS) {
                std::lock_guard lock(mutex_);
                // Kept for a killed wait and for a real failure alike. Being non-zero, it also
                // ends wait(), which would otherwise sit out its whole timeout.
                end_code_ = result;
                done_.notify_all();
                return;
            }
            // Asked once, at the first frame, because the question needs the handle of a delivered
            // buffer.
            if (!checked_parts_) {
                checked_parts_ = true;
                uint32_t parts = 0;
                const GC_ERROR answer = library_.DSGetNumBufferParts(stream_, record.BufferHandle, &parts);
                std::lock_guard lock(mutex_);
                out_ << "multi-part: DSGetNumBufferParts answered " << answer
                     << (answer == GC_ERR_NOT_IMPLEMENTED ? " (not implemented); geometry from BUFFER_INFO"
                                                          : " parts=" + std::to_string(parts))
                     << '\n';
            }
            // Done before the lock is taken: the checksum walks through the whole image, and the
            // waiting session and the error watch should not be held up by it.
            const frame_report frame = describe_frame(library_, stream_, record.BufferHandle, checksum_);
            std::lock_guard lock(mutex_);
            // A producer that does not stop at the count asked for: keep waiting for the kill.
            if (received_ >= frames_)
                continue;
            // Counted before printing, so frame numbers and picture names start at 1.
            ++received_;
            // std::hex stays set on a stream, so std::dec has to follow the format or the filled
            // size would be printed in hexadecimal too.
            out_ << "frame " << received_ << ": id=" << frame.frame_id << " width=" << frame.width
                 << " height=" << frame.height << " format=0x" << std::hex << frame.pixel_format << std::dec
                 << " size_filled=" << frame.size_filled;
            if (frame.byte_sum)
                out_ << " sum=" << *frame.byte_sum;
            out_ << (frame.incomplete ? " incomplete" : "") << '\n';
            // Must come before the buffer is queued again, since the producer may then overwrite
            // the pixels that the report views.
            if (!png_directory_.empty())
                save_png(frame);
            // With three frames asked for, the buffers of frames 1 and 2 go back to the stream;
            // the third is kept and wakes wait() instead.
            if (received_ < frames_)
                (void)library_.DSQueueBuffer(stream_, record.BufferHandle);
            else
                done_.notify_all();
        }
    }

    /// True when every frame arrived before the deadline; a lost device ends the wait at once.
    bool wait(std::chrono::milliseconds timeout)
    {
        // wait_for tests its condition before sleeping, so frames that arrived earlier are not
        // missed, and it releases the mutex while asleep so that run() can go on. The count is
        // tested again because the condition also holds after a failure: 3 of 5 frames and a lost
        // device give false.
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout,
                              [this] { return received_ >= frames_ || end_code_ != 0 || lost_.has_value(); }) &&
               received_ >= frames_;
    }

    /// Called from the device's error watch.
    void device_failed(const device_error& error)
    {
        // Only the first error is kept, so later ones cannot replace it in the final message.
        std::lock_guard lock(mutex_);
        if (!lost_)
            lost_ = error;
        done_.notify_all();
    }

    std::optional<device_error> lost()
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    uint64_t received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Zero as long as no wait for a frame has failed, which is how the session tells a timeout
    // from a broken grab.
    GC_ERROR end_code()
    {
        std::lock_guard lock(mutex_);
        return end_code_;
    }

    /// Frames received but not written as pictures, and why the first was not.
    std::pair<uint64_t, std::string> unsaved()
    {
        std::lock_guard lock(mutex_);
        return {unsaved_, unsaved_reason_};
    }

private:
    // Runs with mutex_ already held by run(), because it reads received_ and changes the unsaved_
    // members. It must not call the public getters: they lock the same mutex, which is not
    // recursive.
    void save_png(const frame_report& frame)
    {
        const std::filesystem::path file =
            std::filesystem::path(png_directory_) / ("frame-" + std::to_string(received_) + ".png");
        const std::string failure =
            write_png(file, frame_picture{frame.width, frame.height, frame.pixel_format, frame.data});
        if (failure.empty()) {
            out_ << "  saved " << file.string() << '\n';
            return;
        }
        out_ << "  not saved: " << file.string() << ": " << failure << '\n';
        // The old value is tested, so each failure is counted but only the first goes on to set
        // the reason.
        if (unsaved_++ != 0)
            return;
        // A bit depth of 0 marks a format with no PNG form, where the remedy is a camera setting.
        // Otherwise the writer's own message is kept, with advice about the folder.
        if (png_bit_depth(frame.pixel_format) == 0) {
            std::ostringstream format;
            format << std::hex << frame.pixel_format;
            unsaved_reason_ = "the camera sends pixel format 0x" + format.str() +
                              ", which is not written as PNG: set Mono8, Mono16, an 8-bit Bayer format or BGRa8, "
                              "e.g. --set PixelFormat=Mono8";
        } else {
            unsaved_reason_ = failure + ": make room there, or give --save-png a folder that can be written";
        }
    }

    const gentl_library& library_;
    DS_HANDLE stream_;
    EVENT_HANDLE event_;
    const uint64_t frames_;
    const std::string png_directory_;
    const bool checksum_;
    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable done_;
    uint64_t received_ = 0;  // guarded by mutex_
    GC_ERROR end_code_ = 0;  // guarded by mutex_
    std::optional<device_error> lost_; // guarded by mutex_
    uint64_t unsaved_ = 0;             // guarded by mutex_
    std::string unsaved_reason_;       // guarded by mutex_
    bool checked_parts_ = false; // the grab thread's own
};

/// Why `count` buffers of `size` bytes are not allocated (more than the
/// machine's memory), or empty when they may be.
std::string refuse_buffer_memory(size_t count, size_t size)
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it does not know a value. No limit is applied then, rather than
    // refusing each request.
    if (pages <= 0 || page_size <= 0)
        return {};
    const auto memory = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
    // Divides instead of multiplying, because count times size could overflow and look small. With
    // 8,000,000,000 bytes of memory and buffers of 1,000,000,000 the quotient is 8, so 8 buffers
    // pass and 9 are refused. The measure is the installed memory, not what is free.
    if (size != 0 && count > memory / size)
        return std::to_string(count) + " buffers of " + std::to_string(size) + " bytes need more than this machine's " +
               std::to_string(memory) + " bytes of memory";
    return {};
}

} // namespace

// Runs one session from listing to clean-up and returns the exit status: 0 when all that was asked
// for was done, 1 when frames or pictures are missing, 2 when a step before the grab failed, 3
// when the device was lost during it.
int run_session(const gentl_library& library, const session_options& options, std::ostream& out)
{
    // Reads the library's last error, so it has to be called straight after the failing call. In
    // finish(fail(...)) the argument is evaluated first, which gets the text out before GCCloseLib
    // runs.
    auto fail = [&](const std::string& what) {
        out << "error: " << what << ": " << library.last_error() << '\n';
        return 2;
    };
    if (!options.png_directory.empty()) {
        // With an error code the call reports failure instead of throwing, and a folder that
        // already exists is no error. Doing this first means that a bad path ends the session
        // before any camera is touched.
        std::error_code made;
        std::filesystem::create_directories(options.png_directory, made);
        if (made) {
            out << "error: cannot create " << options.png_directory << ": " << made.message()
                << " (give --save-png a folder that can be made and written)\n";
            return 2;
        }
    }
    if (library.GCInitLib() != GC_ERR_SUCCESS)
        return fail("GCInitLib");
    // Once GCInitLib has succeeded, each return goes through here so that the library is closed
    // again, unless the options ask to leave it open.
    auto finish = [&](int code) {
        if (!options.skip_close_lib)
            (void)library.GCCloseLib();
        else
            out << "leaving without GCCloseLib\n";
        return code;
    };

    TL_HANDLE system = nullptr;
    if (library.TLOpen(&system) != GC_ERR_SUCCESS)
        return finish(fail("TLOpen"));
    out << "system: vendor=" << query_text([&](INFO_DATATYPE* t, void* b, size_t* s) {
        return library.TLGetInfo(system, TL_INFO_VENDOR, t, b, s);
    }) << " model=" << query_text([&](INFO_DATATYPE* t, void* b, size_t* s) {
        return library.TLGetInfo(system, TL_INFO_MODEL, t, b, s);
    }) << " tl_type=" << query_text([&](INFO_DATATYPE* t, void* b, size_t* s) {
        return library.TLGetInfo(system, TL_INFO_TLTYPE, t, b, s);
    }) << '\n';
    if (auto document = module_document::load(library, system, "TLPort"))
        print_features(out, "system features", **document, {"TLVendorName", "TLModelName", "TLType"});
    else
        out << "  system description: " << document.error() << '\n';

    bool8_t changed = 0;
    (void)library.TLUpdateInterfaceList(system, &changed, 1000);
    // Stays 0 if the count cannot be read; the loop is then skipped and the session goes on as if
    // there were no interfaces.
    uint32_t interface_count = 0;
    (void)library.TLGetNumInterfaces(system, &interface_count);
    IF_HANDLE chosen_interface = nullptr;
    std::string chosen_device;
    for (uint32_t i = 0; i < interface_count; ++i) {
        const std::string interface_id = id_at(library, library.TLGetInterfaceID, system, i);
        IF_HANDLE iface = nullptr;
        if (library.TLOpenInterface(system, interface_id.c_str(), &iface) != GC_ERR_SUCCESS) {
            out << "interface[" << i << "]: " << interface_id << " cannot be opened: " << library.last_error() << '\n';
            // One interface that does not open is reported and passed over, so the devices on the
            // others are still listed.
            continue;
        }
        out << "interface[" << i << "]: " << interface_id << '\n';
        (void)library.IFUpdateDeviceList(iface, &changed, 1000);
        uint32_t device_count = 0;
        (void)library.IFGetNumDevices(iface, &device_count);
        for (uint32_t d = 0; d < device_count; ++d) {
            const std::string device_id = id_at(library, library.IFGetDeviceID, iface, d);
            auto device_info = [&](DEVICE_INFO_CMD command) {
                return query_text([&](INFO_DATATYPE* t, void* b, size_t* s) {
                    return library.IFGetDeviceInfo(iface, device_id.c_str(), command, t, b, s);
                });
            };
            out << "  device[" << d << "]: " << device_id << " vendor=" << device_info(DEVICE_INFO_VENDOR)
                << " model=" << device_info(DEVICE_INFO_MODEL) << '\n';
            // The first match wins: the device with the ID asked for, or the first one listed when
            // none was named. The loops go on afterwards so that the listing is complete.
            if (chosen_interface == nullptr && (options.device_id.empty() || options.device_id == device_id)) {
                chosen_interface = iface;
                chosen_device = device_id;
            }
        }
    }
    // Listing only; features to write need the device opened, frames or not.
    if (options.frames == 0 && options.feature_writes.empty())
        return finish(0);
    if (chosen_interface == nullptr) {
        if (options.device_id.empty())
            out << "error: no device to open\n";
        else
            out << "error: no device " << options.device_id << " among the listed devices\n";
        return finish(2);
    }

    DEV_HANDLE device = nullptr;
    if (library.IFOpenDevice(chosen_interface, chosen_device.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
        return finish(fail("IFOpenDevice " + chosen_device));
    out << "opened device " << chosen_device << '\n';
    if (auto document = module_document::load(library, device, "DevicePort"))
        print_features(out, "device features", **document, {"DeviceID", "DeviceVendorName", "DeviceType"});
    // This port leads to the camera's own features, whereas `device` above is the producer's
    // module for it. A missing description is only reported here, because frames may still be
    // grabbed without one.
    PORT_HANDLE remote_port = nullptr;
    std::unique_ptr<module_document> remote;
    if (library.DevGetPort(device, &remote_port) == GC_ERR_SUCCESS) {
        if (auto document = module_document::load(library, remote_port, "Device")) {
            remote = std::move(*document);
            out << "remote device: description of " << remote->text_size() << " bytes read in one port read\n";
        } else {
            out << "remote device: " << document.error() << '\n';
        }
    }

    // Before the stream opens, so the payload size follows a changed format or size.
    if (!options.feature_writes.empty() && !remote) {
        out << "error: the camera's features cannot be written without its description\n";
        return finish(2);
    }
    // Written in the order given, since one feature can depend on another. The first failure ends
    // the session; values written before it are not put back.
    for (const auto& [name, value] : options.feature_writes) {
        if (const std::string failure = remote->write_value(name, value); !failure.empty()) {
            out << "error: " << failure << '\n';
            // The document was loaded through a port of this device, so it is dropped before the
            // device is closed.
            remote.reset();
            (void)library.DevClose(device);
            (void)library.TLClose(system);
            return finish(2);
        }
        // Prints the value read back from the document, not the text that was asked for.
        out << "set " << name << '=' << remote->value_text(name) << '\n';
    }
    // Reached with no frames only when there were features to write; a plain listing has returned
    // long before.
    if (options.frames == 0) {
        remote.reset();
        (void)library.DevClose(device);
        (void)library.TLClose(system);
        return finish(0);
    }

    const std::string stream_id = id_at(library, library.DevGetDataStreamID, device, 0);
    DS_HANDLE stream = nullptr;
    if (stream_id.empty() || library.DevOpenDataStream(device, stream_id.c_str(), &stream) != GC_ERR_SUCCESS)
        return finish(fail("DevOpenDataStream"));
    std::unique_ptr<module_document> stream_document;
    if (auto document = module_document::load(library, stream, "StreamPort")) {
        stream_document = std::move(*document);
        print_features(out, "stream features", *stream_document,
                       {"StreamID", "StreamType", "StreamBufferHandlingMode", "StreamAnnounceBufferMinimum"});
    } else {
        out << "  stream description: " << document.error() << '\n';
    }
    // The stream's PayloadSize feature is asked first, and the stream info serves as fallback. If
    // neither answers, the payload stays 0 and the buffers below get one byte each, so that there
    // is still memory to announce.
    size_t payload = 0;
    if (stream_document)
        if (auto value = stream_document->integer("PayloadSize"); value && *value > 0)
            payload = static_cast<size_t>(*value);
    if (payload == 0)
        query_value([&](INFO_DATATYPE* t, void* b, size_t* s) {
            return library.DSGetInfo(stream, STREAM_INFO_PAYLOAD_SIZE, t, b, s);
        }, payload);
    size_t minimum = 1;
    query_value([&](INFO_DATATYPE* t, void* b, size_t* s) {
        return library.DSGetInfo(stream, STREAM_INFO_BUF_ANNOUNCE_MIN, t, b, s);
    }, minimum);
    // A number given by the user wins even over the producer's minimum. With no option and a
    // minimum of 4 there are 4 buffers; a reported minimum of 0 still gives one.
    const size_t buffer_count = options.buffers != 0 ? options.buffers : std::max<size_t>(minimum, 1);
    out << "stream " << stream_id << ": payload " << payload << " bytes, " << buffer_count << " buffers\n";
    // Checked before `memory` is built, so an absurd count ends in a message and not in a failed
    // allocation.
    if (const std::string refused = refuse_buffer_memory(buffer_count, std::max<size_t>(payload, 1));
        !refused.empty()) {
        out << "error: " << refused << '\n';
        (void)library.DSClose(stream);
        stream_document.reset();
        remote.reset();
        (void)library.DevClose(device);
        (void)library.TLClose(system);
        return finish(2);
    }

    // The consumer's own memory, announced and queued.
    std::vector<std::vector<std::byte>> memory(buffer_count, std::vector<std::byte>(std::max<size_t>(payload, 1)));
    // The handles are kept for revoking later. The producer is given the addresses of the blocks
    // in `memory`, so those must not be resized or freed while the buffers are announced.
    std::vector<BUFFER_HANDLE> buffers;
    for (auto& block : memory) {
        BUFFER_HANDLE buffer = nullptr;
        if (library.DSAnnounceBuffer(stream, block.data(), block.size(), nullptr, &buffer) != GC_ERR_SUCCESS ||
            library.DSQueueBuffer(stream, buffer) != GC_ERR_SUCCESS)
            return finish(fail("DSAnnounceBuffer / DSQueueBuffer"));
        buffers.push_back(buffer);
    }
    // Registered before the acquisition starts, so that the first frame already finds its event.
    EVENT_HANDLE event = nullptr;
    if (library.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS)
        return finish(fail("GCRegisterEvent"));

    // The stream first, then the camera: no frame may arrive without a buffer.
    if (library.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, options.frames) != GC_ERR_SUCCESS)
        return finish(fail("DSStartAcquisition"));
    if (remote)
        out << "AcquisitionStart: " << (remote->execute("AcquisitionStart") ? "executed" : "not available") << '\n';

    // Declared outside the block below, so it outlives the error watch and the grab thread that
    // refer to it, and its results can be read after both are gone.
    acquisition grab(library, stream, event, options.frames, options.png_directory, options.checksum, out);
    std::optional<device_error> lost;
    bool complete = false;
    // Has to be worked out before EventKill: the kill makes EventGetData fail and sets an end
    // code, after which a timeout would look like a failed wait.
    bool timed_out = false;
    {
        // A camera unplugged mid-grab ends the wait at once.
        device_error_watch errors(library, device, [&grab](const device_error& error) { grab.device_failed(error); });
        std::jthread grabber([&grab](std::stop_token stop) { grab.run(std::move(stop)); });
        complete = grab.wait(std::chrono::milliseconds(options.timeout_ms));
        // Neither all frames nor a failure: the time the option allows ran out.
        timed_out = !complete && !grab.lost() && grab.end_code() == 0;
        // The grab thread still waits in EventGetData: only EventKill ends that wait.
        (void)library.EventKill(event);
        // After the join the grab thread no longer touches the buffers or the output, so the steps
        // below can print and revoke without racing it.
        grabber.join();
        lost = grab.lost();
    }
    // A killed wait leaves GenTL's abort code here; a wait that had failed earlier leaves its own
    // code.
    out << "stopped: EventKill ended the waiting EventGetData (" << grab.end_code() << ")\n";
    // A lost connection to the service (GC_ERR_IO) has nothing to do with the
    // camera's cable: its own text says what happened and what to do.
    if (lost && lost->code == GC_ERR_IO)
        out << "error: the connection to the service ended during the grab: " << lost->code << ' ' << lost->text
            << '\n';
    else if (lost)
        out << "error: the device was lost during the grab: " << lost->code << ' ' << lost->text
            << " (check the camera's cable and power, and that the service runs: systemctl status "
               "orv-gentl-u3v-service; orv-gentl-consumer --frames 0 lists the cameras there are)\n";
    // The reverse of the start: the camera stops sending first, then the stream stops receiving.
    if (remote)
        (void)remote->execute("AcquisitionStop");
    if (library.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT) != GC_ERR_SUCCESS)
        out << "DSStopAcquisition failed: " << library.last_error() << '\n';
    (void)library.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    // Follows the flush that discards the queues, so no buffer is still queued when it is revoked.
    // A count below the total shows that the producer refused some.
    size_t revoked = 0;
    for (BUFFER_HANDLE buffer : buffers)
        if (library.DSRevokeBuffer(stream, buffer, nullptr, nullptr) == GC_ERR_SUCCESS)
            ++revoked;
    out << "revoked " << revoked << " of " << buffers.size() << " buffers\n";
    (void)library.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    // Both documents work through ports of the stream and the device, so they go before those are
    // closed.
    stream_document.reset();
    remote.reset();
    if (library.DSClose(stream) != GC_ERR_SUCCESS)
        out << "DSClose failed: " << library.last_error() << '\n';
    (void)library.DevClose(device);
    (void)library.TLClose(system);
    out << "received " << grab.received() << " of " << options.frames << " frames\n";
    if (timed_out)
        out << "error: the grab ended after --timeout-ms " << options.timeout_ms << " (the longest wait for all "
            << options.frames << " frames together): give a longer --timeout-ms, or check the camera's frame rate "
            << "and trigger\n";
    const auto [unsaved, unsaved_reason] = grab.unsaved();
    if (unsaved != 0)
        out << "error: " << unsaved << " of " << grab.received() << " pictures were not saved in "
            << options.png_directory << ": " << unsaved_reason << '\n';
    // A lost device gives 3 even if all frames had arrived. Otherwise 0 needs both the full count
    // and all pictures: 10 of 10 frames with 2 pictures unsaved give 1.
    return finish(lost ? 3 : complete && unsaved == 0 ? 0 : 1);
}

} // namespace gentl_consumer
