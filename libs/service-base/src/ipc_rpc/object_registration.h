// What a remote object is registered with on a connection: the class key of
// its interface and a strong or a weak reference to it.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

namespace ipc_rpc {

struct object_registration {
    std::string type_name;
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
};

/// The class key of interface I: its type name as the compiler's type
/// information spells it, the key under which its methods are registered.
template <class I>
std::string class_key()
{
    return typeid(I).name();
}

/// A strong registration under I's class key. The object is converted to I
/// first, so the stored address is the one the invokers of I's methods cast
/// back to I.
template <class I>
object_registration make_strong_registration(std::shared_ptr<I> object)
{
    return {class_key<I>(), std::static_pointer_cast<void>(std::move(object)), {}};
}

template <class I>
object_registration make_weak_registration(const std::shared_ptr<I>& object)
{
    return {class_key<I>(), {}, std::weak_ptr<void>(std::static_pointer_cast<void>(object))};
}

} // namespace ipc_rpc
