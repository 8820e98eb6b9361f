// Invokers generated from a member function's signature: decode the
// parameters in declaration order (status 20 when one is missing), call the
// member on the target object, encode the result into the output block.
// Errors of the called operation travel inside its result, never as a status.
// A returned shared pointer to an interface is registered on the connection
// the call came through and travels as its handle.
#pragma once

#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_connection_client.h"

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ipc_rpc::impl {

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

/// Where a decoded argument lives until the call returns. Spans are decoded
/// into a vector of their own, because elements inside the block are not
/// aligned for their type; string views view the block itself.
template <class Arg>
struct argument_storage {
    using type = std::remove_cvref_t<Arg>;
    static bool decode(rpc_param_reader& reader, type& value) { return ipc_rpc::decode(reader, value); }
    static Arg pass(type& value)
    {
        if constexpr (std::is_lvalue_reference_v<Arg>)
            return value;
        else
            return static_cast<Arg>(std::move(value));
    }
};

template <class T, std::size_t N>
struct argument_storage<std::span<T, N>> {
    using type = std::vector<std::remove_cv_t<T>>;
    static bool decode(rpc_param_reader& reader, type& value) { return ipc_rpc::decode(reader, value); }
    static std::span<T, N> pass(type& value) { return std::span<T, N>(value); }
};

/// The handle a returned object travels as. A refused registration ends the
/// call with the refusal's status: a handle 0 would tell the caller the call
/// succeeded without an object, and the object would be lost unseen.
template <class I>
std::expected<object_handle, status> register_result_object(rpc_call_context& context, std::shared_ptr<I> object)
{
    // A null result, or a call without a connection, travels as handle 0,
    // which never names an object.
    if (!object || !context.connection)
        return object_handle{0};
    auto handle = context.connection->register_object(make_strong_registration<I>(std::move(object)));
    if (!handle)
        return std::unexpected(static_cast<status>(handle.error().value()));
    return *handle;
}

template <class R>
status encode_result(rpc_call_context& context, R&& result)
{
    using value_type = std::remove_cvref_t<R>;
    if constexpr (is_shared_ptr<value_type>::value) {
        const auto handle = register_result_object(context, std::forward<R>(result));
        if (!handle)
            return handle.error();
        encode(context.output, *handle);
    } else if constexpr (codec_detail::is_expected<value_type>::value) {
        using inner = typename value_type::value_type;
        if constexpr (is_shared_ptr<inner>::value) {
            if (result.has_value()) {
                const auto handle = register_result_object(context, std::move(*result));
                if (!handle)
                    return handle.error();
                encode(context.output, uint64_t{0});
                encode(context.output, *handle);
            } else {
                encode(context.output, std::expected<void, std::error_code>(std::unexpected(result.error())));
            }
        } else {
            encode(context.output, result);
        }
    } else {
        encode(context.output, result);
    }
    return status::success;
}

template <class C, class R, class... Args, class Method>
rpc_function make_method_invoker(Method method)
{
    return [method](rpc_call_context& context) -> status {
        if (context.target == nullptr)
            return status::object_not_found;
        std::tuple<typename argument_storage<Args>::type...> arguments;
        const bool decoded = std::apply(
            [&context](auto&... argument) {
                return (argument_storage<Args>::decode(context.params, argument) && ...);
            },
            arguments);
        if (!decoded)
            return status::bad_parameter;
        C* object = static_cast<C*>(context.target);
        auto call = [&](auto&... argument) -> decltype(auto) {
            return (object->*method)(argument_storage<Args>::pass(argument)...);
        };
        if constexpr (std::is_void_v<R>) {
            std::apply(call, arguments);
            return status::success;
        } else {
            return encode_result(context, std::apply(call, arguments));
        }
    };
}

} // namespace ipc_rpc::impl
