// Linked into every test program of a ThreadSanitizer build. The sanitizer
// reads the programs' debug information the first time it names a frame (a
// report, or a suppression to match): it walks the loaded modules under the
// loader's lock and looks at each file with lstat. Under the emulated USB
// bus, lstat is umockdev's wrapper, which finds the C library's own lstat
// with dlsym on its first call, and dlsym waits for the loader's lock too:
// a first report on a thread while another thread is inside the loader
// (seen: a race inside umockdev's worker, to be suppressed) hung the test
// program until its time limit. Naming one frame here, before the program
// has a second thread, does that reading once while nothing can wait.
#include <sanitizer/common_interface_defs.h>

namespace {

[[gnu::constructor]] void read_debug_information_before_any_thread()
{
    char named[256];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&read_debug_information_before_any_thread), "%p %F %L", named,
                             sizeof named);
}

} // namespace
