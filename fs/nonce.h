// Secret numbers for file ids (see open_files.h). An id works only for its
// holders, and a holder must not reach the other files it holds by guessing,
// so the numbers in it must not be guessable from the ids a client is given
// itself. They come from the ChaCha
// stream cipher's keystream, keyed from what the platform can observe that
// differs from boot to boot; each block of the stream takes in a fresh sample
// too, so the numbers also depend on when the opens came. None is ever printed.
#pragma once

#include <cstdint>

// Keys the generator afresh from the platform's entropy.
void nonce_seed();
// The next secret word.
uint32_t nonce_next();
