// Scope bookkeeping and the text report of the profiler.
#include "img_pipe/profiler.h"

#include "img_pipe/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace img_pipe::profiler {
namespace {

thread_local profiler_block* thread_block = nullptr;

void extract_tree(const profiler_entry& entry, int32_t depth, std::vector<profiler_record>& out)
{
    profiler_record record;
    record.name.assign(entry.name, entry.name_len);
    record.total_us = entry.total_us;
    record.count = entry.count;
    record.depth = depth;
    int64_t children_total = 0;
    for (const profiler_entry* child : entry.children) {
        if (child == nullptr)
            break;
        children_total += child->total_us;
    }
    record.self_us = entry.total_us - children_total;
    out.push_back(std::move(record));
    for (const profiler_entry* child : entry.children) {
        if (child == nullptr)
            break;
        extract_tree(*child, depth + 1, out);
    }
}

} // namespace

profiler_block* current_block() noexcept
{
    return thread_block;
}

bool is_active() noexcept
{
    return thread_block != nullptr;
}

profiler_block* set_thread_block(profiler_block* block) noexcept
{
    profiler_block* previous = thread_block;
    thread_block = block;
    return previous;
}

profiler_block* create_block()
{
    auto block = std::make_unique<profiler_block>();
    std::memset(block.get(), 0, sizeof(profiler_block));
    return block.release();
}

void free_block(profiler_block* block) noexcept
{
    if (block != nullptr && thread_block == block)
        thread_block = nullptr;
    delete block;
}

void reset_block(profiler_block* block) noexcept
{
    if (block == nullptr)
        return;
    for (profiler_entry& entry : block->entries) {
        std::fill(std::begin(entry.children), std::end(entry.children), nullptr);
        entry.total_us = 0;
        entry.count = 0;
    }
    block->entry_count = 0;
    std::fill(std::begin(block->roots), std::end(block->roots), nullptr);
    block->current = nullptr;
}

profiler_entry* begin_scope(profiler_block* block, uint64_t name_len, const char* name) noexcept
{
    if (block == nullptr || (name == nullptr && name_len != 0))
        return nullptr;
    const int64_t now = now_us();
    // A long name is kept by its first characters and looked up by them, so
    // its later openings accumulate into the same entry.
    const uint64_t stored_len = std::min<uint64_t>(name_len, profiler_max_name);
    profiler_entry* const parent = block->current;
    profiler_entry** slots = parent != nullptr ? parent->children : block->roots;
    profiler_entry* found = nullptr;
    for (std::size_t i = 0; i < profiler_max_children; ++i) {
        profiler_entry* slot = slots[i];
        if (slot == nullptr) {
            if (block->entry_count >= profiler_max_entries)
                return nullptr;
            found = &block->entries[block->entry_count++];
            std::memcpy(found->name, name, stored_len);
            found->name[stored_len] = '\0';
            found->name_len = stored_len;
            found->parent = parent;
            found->total_us = 0;
            found->count = 0;
            std::fill(std::begin(found->children), std::end(found->children), nullptr);
            slots[i] = found;
            break;
        }
        if (slot->name_len == stored_len && std::memcmp(slot->name, name, stored_len) == 0) {
            found = slot;
            break;
        }
    }
    if (found == nullptr)
        return nullptr;
    found->start_us = now;
    block->current = found;
    return found;
}

void end_scope(profiler_entry* entry) noexcept
{
    profiler_block* block = thread_block;
    if (block == nullptr || entry == nullptr)
        return;
    entry->count += 1;
    entry->total_us += now_us() - entry->start_us;
    block->current = entry->parent;
}

std::vector<std::vector<profiler_record>> extract(const profiler_block* block)
{
    std::vector<std::vector<profiler_record>> lists;
    if (block == nullptr)
        return lists;
    for (const profiler_entry* root : block->roots) {
        if (root == nullptr)
            break;
        std::vector<profiler_record> list;
        extract_tree(*root, 0, list);
        lists.push_back(std::move(list));
    }
    return lists;
}

std::vector<std::vector<profiler_record>> report_records(const profiler_block* block)
{
    std::vector<std::vector<profiler_record>> lists = extract(block);
    for (std::vector<profiler_record>& list : lists) {
        const int64_t root_count = list.front().count;
        const int64_t root_mean = root_count != 0 ? list.front().total_us / root_count : 0;
        std::erase_if(list, [](const profiler_record& r) { return r.count == 0; });
        for (profiler_record& record : list) {
            // Single precision, as the report has always been computed.
            record.percent = root_mean == 0 ? 0.0f
                                            : static_cast<float>(record.self_us / record.count) /
                                                  static_cast<float>(root_mean) * 100.0f;
        }
    }
    return lists;
}

std::string format_report_line(const profiler_record& record)
{
    char line[256];
    std::size_t used = 0;
    const std::size_t indent = std::min<std::size_t>(static_cast<std::size_t>(std::max(record.depth, 0)) * 2,
                                                     sizeof(line) - 1);
    std::memset(line, ' ', indent);
    used = indent;
    line[used] = '\0';
    const int name_chars = std::snprintf(line + used, sizeof(line) - used, "{%.*s}",
                                         static_cast<int>(std::min<std::size_t>(record.name.size(), 255)),
                                         record.name.c_str());
    if (name_chars < 0)
        return {};
    used = std::min(used + static_cast<std::size_t>(name_chars), sizeof(line) - 1);
    // The statistics start in a fixed column; a longer name pushes them
    // right by one blank rather than by a growing left-justified field.
    const int width = std::max(54 - static_cast<int>(used), 1);
    const long long count = record.count;
    const long long mean_total = record.count != 0 ? record.total_us / record.count : 0;
    const long long mean_self = record.count != 0 ? record.self_us / record.count : 0;
    const double percent = record.percent;
    if (mean_total == mean_self)
        std::snprintf(line + used, sizeof(line) - used, "%*c #%4lld time=           %7lldus, %6.2f%%", width, ' ',
                      count, mean_total, percent);
    else
        std::snprintf(line + used, sizeof(line) - used, "%*c #%4lld time=%7lldus /%7lldus, %6.2f%%", width, ' ',
                      count, mean_total, mean_self, percent);
    return std::string(line);
}

std::vector<std::string> write_report(const profiler_block* block)
{
    std::vector<std::string> lines;
    for (const std::vector<profiler_record>& list : report_records(block))
        for (const profiler_record& record : list)
            lines.push_back(format_report_line(record));
    return lines;
}

} // namespace img_pipe::profiler
