// The disk interface over an image file. Opened read-only, writes (a mount's
// log replay) stay in memory, so looking at an image never changes it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/disk.h"
#include "tools/disktool/file_disk.h"

namespace {

std::FILE *image;
bool read_only;
uint32_t blocks;
// Blocks written while read-only, by block number; it stays empty for a writable image.
std::map<uint32_t, std::vector<uint8_t>> overlay;

} // namespace

// Must come before the disk calls below. Neither mode creates or truncates the file. The overlay
// is cleared so that blocks from an earlier image do not show through.
bool file_disk_open(const char *path, bool writable) {
    image = std::fopen(path, writable ? "r+b" : "rb");
    if (image == nullptr) return false;
    read_only = !writable;
    overlay.clear();
    std::fseek(image, 0, SEEK_END);
    long size = std::ftell(image);
    // Rounds down, so a partial block at the end is out of reach. An unknown size counts as 0
    // blocks, which `disk_init` refuses.
    blocks = size < 0 ? 0 : static_cast<uint32_t>(size / DISK_BLOCK_SIZE);
    return true;
}

bool file_disk_close() {
    return image != nullptr && std::fclose(image) == 0;
}

int32_t disk_init() {
    return image != nullptr && blocks > 0 ? 0 : ERR_IO;
}

uint32_t disk_block_count() {
    return blocks;
}

// The overlay is searched first, so a read returns what was last written even when the image
// itself was left alone.
int32_t disk_read(uint32_t block, void *buffer) {
    if (block >= blocks) return ERR_IO;
    if (auto it = overlay.find(block); it != overlay.end()) {
        std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t *>(buffer));
        return 0;
    }
    if (std::fseek(image, static_cast<long>(block) * DISK_BLOCK_SIZE, SEEK_SET) != 0) return ERR_IO;
    return std::fread(buffer, DISK_BLOCK_SIZE, 1, image) == 1 ? 0 : ERR_IO;
}

int32_t disk_write(uint32_t block, const void *buffer) {
    if (block >= blocks) return ERR_IO;
    if (read_only) {
        const auto *b = static_cast<const uint8_t *>(buffer);
        // Keeps a copy, so the caller may reuse its buffer; a second write to the block replaces
        // the first.
        overlay[block].assign(b, b + DISK_BLOCK_SIZE);
        return 0;
    }
    // Seeking each time also meets the C rule that a stream open for update is repositioned
    // between a read and a write.
    if (std::fseek(image, static_cast<long>(block) * DISK_BLOCK_SIZE, SEEK_SET) != 0) return ERR_IO;
    return std::fwrite(buffer, DISK_BLOCK_SIZE, 1, image) == 1 ? 0 : ERR_IO;
}

// A file has no commands to save: a run is its blocks one by one.
int32_t disk_read_run(uint32_t block, uint32_t count, uint8_t *const *pages) {
    for (uint32_t i = 0; i < count; i++) {
        // Stops at the first error, with the earlier pages already filled.
        if (int32_t r = disk_read(block + i, pages[i]); r < 0) return r;
    }
    return 0;
}

int32_t disk_write_run(uint32_t block, uint32_t count, const uint8_t *const *pages) {
    for (uint32_t i = 0; i < count; i++) {
        // Blocks written before an error stay written.
        if (int32_t r = disk_write(block + i, pages[i]); r < 0) return r;
    }
    return 0;
}

int32_t disk_flush() {
    // Read-only writes live in memory, so there is nothing to flush.
    return read_only || std::fflush(image) == 0 ? 0 : ERR_IO;
}
