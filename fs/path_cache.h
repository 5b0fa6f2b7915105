// Paths resolved lately, with their file's size and kind, so that opening a
// file again takes no walk through its directories and no look at its entry
// (fs_lookup_words answers from them). A path is kept as the server copies it
// from a request: in whole words, its bytes, its NUL, then zeros to the end
// of that word. Any change to a directory or to a file's size, anywhere,
// forgets every path at once (a new generation), so an answer is always what
// a walk would find now.
#pragma once

#include <cstdint>

constexpr uint32_t PATH_CACHE_SLOT_BITS = 4;
constexpr uint32_t PATH_CACHE_SLOTS = 1u << PATH_CACHE_SLOT_BITS;
constexpr uint32_t PATH_CACHE_WORDS = 26; // paths of up to 103 bytes are kept

// A directory or a size changed (or the disk is mounted anew): every path may
// name something else now.
void path_cache_forget_all();
