#include "fs/path_cache.h"

#include <array>

#include "fs/fs.h"
#include "fs/hot.h"

namespace {

struct CachedPath {
    uint32_t generation; // the one it was resolved in; 0 is never current
    uint32_t count;
    FileFacts facts;
    std::array<uint32_t, PATH_CACHE_WORDS> words;
};
static_assert(sizeof(CachedPath) == 128); // a slot is found with a shift

FS_HOT_DATA std::array<CachedPath, PATH_CACHE_SLOTS> paths;
FS_HOT_DATA uint32_t generation = 1;

CachedPath &slot_of(const uint32_t *words, uint32_t count) {
    uint32_t h = count;
    for (uint32_t i = 0; i < count; i++) h = (h ^ words[i]) * 0x9e3779b1u;
    return paths[h >> (32 - PATH_CACHE_SLOT_BITS)]; // the product's top bits mix every word
}

bool same(const CachedPath &c, const uint32_t *words, uint32_t count) {
    if (c.generation != generation || c.count != count) return false;
    for (uint32_t i = 0; i < count; i++) {
        if (c.words[i] != words[i]) return false;
    }
    return true;
}

// A path not kept: walked, and kept when found. Out of line, so that a path
// found needs no stack frame.
[[gnu::noinline]] int32_t resolve(CachedPath *c, const uint32_t *words, uint32_t count,
                                  FileFacts *facts) {
    DiskEntry *e;
    if (int32_t r = fs_lookup(reinterpret_cast<const char *>(words), &facts->ref); r < 0) return r;
    if (int32_t r = fs_entry(facts->ref, &e); r < 0) return r;
    facts->size = e->size;
    facts->kind = e->kind;
    if (c != nullptr) {
        c->generation = generation;
        c->count = count;
        c->facts = *facts;
        for (uint32_t i = 0; i < count; i++) c->words[i] = words[i];
    }
    return 0;
}

} // namespace

// Nothing is kept while the disk is not mounted (a mount forgets all first),
// so a path found needs no other check.
[[gnu::hot]] int32_t fs_lookup_words(const uint32_t *words, uint32_t count, FileFacts *facts) {
    if (count > PATH_CACHE_WORDS) return resolve(nullptr, words, count, facts);
    CachedPath &c = slot_of(words, count);
    if (!same(c, words, count)) return resolve(&c, words, count, facts);
    *facts = c.facts;
    return 0;
}

void path_cache_forget_all() {
    if (++generation != 0) return;
    // After 2^32 changes the count comes round: old entries must not look current.
    for (CachedPath &c : paths) c.generation = 0;
    generation = 1;
}
