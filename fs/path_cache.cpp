#include "fs/path_cache.h"

#include <array>

#include "fs/hot.h"

namespace {

struct CachedPath {
    uint32_t generation; // the one it was resolved in; 0 is never current
    uint32_t count;
    EntryRef ref;
    std::array<uint32_t, PATH_CACHE_WORDS> words;
};

FS_HOT_DATA std::array<CachedPath, PATH_CACHE_SLOTS> paths;
FS_HOT_DATA uint32_t generation = 1;

CachedPath &slot_of(const uint32_t *words, uint32_t count) {
    uint32_t h = count;
    for (uint32_t i = 0; i < count; i++) h = (h ^ words[i]) * 0x9e3779b1u;
    return paths[h >> (32 - PATH_CACHE_SLOT_BITS)]; // the product's top bits mix every word
}

} // namespace

[[gnu::hot]] bool path_cache_find(const uint32_t *words, uint32_t count, EntryRef *ref) {
    if (count > PATH_CACHE_WORDS) return false;
    const CachedPath &c = slot_of(words, count);
    if (c.generation != generation || c.count != count) return false;
    for (uint32_t i = 0; i < count; i++) {
        if (c.words[i] != words[i]) return false;
    }
    *ref = c.ref;
    return true;
}

void path_cache_add(const uint32_t *words, uint32_t count, EntryRef ref) {
    if (count > PATH_CACHE_WORDS) return;
    CachedPath &c = slot_of(words, count);
    c.generation = generation;
    c.count = count;
    c.ref = ref;
    for (uint32_t i = 0; i < count; i++) c.words[i] = words[i];
}

void path_cache_forget_all() {
    if (++generation != 0) return;
    // After 2^32 changes the count comes round: old entries must not look current.
    for (CachedPath &c : paths) c.generation = 0;
    generation = 1;
}
