// Hierarchical scope profiler of the pipeline. Each thread may have one
// profile block installed; every step opens a named scope while it runs and
// the producer turns the accumulated tree into report lines after a frame.
// With no block installed a scope costs one thread-local read. A block
// belongs to the thread it is installed on; its owner creates and frees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace img_pipe {

inline constexpr std::size_t profiler_max_entries = 128;
inline constexpr std::size_t profiler_max_children = 32;
inline constexpr std::size_t profiler_max_name = 127;

struct profiler_entry {
    char name[profiler_max_name + 1];
    uint64_t name_len;
    profiler_entry* parent; ///< null for a root
    int64_t total_us;       ///< summed over all completed openings
    int64_t count;          ///< completed openings
    profiler_entry* children[profiler_max_children]; ///< in order of first use, empty slots last
    int64_t start_us;       ///< time of the current opening
};

struct profiler_block {
    uint64_t entry_count;
    profiler_entry entries[profiler_max_entries];
    profiler_entry* roots[profiler_max_children];
    profiler_entry* current; ///< innermost open scope, null outside any scope
};

struct profiler_record {
    std::string name;
    int64_t total_us = 0;
    int64_t self_us = 0; ///< total_us less the direct children's
    int64_t count = 0;
    int32_t depth = 0;
    float percent = 0.0f; ///< mean self time as a share of the root's mean time
};

namespace profiler {

profiler_block* current_block() noexcept;
bool is_active() noexcept;
/// Installs block (or none) on the calling thread; returns the previous one.
profiler_block* set_thread_block(profiler_block* block) noexcept;

profiler_block* create_block();
void free_block(profiler_block* block) noexcept;
/// Forgets every scope and its times.
void reset_block(profiler_block* block) noexcept;

/// Opens the scope of that name under the block's current scope; null when
/// it cannot be recorded (32 other names under the same parent, or all 128
/// entries in use). Names longer than 127 characters are kept by their first
/// 127, and later openings of the same long name find that entry again.
profiler_entry* begin_scope(profiler_block* block, uint64_t name_len, const char* name) noexcept;
/// Closes an entry returned by begin_scope on this thread.
void end_scope(profiler_entry* entry) noexcept;

/// One list per root in root order, each the depth-first records of its tree.
std::vector<std::vector<profiler_record>> extract(const profiler_block* block);
/// The extracted lists with percent filled in, records of count 0 left out.
std::vector<std::vector<profiler_record>> report_records(const profiler_block* block);
/// One text line per reported record, the roots one after the other.
std::vector<std::string> write_report(const profiler_block* block);
/// The report line of one record.
std::string format_report_line(const profiler_record& record);

} // namespace profiler

/// Opens a scope on the thread's block for the lifetime of the object.
class profiler_scope {
public:
    explicit profiler_scope(std::string_view name) noexcept
    {
        if (profiler_block* block = profiler::current_block())
            entry_ = profiler::begin_scope(block, name.size(), name.data());
    }
    ~profiler_scope()
    {
        if (entry_ != nullptr)
            profiler::end_scope(entry_);
    }
    profiler_scope(const profiler_scope&) = delete;
    profiler_scope& operator=(const profiler_scope&) = delete;

private:
    profiler_entry* entry_ = nullptr;
};

} // namespace img_pipe
