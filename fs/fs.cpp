#include "fs/fs.h"

#include <cstring>

#include "abi/errors.h"
#include "fs/block_cache.h"
#include "fs/disk.h"
#include "fs/hot.h"
#include "fs/journal.h"
#include "fs/path_cache.h"

namespace {

FS_HOT_DATA Superblock sb;
FS_HOT_DATA bool mounted;
uint32_t alloc_hint;
// Data blocks free in the bitmap: counted at mount, kept by block_alloc and
// block_free, so that a growth is refused before the size changes.
uint32_t free_blocks;
// Dirty blocks past which one more request might not fit in the log.
FS_HOT_DATA uint32_t dirty_limit;

constexpr uint32_t DEFAULT_LOG_BLOCKS = 256;

uint32_t blocks_for(uint32_t size) {
    return (size + DISK_BLOCK_SIZE - 1) / DISK_BLOCK_SIZE;
}

bool is_data_block(uint32_t b) {
    return b >= sb.data_start && b < sb.block_count;
}

// --- allocation bitmap ---

int32_t bitmap_word(uint32_t block, uint32_t **word, uint32_t *bitmap_block) {
    *bitmap_block = sb.bitmap_start + block / BITS_PER_BITMAP_BLOCK;
    uint8_t *page;
    if (int32_t r = cache_get(*bitmap_block, &page); r < 0) return r;
    *word = reinterpret_cast<uint32_t *>(page) + (block % BITS_PER_BITMAP_BLOCK) / 32;
    return 0;
}

int32_t block_alloc(uint32_t *out) {
    uint32_t span = sb.block_count - sb.data_start;
    uint32_t b =
        alloc_hint >= sb.data_start && alloc_hint < sb.block_count ? alloc_hint : sb.data_start;
    for (uint32_t tried = 0; tried < span;) {
        uint32_t *word, bblock;
        if (int32_t r = bitmap_word(b, &word, &bblock); r < 0) return r;
        uint32_t bit = b % 32;
        if (*word == 0xffffffffu && bit == 0 && b + 32 <= sb.block_count) {
            tried += 32, b += 32; // a full word: skip it whole
        } else if (*word & (1u << bit)) {
            tried++, b++;
        } else {
            *word |= 1u << bit;
            cache_mark_dirty(bblock);
            free_blocks--;
            alloc_hint = b + 1;
            *out = b;
            return 0;
        }
        if (b >= sb.block_count) b = sb.data_start;
    }
    return ERR_DISK_FULL;
}

int32_t block_free(uint32_t b) {
    uint32_t *word, bblock;
    if (int32_t r = bitmap_word(b, &word, &bblock); r < 0) return r;
    if (*word & (1u << (b % 32))) free_blocks++;
    *word &= ~(1u << (b % 32));
    cache_mark_dirty(bblock);
    cache_forget(b);
    return 0;
}

// A block just allocated that could not be put to use (no cache slot for it,
// or its holder could not be found again) goes back to the bitmap, so that a
// failed request leaves no block that no file holds. Returns `error`.
int32_t block_unalloc(uint32_t b, int32_t error) {
    block_free(b);
    return error;
}

// --- the blocks of a file ---

// The word at *slot in block *holder, found again by find(&slot, &holder)
// whenever a call may have let its block leave the cache.
using SlotFinder = int32_t (*)(const void *context, uint32_t **slot, uint32_t *holder);

// The block of numbers named by the word find() gives: *table its words
// (good until the next call that may evict), *number the block; a null
// *table when the word is 0 and not `allocate`, or find() gives no word.
// With `allocate`, a missing one is made zeroed.
int32_t table_block(SlotFinder find, const void *context, bool allocate, uint32_t *number,
                    uint32_t **table) {
    uint32_t *slot, holder;
    *table = nullptr;
    if (int32_t r = find(context, &slot, &holder); r < 0) return r;
    if (slot == nullptr) return 0;
    uint32_t b = *slot;
    uint8_t *page;
    if (b == 0) {
        if (!allocate) return 0;
        if (int32_t r = block_alloc(&b); r < 0) return r;
        if (int32_t r = cache_get_new(b, &page); r < 0) return block_unalloc(b, r);
        // The holder may have left the cache meanwhile; the new block is
        // dirty and stays.
        if (int32_t r = find(context, &slot, &holder); r < 0) return block_unalloc(b, r);
        if (slot == nullptr) return block_unalloc(b, ERR_CORRUPT);
        *slot = b;
        cache_mark_dirty(holder);
    } else if (!is_data_block(b)) {
        return ERR_CORRUPT;
    } else if (int32_t r = cache_get(b, &page); r < 0) {
        return r;
    }
    *number = b;
    *table = reinterpret_cast<uint32_t *>(page);
    return 0;
}

// A word of the entry at *context (an EntryRef); the field is the finder's.
template <uint32_t DiskEntry::*FIELD>
int32_t entry_word(const void *context, uint32_t **slot, uint32_t *holder) {
    EntryRef ref = *static_cast<const EntryRef *>(context);
    DiskEntry *e;
    if (int32_t r = fs_entry(ref, &e); r < 0) return r;
    *slot = &(e->*FIELD);
    *holder = ref.block;
    return 0;
}

// The number of the indirect block that holds a double-range index, in the
// double-indirect block.
struct DoubleSlot {
    EntryRef ref;
    uint32_t top; // which number of the double-indirect block
    bool allocate;
};
int32_t double_word(const void *context, uint32_t **slot, uint32_t *holder) {
    const auto *d = static_cast<const DoubleSlot *>(context);
    uint32_t *table;
    if (int32_t r = table_block(entry_word<&DiskEntry::double_indirect>, &d->ref, d->allocate,
                                holder, &table);
        r < 0)
        return r;
    *slot = table == nullptr ? nullptr : table + d->top;
    return 0;
}

// The word that numbers block `index` of the file and the disk block holding
// that word. With `allocate`, makes the indirect blocks on the way when they
// are missing; without, *slot is null when there is none.
[[gnu::hot]] int32_t block_slot(EntryRef ref, uint32_t index, bool allocate, uint32_t **slot,
                                uint32_t *holder) {
    uint32_t *table;
    if (index < FILE_INDIRECT_FIRST) {
        DiskEntry *e;
        if (int32_t r = fs_entry(ref, &e); r < 0) return r;
        *slot = &e->direct[index];
        *holder = ref.block;
        return 0;
    }
    if (index < FILE_DOUBLE_FIRST) {
        if (int32_t r =
                table_block(entry_word<&DiskEntry::indirect>, &ref, allocate, holder, &table);
            r < 0)
            return r;
        *slot = table == nullptr ? nullptr : table + (index - FILE_INDIRECT_FIRST);
        return 0;
    }
    uint32_t d = index - FILE_DOUBLE_FIRST;
    DoubleSlot top = {ref, d / BLOCK_NUMBERS_PER_BLOCK, allocate};
    if (int32_t r = table_block(double_word, &top, allocate, holder, &table); r < 0) return r;
    *slot = table == nullptr ? nullptr : table + d % BLOCK_NUMBERS_PER_BLOCK;
    return 0;
}

// Frees the blocks that the block of numbers `table` holds for file indexes
// [first, end), given that it numbers indexes from `base` on, each number
// covering `span` indexes (1: data blocks; BLOCK_NUMBERS_PER_BLOCK: indirect
// blocks under the double-indirect one). A table freed whole (first <= base)
// is not written: its numbers are left as they are, so that removing a huge
// file dirties the bitmap and no block of numbers. A table partly kept has
// the freed numbers cleared. The caller frees the table itself. A number is
// cleared before its block is freed, so that a failure part way (a block of
// numbers that cannot be read) leaves blocks in use that nothing holds, which
// the check reports, never a block free that a file still holds.
int32_t free_table(uint32_t table, uint32_t base, uint32_t span, uint32_t first, uint32_t end) {
    // A copy: freeing reads bitmap blocks, which may push the table's page out.
    alignas(4) static uint32_t copies[2][BLOCK_NUMBERS_PER_BLOCK];
    uint32_t *numbers = copies[span == 1 ? 1 : 0];
    if (!is_data_block(table)) return ERR_CORRUPT;
    uint8_t *page;
    if (int32_t r = cache_get(table, &page); r < 0) return r;
    std::memcpy(numbers, page, DISK_BLOCK_SIZE);
    bool whole = first <= base;
    for (uint32_t k = 0; k < BLOCK_NUMBERS_PER_BLOCK; k++) {
        uint32_t lo = base + k * span, hi = lo + span;
        if (hi <= first || lo >= end || numbers[k] == 0) continue;
        uint32_t b = numbers[k];
        if (!is_data_block(b)) return ERR_CORRUPT;
        bool drop = first <= lo; // the block goes, and its number with it
        if (drop && !whole) {
            if (int32_t r = cache_get(table, &page); r < 0) return r;
            reinterpret_cast<uint32_t *>(page)[k] = 0;
            cache_mark_dirty(table);
        }
        if (span > 1) {
            if (int32_t r = free_table(b, lo, 1, first, end); r < 0) return r;
        }
        if (drop) {
            if (int32_t r = block_free(b); r < 0) return r;
        }
    }
    return 0;
}

// Frees the file's blocks from index `first` to `count` (the old end), and
// each block of numbers left with nothing to number. One request may free a
// file of FILE_SIZE_MAX: it dirties the entry's block, the bitmap, and at
// most the indirect, the double-indirect and one indirect block under it
// where they stay.
int32_t free_from(EntryRef ref, uint32_t first, uint32_t count) {
    DiskEntry *e;
    for (uint32_t i = first; i < count && i < FILE_INDIRECT_FIRST; i++) {
        // Freeing reads bitmap blocks, which may push the entry's out.
        if (int32_t r = fs_entry(ref, &e); r < 0) return r;
        uint32_t b = e->direct[i];
        if (b == 0) continue;
        e->direct[i] = 0;
        fs_entry_changed(ref);
        if (!is_data_block(b)) return ERR_CORRUPT;
        if (int32_t r = block_free(b); r < 0) return r;
    }
    struct Level {
        uint32_t DiskEntry::*field;
        uint32_t base, span;
    };
    constexpr Level LEVELS[] = {
        {&DiskEntry::indirect, FILE_INDIRECT_FIRST, 1},
        {&DiskEntry::double_indirect, FILE_DOUBLE_FIRST, BLOCK_NUMBERS_PER_BLOCK}};
    for (const Level &l : LEVELS) {
        if (int32_t r = fs_entry(ref, &e); r < 0) return r;
        uint32_t table = e->*l.field;
        if (table == 0) continue;
        bool whole = first <= l.base;
        if (whole) {
            e->*l.field = 0;
            fs_entry_changed(ref);
        }
        if (count > l.base) {
            if (int32_t r = free_table(table, l.base, l.span, first, count); r < 0) return r;
        }
        if (!whole) continue;
        if (!is_data_block(table)) return ERR_CORRUPT;
        if (int32_t r = block_free(table); r < 0) return r;
    }
    return 0;
}

// The indirect blocks (and double-indirect) that file indexes [from, to)
// need and the file does not have yet.
int32_t tables_needed(EntryRef ref, uint32_t from, uint32_t to, uint32_t *need) {
    DiskEntry *e;
    if (int32_t r = fs_entry(ref, &e); r < 0) return r;
    uint32_t dbl = e->double_indirect;
    *need = 0;
    if (from >= to) return 0;
    if (to > FILE_INDIRECT_FIRST && from < FILE_DOUBLE_FIRST && e->indirect == 0) ++*need;
    if (to <= FILE_DOUBLE_FIRST) return 0;
    uint32_t lo = from > FILE_DOUBLE_FIRST ? from - FILE_DOUBLE_FIRST : 0;
    uint32_t first = lo / BLOCK_NUMBERS_PER_BLOCK;
    uint32_t last = (to - FILE_DOUBLE_FIRST - 1) / BLOCK_NUMBERS_PER_BLOCK;
    if (dbl == 0) {
        *need += 1 + last - first + 1;
        return 0;
    }
    if (!is_data_block(dbl)) return ERR_CORRUPT;
    uint8_t *page;
    if (int32_t r = cache_get(dbl, &page); r < 0) return r;
    const auto *numbers = reinterpret_cast<const uint32_t *>(page);
    for (uint32_t k = first; k <= last; k++) *need += numbers[k] == 0;
    return 0;
}

// --- directories ---

// Whether entry e is named by the len bytes at name (no NUL among them, len
// below FILE_NAME_MAX): compared where they lie, within the entry's name
// field. The length and the last byte are tested first: in a scan most
// entries differ in one or the other (names that count up share all but
// their ends), and a byte compare of the rest was what each entry cost.
[[gnu::always_inline]] inline bool name_is(const DiskEntry &e, const char *name, uint32_t len) {
    if (len == 0) return e.name[0] == '\0';
    return e.name[len] == '\0' && e.name[len - 1] == name[len - 1] &&
           (len == 1 || std::memcmp(e.name, name, len - 1) == 0);
}

// Calls visit(ref, entry) for each entry of directory `dir`, whose entry is
// at d, until it returns true: 0 with *found set then (and *index, when
// asked for, the found block's index in the directory), ERR_NOT_FOUND when
// it never does.
template <typename Visit>
[[gnu::always_inline]] inline int32_t dir_scan_from(EntryRef dir, DiskEntry *d, EntryRef *found,
                                                    uint32_t *index, Visit visit) {
    uint32_t n = blocks_for(d->size);
    for (uint32_t i = 0; i < n; i++) {
        // The directory's entry may have left the cache while the last block
        // came in: it is fetched again for every block after the first.
        if (i > 0) {
            if (int32_t r = fs_entry(dir, &d); r < 0) return r;
        }
        uint32_t b;
        if (i < FILE_DIRECT_BLOCKS) {
            b = d->direct[i];
            if (b != 0 && !is_data_block(b)) return ERR_CORRUPT;
        } else if (int32_t r = fs_file_block(dir, i, false, &b); r < 0) {
            return r;
        }
        if (b == 0) continue;
        uint8_t *page;
        if (int32_t r = cache_get(b, &page); r < 0) return r;
        auto *entries = reinterpret_cast<DiskEntry *>(page);
        for (uint32_t k = 0; k < DIR_ENTRIES_PER_BLOCK; k++) {
            EntryRef ref = {b, k * DIR_ENTRY_SIZE};
            if (visit(ref, entries[k])) {
                *found = ref;
                if (index != nullptr) *index = i;
                return 0;
            }
        }
    }
    return ERR_NOT_FOUND;
}

template <typename Visit> int32_t dir_scan(EntryRef dir, EntryRef *found, Visit visit) {
    DiskEntry *d;
    if (int32_t r = fs_entry(dir, &d); r < 0) return r;
    if (d->kind != FILE_KIND_DIR) return ERR_NOT_DIR;
    return dir_scan_from(dir, d, found, nullptr, visit);
}

// --- where names were found in big directories ---
//
// A scan of a directory costs every entry before the name, and a directory
// larger than the cache is read from the disk again at every scan. So for
// each name found in a directory of more than NAME_HINT_MIN_BLOCKS blocks
// the server keeps where it was: the block's index in the directory and the
// entry's offset. A hint is only a place to look first, taken when the
// directory's block at that index now holds an entry of that name (the
// scan's own checks): nothing that changes, moves or frees entries needs to
// forget one, and a name whose hint is gone or wrong is scanned for as before.
// Sets of four: names that meet in a set keep their hints (three in a set of
// two, looked up in turn, pushed each other out at every lookup).
constexpr uint32_t NAME_HINT_WAYS = 4;
constexpr uint32_t NAME_HINT_SET_BITS = 8;
constexpr uint32_t NAME_HINT_SLOTS = NAME_HINT_WAYS << NAME_HINT_SET_BITS;
constexpr uint32_t NAME_HINT_MIN_BLOCKS = 4;

struct NameHint {
    uint32_t hash; // 0: no hint
    uint32_t dir_block;
    uint16_t dir_offset;
    uint16_t entry_offset;
    uint32_t index;
};
static_assert(sizeof(NameHint) == 16);
static_assert(DISK_BLOCK_SIZE <= 0x10000); // offsets fit the halfwords
// Placed after the server's other data (its sections are sorted by name), so
// that the pages of the request path's data stay as they were.
[[gnu::section(".bss.~name_hints")]] NameHint name_hints[NAME_HINT_SLOTS];

// Names in one directory often differ in their last bytes alone: the sum is
// mixed at the end so that every byte moves the top bits, which pick the set.
uint32_t name_hash(EntryRef dir, const char *name, uint32_t len) {
    uint32_t h = 2166136261u ^ dir.block ^ (dir.offset << 20);
    for (uint32_t i = 0; i < len; i++) h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
    h = (h ^ (h >> 16)) * 0x7feb352du;
    h = (h ^ (h >> 15)) * 0x846ca68bu;
    return (h ^ (h >> 16)) | 1;
}

// The hinted entry of `dir` (its entry at d), when it holds the name.
bool hinted_entry(EntryRef dir, const DiskEntry *d, const NameHint &h, const char *name,
                  uint32_t len, EntryRef *ref) {
    if (h.index >= blocks_for(d->size)) return false;
    uint32_t b;
    if (h.index < FILE_DIRECT_BLOCKS) {
        b = d->direct[h.index];
    } else if (fs_file_block(dir, h.index, false, &b) < 0) {
        return false;
    }
    uint8_t *page;
    if (b == 0 || !is_data_block(b) || cache_get(b, &page) < 0) return false;
    if (!name_is(*reinterpret_cast<const DiskEntry *>(page + h.entry_offset), name, len)) {
        return false;
    }
    *ref = {b, h.entry_offset};
    return true;
}

// The entry of `dir` named by the len bytes at name (len from 1 to below
// FILE_NAME_MAX, no NUL or '/' among them).
int32_t dir_find(EntryRef dir, const char *name, uint32_t len, EntryRef *ref) {
    auto named = [name, len](EntryRef, const DiskEntry &e) { return name_is(e, name, len); };
    DiskEntry *d;
    if (int32_t r = fs_entry(dir, &d); r < 0) return r;
    if (d->kind != FILE_KIND_DIR) return ERR_NOT_DIR;
    if (blocks_for(d->size) <= NAME_HINT_MIN_BLOCKS)
        return dir_scan_from(dir, d, ref, nullptr, named);
    uint32_t hash = name_hash(dir, name, len);
    NameHint *set = &name_hints[(hash >> (32 - NAME_HINT_SET_BITS)) * NAME_HINT_WAYS];
    uint32_t way = 0;
    for (; way < NAME_HINT_WAYS; way++) {
        const NameHint &h = set[way];
        if (h.hash == hash && h.dir_block == dir.block && h.dir_offset == dir.offset) break;
    }
    if (way < NAME_HINT_WAYS && hinted_entry(dir, d, set[way], name, len, ref)) return 0;
    // The hint's blocks may have pushed the directory's entry out of the cache.
    if (int32_t r = fs_entry(dir, &d); r < 0) return r;
    uint32_t index = 0; // set when the scan finds the name (-Og cannot tell)
    int32_t r = dir_scan_from(dir, d, ref, &index, named);
    if (r == 0) {
        // The name's own hint is replaced where it is; else the newest goes
        // first and the oldest of the set goes.
        if (way == NAME_HINT_WAYS) {
            for (uint32_t w = NAME_HINT_WAYS - 1; w > 0; w--) set[w] = set[w - 1];
            way = 0;
        }
        set[way] = {hash, dir.block, static_cast<uint16_t>(dir.offset),
                    static_cast<uint16_t>(ref->offset), index};
    }
    return r;
}

int32_t dir_find(EntryRef dir, const char *name, EntryRef *ref) {
    return dir_find(dir, name, static_cast<uint32_t>(std::strlen(name)), ref);
}

// A free entry of `dir`, growing it by a block when every entry is taken.
int32_t dir_free_entry(EntryRef dir, EntryRef *ref) {
    int32_t r = dir_scan(dir, ref, [](EntryRef, const DiskEntry &e) { return e.name[0] == '\0'; });
    if (r != ERR_NOT_FOUND) return r;
    DiskEntry *d;
    if ((r = fs_entry(dir, &d)) < 0) return r;
    uint32_t index = blocks_for(d->size);
    if (index >= DIR_BLOCKS_MAX) return ERR_DIR_FULL;
    uint32_t b;
    if ((r = fs_file_block(dir, index, true, &b)) < 0) return r;
    if ((r = fs_entry(dir, &d)) < 0) return r;
    d->size = (index + 1) * DISK_BLOCK_SIZE;
    fs_entry_changed(dir);
    *ref = {b, 0};
    return 0;
}

// The directories the last walk went through, the root first: walk_stack[0]
// to walk_stack[walk_depth], the entry found (or the parent) last. Rename
// looks for the source among a target's ancestors there.
EntryRef walk_stack[FS_PATH_MAX / 2 + 1];
uint32_t walk_depth;

// Resolves `path` component by component. With `parent_of_last`, stops before
// the last component and copies it to `last` (ERR_EXISTS when the path ends
// in none, ".", or ".."). Ancestors are remembered so ".." needs no link on disk.
int32_t walk(const char *path, EntryRef *ref, char *last) {
    EntryRef *stack = walk_stack;
    uint32_t &depth = walk_depth;
    depth = 0;
    stack[0] = ROOT_ENTRY;
    const char *p = path;
    for (;;) {
        while (*p == '/') p++;
        if (*p == '\0') break;
        const char *start = p;
        while (*p != '\0' && *p != '/') p++;
        uint32_t len = static_cast<uint32_t>(p - start);
        const char *rest = p;
        while (*rest == '/') rest++;
        bool final = *rest == '\0';
        bool dot = len == 1 && start[0] == '.';
        bool dotdot = len == 2 && start[0] == '.' && start[1] == '.';
        if (final && last != nullptr) {
            if (dot || dotdot) return ERR_EXISTS;
            if (len >= FILE_NAME_MAX) return ERR_NAME_TOO_LONG;
            std::memcpy(last, start, len);
            last[len] = '\0';
            DiskEntry *e;
            if (int32_t r = fs_entry(stack[depth], &e); r < 0) return r;
            if (e->kind != FILE_KIND_DIR) return ERR_NOT_DIR;
            *ref = stack[depth];
            return 0;
        }
        // A name is looked up where it lies in the path; the search finds
        // out whether here is a directory.
        if (!dot && !dotdot && len < FILE_NAME_MAX) {
            EntryRef next;
            if (int32_t r = dir_find(stack[depth], start, len, &next); r < 0) return r;
            stack[++depth] = next;
            continue;
        }
        DiskEntry *here;
        if (int32_t r = fs_entry(stack[depth], &here); r < 0) return r;
        if (here->kind != FILE_KIND_DIR) return ERR_NOT_DIR;
        if (dot) continue;
        if (!dotdot) return ERR_NAME_TOO_LONG;
        if (depth > 0) depth--;
    }
    if (last != nullptr) return ERR_EXISTS;
    *ref = stack[depth];
    return 0;
}

// --- the bitmap checked against the tree at mount ---

// Sets block b's bit: 1 when it was clear, 0 when already set or b lies
// outside the data area (not the tree's to use), or the error.
int32_t reach(uint32_t b) {
    if (!is_data_block(b)) return 0;
    uint32_t *word, bblock;
    if (int32_t r = bitmap_word(b, &word, &bblock); r < 0) return r;
    if (*word & (1u << (b % 32))) return 0;
    *word |= 1u << (b % 32);
    return 1;
}

// Marks the blocks of numbers `table` names, and theirs when `depth` is 2,
// in the bitmap: *sound false when one was already marked or is not data.
int32_t reach_table(uint32_t table, uint32_t depth, bool *sound) {
    alignas(4) static uint32_t copies[2][BLOCK_NUMBERS_PER_BLOCK];
    int32_t r = reach(table);
    if (r < 0) return r;
    *sound &= r == 1;
    if (r != 1) return 0; // not entered twice
    uint32_t *numbers = copies[depth - 1];
    uint8_t *page;
    if ((r = cache_get(table, &page)) < 0) return r;
    std::memcpy(numbers, page, DISK_BLOCK_SIZE);
    for (uint32_t k = 0; k < BLOCK_NUMBERS_PER_BLOCK; k++) {
        uint32_t b = numbers[k];
        if (b == 0) continue;
        if (depth > 1) {
            if ((r = reach_table(b, depth - 1, sound)) < 0) return r;
            continue;
        }
        if ((r = reach(b)) < 0) return r;
        *sound &= r == 1;
    }
    return 0;
}

// Marks the blocks of the entry at ref; *enter: a directory whose blocks no
// other entry reached first (a loop or a shared block is not entered). An
// entry the server would refuse is left out.
int32_t reach_entry(EntryRef ref, bool *enter) {
    *enter = false;
    DiskEntry *e;
    if (int32_t r = fs_entry(ref, &e); r < 0) return r == ERR_CORRUPT ? 0 : r;
    DiskEntry d = *e;
    bool sound = true;
    for (uint32_t b : d.direct) {
        if (b == 0) continue;
        int32_t r = reach(b);
        if (r < 0) return r;
        sound &= r == 1;
    }
    if (d.indirect != 0) {
        if (int32_t r = reach_table(d.indirect, 1, &sound); r < 0) return r;
    }
    if (d.double_indirect != 0) {
        if (int32_t r = reach_table(d.double_indirect, 2, &sound); r < 0) return r;
    }
    *enter = d.kind == FILE_KIND_DIR && sound;
    return 0;
}

// The bitmap as the tree needs it: every block an entry reached from the
// root holds is marked in use, with the file system's own blocks and the
// bits past the disk's end. A block the old bitmap marks in use and nothing
// reaches stays in use: the walk leaves out entries the server refuses, and
// what a damaged entry holds is better kept than handed out twice (the disk
// tool reports it). The bitmap's blocks are cleared in the cache, serve as
// the walk's record of blocks seen, and are merged with the disk's copy;
// when that changes nothing, they stay clean.
int32_t rebuild_bitmap() {
    struct Frame {
        EntryRef dir;
        uint32_t index; // the next entry
    };
    static Frame stack[FS_DEPTH_MAX];
    uint8_t *page;
    for (uint32_t i = 0; i < sb.bitmap_blocks; i++) {
        if (int32_t r = cache_get_new(sb.bitmap_start + i, &page); r < 0) return r;
    }
    bool enter;
    if (int32_t r = reach_entry(ROOT_ENTRY, &enter); r < 0) return r;
    uint32_t depth = 0;
    if (enter) stack[depth++] = {ROOT_ENTRY, 0};
    while (depth > 0) {
        Frame &f = stack[depth - 1];
        DiskEntry *d;
        if (int32_t r = fs_entry(f.dir, &d); r < 0) return r;
        uint32_t i = f.index / DIR_ENTRIES_PER_BLOCK, k = f.index % DIR_ENTRIES_PER_BLOCK;
        if (i >= blocks_for(d->size)) {
            depth--;
            continue;
        }
        uint32_t b;
        int32_t r = fs_file_block(f.dir, i, false, &b);
        if (r < 0 && r != ERR_CORRUPT) return r;
        if (r < 0 || b == 0) {
            f.index = (i + 1) * DIR_ENTRIES_PER_BLOCK;
            continue;
        }
        f.index++;
        if ((r = cache_get(b, &page)) < 0) return r;
        EntryRef child = {b, k * DIR_ENTRY_SIZE};
        if (page[child.offset] == '\0') continue; // a free entry
        if ((r = reach_entry(child, &enter)) < 0) return r;
        // Entries deeper than a path names are not looked into.
        if (enter && depth < FS_DEPTH_MAX) stack[depth++] = {child, 0};
    }
    alignas(4) static uint8_t old[DISK_BLOCK_SIZE];
    bool changed = false;
    for (uint32_t i = 0; i < sb.bitmap_blocks; i++) {
        if (int32_t r = cache_get(sb.bitmap_start + i, &page); r < 0) return r;
        if (int32_t r = disk_read(sb.bitmap_start + i, old); r < 0) return r;
        for (uint32_t bit = 0; bit < BITS_PER_BITMAP_BLOCK; bit++) {
            uint32_t b = i * BITS_PER_BITMAP_BLOCK + bit;
            if (b < sb.data_start || b >= sb.block_count) {
                page[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
        for (uint32_t n = 0; n < DISK_BLOCK_SIZE; n++) {
            changed |= (page[n] & ~old[n]) != 0;
            page[n] |= old[n];
        }
    }
    // Nothing else is dirty yet at mount.
    if (!changed) cache_mark_all_clean();
    return 0;
}

// Commits the dirty blocks. The first commit on a disk of an older version
// marks it DISK_VERSION in the same transaction: from then on it may hold
// what the older version cannot read (double-indirect blocks).
int32_t commit() {
    if (sb.version == DISK_VERSION || cache_dirty_count() == 0) return journal_commit(sb);
    uint8_t *page;
    if (int32_t r = cache_get(SUPERBLOCK_BLOCK, &page); r < 0) return r;
    reinterpret_cast<Superblock *>(page)->version = DISK_VERSION;
    cache_mark_dirty(SUPERBLOCK_BLOCK);
    int32_t r = journal_commit(sb);
    if (r == 0) sb.version = DISK_VERSION;
    return r;
}

int32_t check_superblock(const Superblock &s, uint32_t disk_blocks) {
    if (s.magic != DISK_MAGIC) return ERR_CORRUPT;
    if (s.version < DISK_VERSION_OLDEST || s.version > DISK_VERSION) return ERR_BAD_DISK_VERSION;
    if (s.block_count < DISK_BLOCKS_MIN || s.block_count > disk_blocks) return ERR_CORRUPT;
    // The log area may be larger than the log uses (version 1 could number more).
    if (s.log_start != LOG_HEADER_BLOCK + 1 || s.log_blocks < FS_LOG_BLOCKS_MIN ||
        s.log_blocks > LOG_BLOCKS_MAX_V1)
        return ERR_CORRUPT;
    if (s.bitmap_start != s.log_start + s.log_blocks || s.bitmap_blocks == 0 ||
        s.bitmap_blocks > FS_BITMAP_BLOCKS_MAX ||
        s.bitmap_blocks * BITS_PER_BITMAP_BLOCK < s.block_count)
        return ERR_CORRUPT;
    if (s.data_start != s.bitmap_start + s.bitmap_blocks || s.data_start >= s.block_count)
        return ERR_CORRUPT;
    return 0;
}

} // namespace

const Superblock &fs_superblock() {
    return sb;
}

[[gnu::hot]] int32_t fs_entry(EntryRef ref, DiskEntry **entry) {
    uint8_t *page;
    if (ref.offset % DIR_ENTRY_SIZE != 0 || ref.offset >= DISK_BLOCK_SIZE) return ERR_CORRUPT;
    if (int32_t r = cache_get(ref.block, &page); r < 0) return r;
    auto *e = reinterpret_cast<DiskEntry *>(page + ref.offset);
    if (e->kind != FILE_KIND_REGULAR && e->kind != FILE_KIND_DIR) return ERR_CORRUPT;
    if (e->size > (e->kind == FILE_KIND_DIR ? DIR_SIZE_MAX : FILE_SIZE_MAX)) return ERR_CORRUPT;
    *entry = e;
    return 0;
}

void fs_entry_changed(EntryRef ref) {
    cache_mark_dirty(ref.block);
}

int32_t fs_format(uint32_t log_blocks) {
    path_cache_forget_all();
    uint32_t n = disk_block_count();
    if (n > DISK_BLOCKS_MAX) n = DISK_BLOCKS_MAX;
    if (log_blocks == 0) log_blocks = DEFAULT_LOG_BLOCKS;
    uint32_t bitmap_blocks = (n + BITS_PER_BITMAP_BLOCK - 1) / BITS_PER_BITMAP_BLOCK;
    // The log takes any one request whole: its blocks, the bitmap and the superblock.
    if (log_blocks < FS_LOG_BLOCKS_MIN || log_blocks > LOG_BLOCKS_MAX ||
        log_blocks < FS_REQUEST_DIRTY_MAX + bitmap_blocks + 1)
        return ERR_INVALID;
    Superblock s{};
    s.magic = DISK_MAGIC;
    s.version = DISK_VERSION;
    s.block_count = n;
    s.log_start = LOG_HEADER_BLOCK + 1;
    s.log_blocks = log_blocks;
    s.bitmap_start = s.log_start + log_blocks;
    s.bitmap_blocks = bitmap_blocks;
    s.data_start = s.bitmap_start + bitmap_blocks;
    std::strcpy(s.root.name, "/");
    s.root.kind = FILE_KIND_DIR;
    if (n < DISK_BLOCKS_MIN || s.data_start + 1 >= n) return ERR_DISK_FULL;

    alignas(4) static uint8_t block[DISK_BLOCK_SIZE];
    std::memset(block, 0, sizeof block);
    if (int32_t r = disk_write(LOG_HEADER_BLOCK, block); r < 0) return r;
    for (uint32_t i = 0; i < bitmap_blocks; i++) {
        // Blocks before data_start are in use; bits past the disk's end too.
        std::memset(block, 0, sizeof block);
        for (uint32_t bit = 0; bit < BITS_PER_BITMAP_BLOCK; bit++) {
            uint32_t b = i * BITS_PER_BITMAP_BLOCK + bit;
            if (b < s.data_start || b >= n) block[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
        if (int32_t r = disk_write(s.bitmap_start + i, block); r < 0) return r;
    }
    std::memset(block, 0, sizeof block);
    std::memcpy(block, &s, sizeof s);
    if (int32_t r = disk_write(SUPERBLOCK_BLOCK, block); r < 0) return r;
    return disk_flush();
}

int32_t fs_mount() {
    mounted = false;
    cache_reset();
    path_cache_forget_all();
    if (int32_t r = disk_init(); r < 0) return r;
    alignas(4) static uint8_t block[DISK_BLOCK_SIZE];
    if (int32_t r = disk_read(SUPERBLOCK_BLOCK, block); r < 0) return r;
    std::memcpy(&sb, block, sizeof sb);
    if (int32_t r = check_superblock(sb, disk_block_count()); r < 0) return r;
    if (int32_t r = journal_recover(sb); r < 0) return r;
    // The transaction replayed may have held the superblock (its version).
    if (int32_t r = disk_read(SUPERBLOCK_BLOCK, block); r < 0) return r;
    std::memcpy(&sb, block, sizeof sb);
    if (int32_t r = check_superblock(sb, disk_block_count()); r < 0) return r;
    if (int32_t r = rebuild_bitmap(); r < 0) return r;
    alloc_hint = sb.data_start;
    free_blocks = fs_free_blocks();
    // A request dirties at most FS_REQUEST_DIRTY_MAX blocks and the bitmap,
    // and the commit may add the superblock (mark_version). A log too small
    // even for that commits before every request that finds anything dirty.
    uint32_t request_max = FS_REQUEST_DIRTY_MAX + sb.bitmap_blocks + 1;
    uint32_t capacity = journal_capacity(sb);
    dirty_limit = capacity > request_max ? capacity - request_max : 0;
    mounted = true;
    return 0;
}

int32_t fs_lookup(const char *path, EntryRef *ref) {
    if (!mounted) return ERR_IO;
    return walk(path, ref, nullptr);
}

int32_t fs_create(const char *path, uint32_t kind, EntryRef *ref) {
    if (!mounted) return ERR_IO;
    if (kind != FILE_KIND_REGULAR && kind != FILE_KIND_DIR) return ERR_INVALID;
    path_cache_forget_all();
    char name[FILE_NAME_MAX];
    EntryRef dir, existing;
    if (int32_t r = walk(path, &dir, name); r < 0) return r;
    int32_t r = dir_find(dir, name, &existing);
    if (r == 0) return ERR_EXISTS;
    if (r != ERR_NOT_FOUND) return r;
    if ((r = dir_free_entry(dir, ref)) < 0) return r;
    DiskEntry *e;
    if ((r = fs_entry(*ref, &e)) < 0) return r;
    std::memset(e, 0, sizeof *e);
    std::strcpy(e->name, name);
    e->kind = kind;
    fs_entry_changed(*ref);
    return 0;
}

int32_t fs_remove(const char *path, EntryRef *ref) {
    if (!mounted) return ERR_IO;
    path_cache_forget_all();
    char name[FILE_NAME_MAX];
    EntryRef dir;
    int32_t r = walk(path, &dir, name);
    if (r == ERR_EXISTS) return ERR_INVALID; // "/", "." or "..": not removable
    if (r < 0) return r;
    if ((r = dir_find(dir, name, ref)) < 0) return r;
    DiskEntry *e;
    if ((r = fs_entry(*ref, &e)) < 0) return r;
    if (e->kind == FILE_KIND_DIR) {
        EntryRef used;
        r = dir_scan(*ref, &used, [](EntryRef, const DiskEntry &d) { return d.name[0] != '\0'; });
        if (r == 0) return ERR_NOT_EMPTY;
        if (r != ERR_NOT_FOUND) return r;
        if ((r = fs_entry(*ref, &e)) < 0) return r;
    }
    if ((r = free_from(*ref, 0, blocks_for(e->size))) < 0) return r;
    if ((r = fs_entry(*ref, &e)) < 0) return r;
    std::memset(e, 0, sizeof *e);
    fs_entry_changed(*ref);
    return 0;
}

int32_t fs_rename(const char *from, const char *to, Renamed *done) {
    if (!mounted) return ERR_IO;
    path_cache_forget_all();
    char from_name[FILE_NAME_MAX], to_name[FILE_NAME_MAX];
    EntryRef from_dir, to_dir, source, target;
    int32_t r = walk(from, &from_dir, from_name);
    if (r == ERR_EXISTS) return ERR_INVALID; // "/", "." or "..": not movable
    if (r < 0) return r;
    if ((r = dir_find(from_dir, from_name, &source)) < 0) return r;
    DiskEntry *e;
    if ((r = fs_entry(source, &e)) < 0) return r;
    uint32_t kind = e->kind;
    r = walk(to, &to_dir, to_name);
    if (r == ERR_EXISTS) return ERR_INVALID;
    if (r < 0) return r;
    // The target's parent and its ancestors, on the walk's stack: a
    // directory among them would end up inside itself, cut off from the root.
    if (kind == FILE_KIND_DIR) {
        for (uint32_t i = 0; i <= walk_depth; i++) {
            if (walk_stack[i] == source) return ERR_INVALID;
        }
    }
    *done = Renamed{source, source, false, {}};
    r = dir_find(to_dir, to_name, &target);
    if (r == 0) {
        if (target == source) return 0;
        if ((r = fs_entry(target, &e)) < 0) return r;
        if (kind == FILE_KIND_DIR && e->kind != FILE_KIND_DIR) return ERR_NOT_DIR;
        if (kind != FILE_KIND_DIR && e->kind == FILE_KIND_DIR) return ERR_IS_DIR;
        if (e->kind == FILE_KIND_DIR) {
            EntryRef used;
            r = dir_scan(target, &used,
                         [](EntryRef, const DiskEntry &d) { return d.name[0] != '\0'; });
            if (r == 0) return ERR_NOT_EMPTY;
            if (r != ERR_NOT_FOUND) return r;
            if ((r = fs_entry(target, &e)) < 0) return r;
        }
        if ((r = free_from(target, 0, blocks_for(e->size))) < 0) return r;
        if ((r = fs_entry(target, &e)) < 0) return r;
        std::memset(e, 0, sizeof *e);
        fs_entry_changed(target);
        done->replaced = true;
        done->gone = target;
    } else if (r != ERR_NOT_FOUND) {
        return r;
    } else if (!(from_dir == to_dir) && (r = dir_free_entry(to_dir, &target)) < 0) {
        return r; // the target's place is found or made before the source changes
    }
    // Within one directory the entry is renamed where it lies, so nothing
    // that names it by place needs to follow; else it moves to the target's place.
    if (from_dir == to_dir) target = source;
    // Both blocks are marked changed before either is written: dirty blocks
    // stay cached, so once the target is written the source's block is at
    // hand and the entry never stays in two places.
    alignas(4) static DiskEntry moved;
    if ((r = fs_entry(source, &e)) < 0) return r;
    moved = *e;
    fs_entry_changed(source);
    std::memset(moved.name, 0, sizeof moved.name);
    std::strcpy(moved.name, to_name);
    if ((r = fs_entry(target, &e)) < 0) return r;
    *e = moved;
    fs_entry_changed(target);
    if (!(target == source)) {
        if ((r = fs_entry(source, &e)) < 0) return r;
        std::memset(e, 0, sizeof *e);
        fs_entry_changed(source);
    }
    done->to = target;
    return 0;
}

int32_t fs_set_size(EntryRef ref, uint32_t size) {
    if (size > FILE_SIZE_MAX) return ERR_FILE_TOO_BIG;
    DiskEntry *e;
    if (int32_t r = fs_entry(ref, &e); r < 0) return r;
    path_cache_forget_all(); // the paths kept know its size (a directory's, its entries)
    uint32_t old = e->size;
    // A growth the disk cannot hold fails here, with the size as it was, not
    // at the write of a block past the old end (which would leave the file
    // longer, the rest zeros). Its blocks, and the blocks of numbers the
    // new ones need that are not there yet.
    if (size > old) {
        uint32_t tables;
        if (int32_t r = tables_needed(ref, blocks_for(old), blocks_for(size), &tables); r < 0)
            return r;
        if (blocks_for(size) - blocks_for(old) + tables > free_blocks) return ERR_DISK_FULL;
    }
    if (size < old) {
        if (int32_t r = free_from(ref, blocks_for(size), blocks_for(old)); r < 0) return r;
    }
    // Past the smaller end, the block it falls in reads as zeros from now on,
    // whatever a client wrote there through its mapping.
    uint32_t end = size < old ? size : old;
    if (end % DISK_BLOCK_SIZE != 0 && end != size) {
        uint32_t b;
        if (int32_t r = fs_file_block(ref, end / DISK_BLOCK_SIZE, false, &b); r < 0) return r;
        uint8_t *page;
        if (b != 0) {
            if (int32_t r = cache_get(b, &page); r < 0) return r;
            std::memset(page + end % DISK_BLOCK_SIZE, 0, DISK_BLOCK_SIZE - end % DISK_BLOCK_SIZE);
            cache_mark_dirty(b);
        }
    }
    if (int32_t r = fs_entry(ref, &e); r < 0) return r;
    e->size = size;
    fs_entry_changed(ref);
    return 0;
}

[[gnu::hot]] int32_t fs_file_block(EntryRef ref, uint32_t index, bool allocate, uint32_t *block) {
    if (index >= FILE_BLOCKS_MAX) return ERR_FILE_TOO_BIG;
    uint32_t *slot, holder;
    if (int32_t r = block_slot(ref, index, allocate, &slot, &holder); r < 0) return r;
    *block = slot == nullptr ? 0 : *slot;
    if (*block != 0) return is_data_block(*block) ? 0 : ERR_CORRUPT;
    if (!allocate) return 0;
    uint32_t b;
    if (int32_t r = block_alloc(&b); r < 0) return r;
    uint8_t *page;
    if (int32_t r = cache_get_new(b, &page); r < 0) return block_unalloc(b, r);
    // The slot's block may have left the cache meanwhile: find it again.
    if (int32_t r = block_slot(ref, index, false, &slot, &holder); r < 0) {
        return block_unalloc(b, r);
    }
    *slot = b;
    cache_mark_dirty(holder);
    *block = b;
    return 0;
}

int32_t fs_sync() {
    if (!mounted) return ERR_IO;
    return commit();
}

[[gnu::hot]] int32_t fs_make_room() {
    if (!mounted) return ERR_IO;
    if (cache_dirty_count() <= dirty_limit) return 0;
    return commit();
}

uint32_t fs_free_blocks() {
    uint32_t n = 0;
    for (uint32_t b = sb.data_start; b < sb.block_count;) {
        uint32_t *word, bblock;
        if (bitmap_word(b, &word, &bblock) < 0) return 0;
        // The rest of this word, up to the disk's end.
        uint32_t bit = b % 32;
        uint32_t take = sb.block_count - b < 32 - bit ? sb.block_count - b : 32 - bit;
        uint32_t mask = (take == 32 ? ~0u : (1u << take) - 1) << bit;
        for (uint32_t free = ~*word & mask; free != 0; free &= free - 1) n++;
        b += take;
    }
    return n;
}
