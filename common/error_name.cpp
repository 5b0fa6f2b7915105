// Texts for the error codes, so that programs report errors by name.
#include "abi/errors.h"

// Turns an error code into fixed English text with one switch, keeping no state and allocating
// nothing, so it works even while reporting ERR_NO_MEM. The strings are literals: they last as
// long as the program, and callers must neither free nor change them.
const char *error_name(int32_t code) {
    switch (code) {
    case ERR_UNSPECIFIED: return "unspecified error";
    case ERR_BAD_ENV: return "no such environment";
    case ERR_INVALID: return "invalid argument";
    case ERR_NO_MEM: return "out of memory";
    case ERR_NO_SUCH_CALL: return "no such system call";
    case ERR_NO_FREE_ENV: return "no free environment";
    case ERR_NOT_RECEIVING: return "target is not receiving";
    case ERR_BAD_PATH: return "bad path";
    case ERR_VAR_TABLE_FULL: return "variable table full";
    case ERR_VAR_READ_ONLY: return "variable is read-only";
    case ERR_VAR_NOT_FOUND: return "no such variable";
    case ERR_NOT_FOUND: return "no such file or directory";
    case ERR_NOT_DIR: return "not a directory";
    case ERR_IS_DIR: return "is a directory";
    case ERR_EXISTS: return "file exists";
    case ERR_DISK_FULL: return "no space left on disk";
    case ERR_NAME_TOO_LONG: return "file name too long";
    // The file server also gives this for a parked open whose descriptor went to another open
    // before the answer was sent.
    case ERR_TOO_MANY_OPEN: return "too many open files";
    case ERR_BAD_FILE_ID: return "bad file id";
    // The disk driver also returns this for a block past the disk's end or a wait that hits its
    // poll limit.
    case ERR_IO: return "disk input/output error";
    case ERR_NOT_EMPTY: return "directory not empty";
    case ERR_FILE_TOO_BIG: return "file too large";
    case ERR_CORRUPT: return "file system corrupt";
    case ERR_BAD_FD: return "bad file descriptor";
    case ERR_TOO_MANY_FDS: return "too many open descriptors";
    case ERR_PIPE_CLOSED: return "broken pipe";
    case ERR_NOT_EXEC: return "not an executable";
    case ERR_READ_ONLY: return "file not open for writing";
    case ERR_NOT_PERMITTED: return "not permitted";
    case ERR_TEXT_BUSY: return "text file busy";
    case ERR_PEER_ENDED: return "the server ended";
    case ERR_STALE_FILE: return "file server restarted since the file was opened";
    case ERR_DIR_FULL: return "directory full";
    case ERR_BAD_DISK_VERSION: return "disk version not supported";
    // Given only after a recount still finds the client at CACHE_SHARE_BLOCKS.
    case ERR_CACHE_SHARE: return "over its share of the file cache";
    case ERR_BUSY: return "device busy";
    // Zero and positive values land here too, so the result is never null.
    default: return "unknown error";
    }
}
