// Fuzz target over the bytes the service and the producer exchange for the
// methods of the four remote interfaces: parameter blocks as a client sends
// them, decoded by the service's own method tables before the method runs,
// and reply blocks as the service sends them, decoded as the producer
// decodes each method's result.
//
// Input: a byte choosing the method, a byte choosing the direction, then the
// block. A crash, a sanitizer report, an exception, or a reply that decodes
// but does not encode and decode again to the same bytes is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "gds_shared/gds_ipc_interface/device_service.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/register_service_methods.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "ipc_rpc/client/client_object_handle.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "../../libs/service-base/src/gds_shared/fake_services.h"

namespace {

using namespace gds_ipc_interface;
using std::error_code;

// The one error the stubs below return when they decline a call, so a declined call is an ordinary
// result and not an exception.
error_code refused()
{
    return std::make_error_code(std::errc::operation_not_supported);
}

// Gives decoded calls a target without side effects: each method ignores its arguments, apart from
// the size of the data to write, and returns an empty value, zero or refused(). What gets
// exercised is the decoding in front of the method, not the method.
class quiet_interface final : public interface_service {
public:
    std::vector<device_info> enum_devices() override { return {}; }
    std::expected<std::shared_ptr<device_service>, error_code> open_device(std::string_view, std::uint32_t) override
    {
        // Succeeding would need a device object to hand out; refusing keeps this stub free of
        // objects that outlive the call.
        return std::unexpected(refused());
    }
    error_code send_force_ip(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) override { return refused(); }
    error_code send_action_cmd(std::uint32_t, std::uint32_t, std::uint32_t, bool, std::int64_t, std::uint32_t,
                               std::uint32_t) override
    {
        return refused();
    }
    std::expected<device_dyn_info, error_code> get_device_dyn_info(std::string_view) override { return device_dyn_info{}; }
    std::vector<device_event_entry> get_event_messages() override { return {}; }
    interface_service_info get_interface_service_info() override { return {}; }
    std::string genicam_document() override { return {}; }
    std::expected<std::vector<std::byte>, error_code> genicam_read_mem(std::uint64_t, std::uint64_t, std::uint32_t,
                                                                      std::uint64_t) override
    {
        // The requested length is ignored, so a huge length in the block cannot make the stub
        // allocate.
        return std::vector<std::byte>{};
    }
    std::expected<std::uint64_t, error_code> genicam_write_mem(std::uint64_t, std::span<const std::byte> data,
                                                              std::uint32_t, std::uint64_t) override
    {
        // Reports the whole span as written, as a complete write would.
        return data.size();
    }
    error_code execute_device_function(std::string_view, std::string_view) override { return refused(); }
    error_code firmware_package_upload(std::string_view, std::span<const std::byte>, std::string_view,
                                       std::uint32_t) override
    {
        return refused();
    }
    std::expected<firmware_update_progress, error_code> firmware_package_upload_progress(std::string_view) override
    {
        return firmware_update_progress{};
    }
    std::expected<std::uint32_t, error_code> firmware_package_upload_state_info(std::string_view) override { return 0u; }
};

// Counterpart of quiet_interface for the stream methods. Closing and queueing report success
// through an empty error_code, so they can be called in any state and any number of times.
class quiet_stream final : public stream_channel_service {
public:
    std::expected<stream_channel_shm_info, error_code> get_stream_open_info() override
    {
        return std::unexpected(refused());
    }
    error_code stream_close() override { return {}; }
    error_code queue_free_buffer(std::uint64_t) override { return {}; }
    std::expected<stream_channel_pending_buffers_result, error_code> get_pending_buffers() override
    {
        return stream_channel_pending_buffers_result{};
    }
};

// Splits a member function pointer into its return type and its class. The primary template has no
// definition, so a pointer the specialization does not match, such as one to a const or noexcept
// method, fails to compile instead of being decoded wrongly.
template <class T>
struct method_traits;
template <class R, class C, class... A>
struct method_traits<R (C::*)(A...)> {
    using result = R;
    using object = C;
};

// What the producer decodes a method's reply as: objects come back as their handles.
template <class R>
struct reply_form {
    using type = R;
};
// Matches methods that return a shared object, such as open_device: its
// expected<shared_ptr<device_service>, error_code> is decoded as expected<uint64_t, error_code>.
// Other return types keep their own form.
template <class X>
struct reply_form<std::expected<std::shared_ptr<X>, error_code>> {
    using type = std::expected<std::uint64_t, error_code>;
};

// Decodes the block, encodes the result, then repeats both steps on the new bytes. The two
// encodings are compared with each other and not with the input, so a block that decodes without
// being what the encoder would write is no finding.
template <auto Method>
void decode_reply(std::span<const std::byte> reply)
{
    using result = typename method_traits<decltype(Method)>::result;
    // A method returning void has no result to decode, so its reply blocks are ignored.
    if constexpr (!std::is_void_v<result>) {
        using form = typename reply_form<result>::type;
        const auto decoded = ipc_rpc::client_object_handle::decode_reply<form>(reply);
        // A rejected block is the expected outcome for most malformed input, and the check ends
        // here.
        if (!decoded)
            return;
        std::vector<std::byte> encoded;
        ipc_rpc::encode(encoded, *decoded);
        // From here on the bytes are the encoder's own, so a refusal means encoder and decoder
        // disagree.
        const auto again = ipc_rpc::client_object_handle::decode_reply<form>(encoded);
        if (!again)
            std::abort();
        std::vector<std::byte> encoded_again;
        ipc_rpc::encode(encoded_again, *again);
        // Comparing bytes needs no operator== on the result types, and a NaN in a result does not
        // count as a difference.
        if (encoded_again != encoded)
            std::abort();
    }
}

// One target object for each interface; decode_params picks the one that the method's class calls
// for.
struct targets {
    gds_shared_test::fake_system system;
    quiet_interface interface;
    gds_shared_test::fake_device device;
    quiet_stream stream;
};

// Runs one call through the registered function: pick the target, find the function by class and
// name, then call it with a reader over the block. The outcome is dropped, since a refused block
// and a refused call are both normal.
template <auto Method>
void decode_params(const ipc_rpc::rpc_function_registrar& registrar, std::string_view name, targets& objects,
                   std::span<const std::byte> params)
{
    using object = typename method_traits<decltype(Method)>::object;
    // A void pointer carries no type, so the object is first converted to the exact interface
    // class that also keys the table lookup. The last branch takes any class not named before it,
    // so a further interface needs a branch of its own.
    void* target = nullptr;
    if constexpr (std::is_same_v<object, system_service>)
        target = static_cast<system_service*>(&objects.system);
    else if constexpr (std::is_same_v<object, interface_service>)
        target = static_cast<interface_service*>(&objects.interface);
    else if constexpr (std::is_same_v<object, device_service>)
        target = static_cast<device_service*>(&objects.device);
    else
        target = static_cast<stream_channel_service*>(&objects.stream);
    // The class key is needed next to the name because interfaces share method names:
    // genicam_document exists in three of them.
    const ipc_rpc::rpc_function* function = registrar.tables().find(ipc_rpc::class_key<object>(), name);
    if (function == nullptr)
        std::abort(); // every method of the interfaces is in the tables
    // The context holds the target and the reader for this one call; the objects and the block
    // belong to the caller and outlive it.
    ipc_rpc::rpc_call_context context;
    context.target = target;
    context.params = ipc_rpc::rpc_param_reader(params);
    (void)(*function)(context);
}

// Plain function pointers hide the template argument, so methods of different classes and
// signatures fit in one constexpr table.
struct method_entry {
    std::string_view name;
    void (*params)(const ipc_rpc::rpc_function_registrar&, std::string_view, targets&, std::span<const std::byte>);
    void (*reply)(std::span<const std::byte>);
};

// The method is given twice, as a pointer for its types and as a name for the lookup. The name
// must be spelled as it was registered, or decode_params aborts.
template <auto Method>
constexpr method_entry entry(std::string_view name)
{
    return {name, &decode_params<Method>, &decode_reply<Method>};
}

using sys = system_service;
using itf = interface_service;
using dev = device_service;
using stm = stream_channel_service;

// The position in this table is what the first input byte selects, so inserting or reordering
// entries changes what saved inputs exercise. One byte can reach at most 256 entries.
constexpr method_entry methods[] = {
    entry<&sys::enum_interfaces>("enum_interfaces"),
    entry<&sys::open_interface>("open_interface"),
    entry<&sys::get_interface_list_notification_id>("get_interface_list_notification_id"),
    entry<&sys::genicam_document>("genicam_document"),
    entry<&sys::genicam_read_mem>("genicam_read_mem"),
    entry<&sys::genicam_write_mem>("genicam_write_mem"),
    entry<&sys::property_store_read_int64>("property_store_read_int64"),
    entry<&sys::property_store_read_string>("property_store_read_string"),
    entry<&sys::property_store_read_double>("property_store_read_double"),
    entry<&sys::property_store_has_entry>("property_store_has_entry"),
    entry<&itf::enum_devices>("enum_devices"),
    entry<&itf::open_device>("open_device"),
    entry<&itf::send_force_ip>("send_force_ip"),
    entry<&itf::send_action_cmd>("send_action_cmd"),
    entry<&itf::get_device_dyn_info>("get_device_dyn_info"),
    entry<&itf::get_event_messages>("get_event_messages"),
    entry<&itf::get_interface_service_info>("get_interface_service_info"),
    entry<&itf::genicam_document>("genicam_document"),
    entry<&itf::genicam_read_mem>("genicam_read_mem"),
    entry<&itf::genicam_write_mem>("genicam_write_mem"),
    entry<&itf::execute_device_function>("execute_device_function"),
    entry<&itf::firmware_package_upload>("firmware_package_upload"),
    entry<&itf::firmware_package_upload_progress>("firmware_package_upload_progress"),
    entry<&itf::firmware_package_upload_state_info>("firmware_package_upload_state_info"),
    entry<&dev::get_url_info_list>("get_url_info_list"),
    entry<&dev::get_device_service_info>("get_device_service_info"),
    entry<&dev::get_remote_device_original_genicam>("get_remote_device_original_genicam"),
    entry<&dev::read_mem>("read_mem"),
    entry<&dev::write_mem>("write_mem"),
    entry<&dev::gev_read_reg>("gev_read_reg"),
    entry<&dev::gev_write_reg>("gev_write_reg"),
    entry<&dev::acquire_stream_channel>("acquire_stream_channel"),
    entry<&dev::get_stream_channel_setup_info>("get_stream_channel_setup_info"),
    entry<&dev::get_stream_channel_payload_size>("get_stream_channel_payload_size"),
    entry<&dev::get_event_messages>("get_event_messages"),
    entry<&dev::genicam_document>("genicam_document"),
    entry<&dev::genicam_read_mem>("genicam_read_mem"),
    entry<&dev::genicam_write_mem>("genicam_write_mem"),
    entry<&dev::get_DeviceUserID>("get_DeviceUserID"),
    entry<&dev::set_DeviceUserID>("set_DeviceUserID"),
    entry<&dev::send_write_auto_values_cmd>("send_write_auto_values_cmd"),
    entry<&dev::get_stream_channel_holder>("get_stream_channel_holder"),
    entry<&stm::get_stream_open_info>("get_stream_open_info"),
    entry<&stm::stream_close>("stream_close"),
    entry<&stm::queue_free_buffer>("queue_free_buffer"),
    entry<&stm::get_pending_buffers>("get_pending_buffers"),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Registration runs once, on the first input; later inputs only read the tables.
    static const ipc_rpc::rpc_function_registrar registrar = [] {
        ipc_rpc::rpc_function_registrar r;
        register_service_methods(r);
        return r;
    }();
    // Both selector bytes must be present; an input of exactly two bytes goes on with an empty
    // block.
    if (size < 2)
        return 0;
    // The remainder keeps the index inside the table: with 46 entries, byte 56 gives 10, which is
    // enum_devices.
    const method_entry& method = methods[data[0] % std::size(methods)];
    const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(data + 2), size - 2);
    // Only the lowest bit counts: odd values decode a reply, even values decode parameters.
    if (data[1] & 1) {
        method.reply(block);
    } else {
        // Built anew for each input, so state changed by one call cannot affect the next input and
        // a finding replays from its bytes alone.
        targets objects;
        method.params(registrar, method.name, objects, block);
    }
    return 0;
}
