// Function tables: names are unique per table, look-up is by exact bytes.
#include "ipc_rpc/impl/function_table.h"

#include <algorithm>

namespace ipc_rpc::impl {

// Keeps callable functions by name, in one global table and one table per class key. A look-up
// first picks the table by key, then scans it for the name; both steps are linear searches over
// vectors. Nothing here locks, and the pointers returned lead into those vectors, so a later add
// can invalidate them.
int function_table::add(std::string_view name, rpc_function function, call_site site)
{
    if (find(name) != nullptr)
        return static_cast<int>(status::name_already_used);
    entries_.push_back({std::string(name), std::move(function), site});
    return 0;
}

const function_table::entry* function_table::find_entry(std::string_view name) const noexcept
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [name](const entry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

const rpc_function* function_table::find(std::string_view name) const noexcept
{
    const entry* found = find_entry(name);
    return found == nullptr ? nullptr : &found->function;
}

int function_table_set::add(std::string_view class_key, std::string_view name, rpc_function function,
                            call_site site)
{
    // Tested before the class is looked up, so an empty function never creates a class entry.
    if (!function)
        return static_cast<int>(status::null_registration);
    if (class_key.empty())
        return global_.add(name, std::move(function), site);
    auto it = std::find_if(classes_.begin(), classes_.end(), [class_key](const class_entry& c) { return c.key == class_key; });
    if (it == classes_.end()) {
        // Only a class whose first method could be added joins the list.
        function_table methods;
        // The result can be ignored: the table is new and empty, so no name in it can be taken.
        methods.add(name, std::move(function), site);
        classes_.push_back({std::string(class_key), std::move(methods)});
        return 0;
    }
    // Names collide only within one class; two classes may each have a method of the same name.
    return it->methods.add(name, std::move(function), site);
}

const function_table* function_table_set::find_class(std::string_view class_key) const noexcept
{
    if (class_key.empty())
        return &global_;
    auto it = std::find_if(classes_.begin(), classes_.end(), [class_key](const class_entry& c) { return c.key == class_key; });
    return it == classes_.end() ? nullptr : &it->methods;
}

const rpc_function* function_table_set::find(std::string_view class_key, std::string_view name) const noexcept
{
    const function_table* table = find_class(class_key);
    // Null covers both an unknown class and an unknown name; callers who must tell them apart use
    // find_class first.
    return table == nullptr ? nullptr : table->find(name);
}

} // namespace ipc_rpc::impl
