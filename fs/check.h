// The consistency check of a file system image (the disk tool's `check`, and
// the tests after every simulated power cut). It reads the disk as a mount
// would see it (a committed log counts as replayed) and changes nothing.
#pragma once

#include <cstdint>

// Calls report(message) for every fault found and returns how many there
// were: 0 for a sound file system. Needs disk_init first.
uint32_t fs_check(void (*report)(const char *message));
