// The root of everything a GenTL handle can name. A handle value is the
// address of an object's IHandleTarget part; the handle map keeps weak
// references to it, the owning module keeps the object.
#pragma once

namespace GenTL::Producer {

class IHandleTarget {
public:
    virtual ~IHandleTarget() = default;

protected:
    IHandleTarget() = default;
    IHandleTarget(const IHandleTarget&) = default;
    IHandleTarget& operator=(const IHandleTarget&) = default;
};

} // namespace GenTL::Producer
