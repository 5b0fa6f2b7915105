// Crash safety: every change reaches its home blocks through the log
// (abi/disk_format.h tells the order of writes).
#pragma once

#include <cstdint>

struct Superblock;

// Writes every dirty cached block as one transaction: 0 when it is on the
// disk (a power cut after this keeps it all), ERR_IO when the disk failed.
int32_t journal_commit(const Superblock &sb);
// At mount: replays a committed transaction that may not be home yet and
// clears the header. 0, ERR_IO, or ERR_CORRUPT for a committed header that
// names blocks outside the disk.
int32_t journal_recover(const Superblock &sb);
// Room left in the log for blocks a request may dirty before the next commit.
uint32_t journal_capacity(const Superblock &sb);
