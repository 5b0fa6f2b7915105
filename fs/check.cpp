// Checks: the superblock's geometry; the log header; every entry reachable
// from the root (name, kind, size, block numbers in range, no block past the
// size, no block claimed twice, which also catches directory loops; no name
// twice in a directory; no entry deeper than a path can name); and the bitmap
// against the blocks in use, both ways.
#include "fs/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/disk.h"
#include "fs/fs.h"
#include "fs/journal.h"

namespace {

// The server's limit: deeper entries no path reaches.
constexpr uint32_t DEPTH_MAX = FS_DEPTH_MAX;
constexpr uint32_t DIR_ENTRIES_MAX = DIR_BLOCKS_MAX * DIR_ENTRIES_PER_BLOCK;

void (*report_fn)(const char *);
uint32_t faults;
Superblock sb;
LogHeader log_header;
uint32_t log_count; // blocks of a committed transaction that overlay their homes
bool log_v1;        // the committed header is a version-1 one
uint8_t bitmap[FS_BITMAP_BLOCKS_MAX * DISK_BLOCK_SIZE];
uint8_t claimed[DISK_BLOCKS_MAX / 8];

// Counts a fault and passes its text on; the walk goes on afterwards unless the caller returns.
// The message lives on this stack frame, so report_fn must use or copy it before returning. Longer
// texts are cut to the buffer.
__attribute__((format(printf, 1, 2))) void fault(const char *format, ...) {
    char message[1200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    faults++;
    report_fn(message);
}

// A block as the mount will see it: from the log when a committed
// transaction holds it.
bool read_block(uint32_t b, void *buffer) {
    for (uint32_t i = log_count; i-- > 0;) {
        if (log_block(log_header, i, log_v1) == b) return disk_read(sb.log_start + i, buffer) == 0;
    }
    return disk_read(b, buffer) == 0;
}

bool bit(const uint8_t *map, uint32_t b) {
    return map[b / 8] & (1u << (b % 8));
}

// Claims a block for `what`: false (and a fault) when it cannot be used.
bool claim(uint32_t b, const char *path, const char *what) {
    // This range test must come before the bit test: block numbers come straight from the disk,
    // and a wild one would index past the end of claimed.
    if (b < sb.data_start || b >= sb.block_count) {
        fault("%s: %s block %u is outside the data area", path, what, b);
        return false;
    }
    if (bit(claimed, b)) {
        fault("%s: %s block %u is already used elsewhere", path, what, b);
        return false;
    }
    // Block 10, for example, is bit 2 of byte 1.
    claimed[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    return true;
}

// Declared ahead because check_entry and check_directory call each other, one level of the tree
// per round.
void check_entry(const DiskEntry &e, const char *path, uint32_t depth);

// path + "/" + name, cut short to fit: only for messages.
void join(char *out, size_t size, const char *path, const char *name) {
    size_t n = 0;
    auto put = [&](const char *s) {
        // One byte stays reserved for the terminator, so even a full buffer ends in NUL.
        for (; *s != '\0' && n + 1 < size; s++) out[n++] = *s;
    };
    put(path);
    // The root's path is already "/", so its children become "/name" and not "//name".
    if (n > 0 && out[n - 1] != '/') put("/");
    put(name);
    out[n] = '\0';
}

// The directory's names, each reported once when it is there more than once
// (the server would only ever find the first). Done before its entries are
// entered, so that the one table serves every level.
void check_names(const uint32_t *blocks, uint32_t nblocks, const char *path) {
    static char names[DIR_ENTRIES_MAX][FILE_NAME_MAX];
    static uint32_t order[DIR_ENTRIES_MAX];
    uint32_t n = 0;
    for (uint32_t i = 0; i < nblocks && i < DIR_BLOCKS_MAX; i++) {
        alignas(4) static uint8_t page[DISK_BLOCK_SIZE];
        if (blocks[i] == 0 || !read_block(blocks[i], page)) continue;
        const auto *entries = reinterpret_cast<const DiskEntry *>(page);
        for (uint32_t k = 0; k < DIR_ENTRIES_PER_BLOCK; k++) {
            const DiskEntry &e = entries[k];
            if (e.name[0] == '\0' || std::memchr(e.name, '\0', FILE_NAME_MAX) == nullptr) continue;
            std::memcpy(names[n], e.name, FILE_NAME_MAX);
            order[n] = n;
            n++;
        }
    }
    auto less = [](uint32_t a, uint32_t b) { return std::strcmp(names[a], names[b]) < 0; };
    std::sort(order, order + n, less);
    for (uint32_t i = 1; i < n; i++) {
        bool same = std::strcmp(names[order[i - 1]], names[order[i]]) == 0;
        bool first = i < 2 || std::strcmp(names[order[i - 2]], names[order[i]]) != 0;
        if (same && first) {
            char child[FS_PATH_MAX + FILE_NAME_MAX];
            join(child, sizeof child, path, names[order[i]]);
            fault("%s: the name is in its directory more than once", child);
        }
    }
}

void check_directory(const uint32_t *blocks, uint32_t nblocks, const char *path, uint32_t depth) {
    check_names(blocks, nblocks, path);
    for (uint32_t i = 0; i < nblocks; i++) {
        if (blocks[i] == 0) continue;
        // On the stack, not static: e points into this page while check_entry recurses, and a
        // deeper directory would overwrite a shared buffer. Each level of depth therefore costs a
        // block of stack.
        alignas(4) uint8_t page[DISK_BLOCK_SIZE];
        if (!read_block(blocks[i], page)) {
            fault("%s: cannot read directory block %u", path, blocks[i]);
            continue;
        }
        const auto *entries = reinterpret_cast<const DiskEntry *>(page);
        for (uint32_t k = 0; k < DIR_ENTRIES_PER_BLOCK; k++) {
            const DiskEntry &e = entries[k];
            if (e.name[0] == '\0') continue;
            char child[FS_PATH_MAX + FILE_NAME_MAX];
            // Must precede join, strchr and strcmp, which read the name up to its NUL.
            if (std::memchr(e.name, '\0', FILE_NAME_MAX) == nullptr) {
                fault("%s: an entry's name has no end", path);
                continue;
            }
            join(child, sizeof child, path, e.name);
            // Also bounds the recursion: check_entry gets a depth of at most DEPTH_MAX, the last
            // row of its numbers table.
            if (depth >= DEPTH_MAX) {
                fault("%s: deeper than %u directories, where no path reaches", child, DEPTH_MAX);
                continue;
            }
            if (std::strchr(e.name, '/') != nullptr || std::strcmp(e.name, ".") == 0 ||
                std::strcmp(e.name, "..") == 0) {
                // A forbidden name is only reported; the entry is still walked, so that its blocks
                // are claimed and do not show up as leaked in the bitmap comparison.
                fault("%s: name not allowed", child);
            }
            check_entry(e, child, depth + 1);
        }
    }
}

// The blocks of numbers of an entry, checked and claimed, with each data
// block's number passed to data(index, number).
template <typename Data>
void check_table(uint32_t table, uint32_t base, uint32_t depth, uint32_t used, const char *path,
                 Data data) {
    const char *what = depth == 2 ? "double-indirect" : "indirect";
    if (!claim(table, path, what)) return;
    if (base >= used) fault("%s: %s block %u past the end of the file", path, what, table);
    alignas(4) static uint32_t copies[2][BLOCK_NUMBERS_PER_BLOCK]; // used before any recursion
    uint32_t *numbers = copies[depth - 1];
    if (!read_block(table, numbers)) {
        fault("%s: cannot read %s block %u", path, what, table);
        return;
    }
    uint32_t span = depth == 2 ? BLOCK_NUMBERS_PER_BLOCK : 1;
    bool past = false;
    for (uint32_t k = 0; k < BLOCK_NUMBERS_PER_BLOCK; k++) {
        uint32_t index = base + k * span;
        if (numbers[k] == 0) continue;
        if (index >= FILE_BLOCKS_MAX) {
            past = true;
        } else if (depth == 2) {
            check_table(numbers[k], index, 1, used, path, data);
        } else {
            data(index, numbers[k]);
        }
    }
    if (past) fault("%s: %s block numbers past the largest file", path, what);
}

void check_entry(const DiskEntry &e, const char *path, uint32_t depth) {
    if (e.kind != FILE_KIND_REGULAR && e.kind != FILE_KIND_DIR) {
        fault("%s: unknown kind %u", path, e.kind);
        return;
    }
    if (e.size > FILE_SIZE_MAX) {
        fault("%s: size %u is past the largest file", path, e.size);
        return;
    }
    if (e.kind == FILE_KIND_DIR && e.size > DIR_SIZE_MAX) {
        fault("%s: directory size %u is past the largest directory", path, e.size);
        return;
    }
    if (e.kind == FILE_KIND_DIR && e.size % DISK_BLOCK_SIZE != 0) {
        fault("%s: directory size %u is not whole blocks", path, e.size);
    }
    uint32_t used = (e.size + DISK_BLOCK_SIZE - 1) / DISK_BLOCK_SIZE;
    // A directory's block numbers are kept for its walk, one list per level.
    static uint32_t numbers[DEPTH_MAX + 1][DIR_BLOCKS_MAX];
    uint32_t *blocks = numbers[depth];
    if (e.kind == FILE_KIND_DIR) std::memset(blocks, 0, sizeof numbers[0]);
    bool sound = true;
    auto data = [&](uint32_t index, uint32_t b) {
        if (index >= used)
            fault("%s: block %u at index %u is past the end of the file", path, b, index);
        if (!claim(b, path, "data")) {
            sound = false;
        } else if (e.kind == FILE_KIND_DIR && index < DIR_BLOCKS_MAX) {
            blocks[index] = b;
        }
    };
    for (uint32_t i = 0; i < FILE_DIRECT_BLOCKS; i++) {
        if (e.direct[i] != 0) data(i, e.direct[i]);
    }
    if (e.indirect != 0) check_table(e.indirect, FILE_INDIRECT_FIRST, 1, used, path, data);
    if (e.double_indirect != 0) {
        check_table(e.double_indirect, FILE_DOUBLE_FIRST, 2, used, path, data);
    }
    // A directory whose blocks belong elsewhere too (a loop) is not entered.
    if (e.kind == FILE_KIND_DIR && sound) check_directory(blocks, used, path, depth);
}

} // namespace

uint32_t fs_check(void (*report)(const char *message)) {
    report_fn = report;
    faults = 0;
    log_count = 0;
    log_v1 = false;
    alignas(4) static uint8_t page[DISK_BLOCK_SIZE];
    if (disk_read(SUPERBLOCK_BLOCK, page) != 0) {
        fault("cannot read the superblock");
        return faults;
    }
    std::memcpy(&sb, page, sizeof sb);
    if (sb.magic != DISK_MAGIC) {
        fault("bad magic number %08x: not a file system", sb.magic);
        return faults;
    }
    if (sb.version < DISK_VERSION_OLDEST || sb.version > DISK_VERSION) {
        fault("format version %u, this tool knows %u to %u", sb.version, DISK_VERSION_OLDEST,
              DISK_VERSION);
        return faults;
    }
    bool geometry = sb.block_count >= DISK_BLOCKS_MIN && sb.block_count <= disk_block_count() &&
                    sb.block_count <= DISK_BLOCKS_MAX && sb.log_start == LOG_HEADER_BLOCK + 1 &&
                    sb.log_blocks >= FS_LOG_BLOCKS_MIN && sb.log_blocks <= LOG_BLOCKS_MAX_V1 &&
                    sb.bitmap_start == sb.log_start + sb.log_blocks && sb.bitmap_blocks > 0 &&
                    sb.bitmap_blocks <= FS_BITMAP_BLOCKS_MAX &&
                    sb.bitmap_blocks * BITS_PER_BITMAP_BLOCK >= sb.block_count &&
                    sb.data_start == sb.bitmap_start + sb.bitmap_blocks &&
                    sb.data_start < sb.block_count;
    if (!geometry) {
        fault("superblock geometry is not sound (blocks %u, log %u+%u, bitmap %u+%u, data %u, "
              "disk %u)",
              sb.block_count, sb.log_start, sb.log_blocks, sb.bitmap_start, sb.bitmap_blocks,
              sb.data_start, disk_block_count());
        return faults;
    }
    // A header the mount would replay: its slots overlay their homes. One
    // whose slots do not match their sums is not replayed, and is no fault.
    int32_t committed = disk_read(LOG_HEADER_BLOCK, &log_header) != 0
                            ? ERR_IO
                            : journal_committed(sb, &log_header, &log_v1);
    if (committed == ERR_IO) {
        fault("cannot read the log");
    } else if (committed == ERR_CORRUPT) {
        fault("committed log of %u blocks is larger than the log or names a block that is no "
              "home block",
              log_header.count);
    } else if (committed == 1) {
        log_count = log_header.count;
        // The superblock itself may be in the transaction.
        if (read_block(SUPERBLOCK_BLOCK, page)) {
            std::memcpy(&sb.root, page + SUPERBLOCK_ROOT_OFFSET, sizeof sb.root);
        }
    }
    for (uint32_t i = 0; i < sb.bitmap_blocks; i++) {
        if (!read_block(sb.bitmap_start + i, bitmap + i * DISK_BLOCK_SIZE)) {
            fault("cannot read bitmap block %u", sb.bitmap_start + i);
        }
    }
    std::memset(claimed, 0, (sb.block_count + 7) / 8);
    if (sb.root.kind != FILE_KIND_DIR) {
        fault("/: the root is not a directory");
    } else {
        check_entry(sb.root, "/", 0);
    }
    for (uint32_t b = 0; b < sb.block_count; b++) {
        bool marked = bit(bitmap, b);
        if (b < sb.data_start && !marked) {
            fault("block %u holds the file system's own records but is free in the bitmap", b);
        } else if (b >= sb.data_start && bit(claimed, b) && !marked) {
            fault("block %u is in use but free in the bitmap", b);
        } else if (b >= sb.data_start && !bit(claimed, b) && marked) {
            fault("block %u is marked in use but no file holds it", b);
        }
    }
    return faults;
}
