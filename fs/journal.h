// Crash safety: every change reaches its home blocks through the log
// (abi/disk_format.h tells the order of writes).
#pragma once

#include <cstdint>

struct Superblock;
struct LogHeader;

// Writes every dirty cached block as one transaction: 0 when it is on the
// disk (a power cut after this keeps it all), ERR_IO when the disk failed.
int32_t journal_commit(const Superblock &sb);
// At mount: replays a committed transaction that may not be home yet and
// clears the header. 0, ERR_IO, or ERR_CORRUPT for a committed header that
// names blocks outside the disk.
int32_t journal_recover(const Superblock &sb);
// Whether the header read from the disk holds a transaction to replay: 1
// when its checksum is good and every slot it names matches its sum (v1: a
// version-1 header, which has no sums), 0 when not, ERR_CORRUPT for a good
// header that names more blocks than the log or blocks outside the disk,
// ERR_IO. The check reads it the same way as the mount.
int32_t journal_committed(const Superblock &sb, const LogHeader *h, bool *v1);
// The home of the header's slot i.
uint32_t log_block(const LogHeader &h, uint32_t i, bool v1);
// Room left in the log for blocks a request may dirty before the next commit.
uint32_t journal_capacity(const Superblock &sb);
