// Base of every module object that must not outlive the library (systems,
// interfaces, devices, data streams, buffers): registers itself with the
// object tracker of the current library state for as long as it lives.
// Built while no state exists, it is never counted.
#pragma once

namespace GenTL::Producer::Util {

class TrackedObject {
public:
    /// `class_name` must be one static string per class: the tracker keys on its address.
    explicit TrackedObject(const char* class_name);
    virtual ~TrackedObject();

    TrackedObject(const TrackedObject&) = delete;
    TrackedObject& operator=(const TrackedObject&) = delete;

    const char* tracked_class_name() const noexcept { return class_name_; }

private:
    const char* class_name_;
};

} // namespace GenTL::Producer::Util
