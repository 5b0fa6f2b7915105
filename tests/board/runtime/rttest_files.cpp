// rttest_files: descriptors on files of the file server, directories,
// the working directory, and spawn from the disk. Booted with the server
// ("rttest_files fs") on a disk holding /spawnee.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/depotreq.h"
#include "lib/framecount.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

// A failed wait has a negative result, so an error of -3 comes back as 997: the checks against 0
// and 7 below then fail and show the error in the same number.
int32_t code_of(int32_t id) {
    int32_t code = 0;
    int32_t r = rt::wait(id, &code);
    return r < 0 ? 1000 + r : code;
}

// The product alone repeats every 256 bytes; the shifted term moves each further run by one. Byte
// 0 is 0, byte 256 is 1, byte 4096 is 16 and byte 8192 is 32, so a block read in another's place
// is noticed.
uint8_t pattern(uint32_t i) {
    return static_cast<uint8_t>(i * 13 + (i >> 8));
}

// 10000 bytes: three blocks, the last one partly.
constexpr uint32_t FILE_BYTES = 10000;
// The 16 spare bytes let readn ask for more than the file holds, so that its result shows where
// the file ends, and leave room for the 4 bytes appended later.
uint8_t buffer[FILE_BYTES + 16];

// Leaves /notes behind with ten digits in it. The later checks open it, try to enter it as a
// directory and try to spawn it, so this one has to run first.
void check_file_round_trip() {
    for (uint32_t i = 0; i < FILE_BYTES; i++) buffer[i] = pattern(i);
    int32_t fd = rt::open("/notes", rt::OPEN_REWRITE);
    check("open for writing creates the file", fd >= 0, 1);
    check("write across blocks", rt::write(fd, buffer, FILE_BYTES),
          static_cast<int32_t>(FILE_BYTES));
    check("write to a file opened for writing only: read nothing back", rt::read(fd, buffer, 1), 0);
    check("close", rt::close(fd), 0);

    // The buffer still holds the pattern just written; cleared, it can only match again through
    // what the read brings in.
    memset(buffer, 0, sizeof buffer);
    fd = rt::open("/notes", rt::OPEN_READ);
    rt::FileStat st{};
    check("fstat", rt::fstat(fd, &st), 0);
    check("the size", static_cast<int32_t>(st.size), static_cast<int32_t>(FILE_BYTES));
    check("readn reads it whole", rt::readn(fd, buffer, sizeof buffer),
          static_cast<int32_t>(FILE_BYTES));
    int32_t wrong = 0;
    for (uint32_t i = 0; i < FILE_BYTES; i++) wrong += buffer[i] != pattern(i);
    check("every byte as written", wrong, 0);
    check("then the end", rt::read(fd, buffer, 1), 0);
    check("a write through a read-only descriptor", rt::write(fd, "x", 1), ERR_READ_ONLY);
    rt::close(fd);

    // A new descriptor on a file of 10000 bytes: with OPEN_APPEND the 4 bytes must land at 10000
    // and give 10004, not overwrite the first four.
    fd = rt::open("/notes", static_cast<int32_t>(OPEN_WRITE | OPEN_APPEND));
    check("append", rt::write(fd, "tail", 4), 4);
    rt::fstat(fd, &st);
    check("appending grows the file", static_cast<int32_t>(st.size),
          static_cast<int32_t>(FILE_BYTES + 4));
    rt::close(fd);
    fd = rt::open("/notes", rt::OPEN_READ);
    rt::readn(fd, buffer, sizeof buffer);
    check("the appended bytes at the end", memcmp(buffer + FILE_BYTES, "tail", 4), 0);
    rt::close(fd);

    // The size is taken before anything is written, so the 0 comes from the open itself.
    fd = rt::open("/notes", rt::OPEN_REWRITE);
    rt::fstat(fd, &st);
    check("rewriting empties it", static_cast<int32_t>(st.size), 0);
    rt::write(fd, "0123456789", 10);
    rt::close(fd);
}

void check_directories() {
    check("mkdir", rt::mkdir("/d"), 0);
    check("chdir", rt::chdir("/d"), 0);
    char cwd[rt::PATH_SIZE];
    rt::getcwd(cwd);
    check("getcwd", strcmp(cwd, "/d"), 0);
    // Opened as plain "x" here and removed as "/d/x" below, which shows that the name was joined
    // to the working directory.
    int32_t fd = rt::open("x", rt::OPEN_REWRITE);
    check("a relative path opens in the working directory", fd >= 0, 1);
    rt::write(fd, "abc", 3);
    rt::close(fd);
    check("chdir ..", rt::chdir(".."), 0);
    check("chdir to a file", rt::chdir("/notes"), ERR_NOT_DIR);

    fd = rt::open("/d", rt::OPEN_READ);
    rt::FileStat st{};
    rt::fstat(fd, &st);
    check("a directory's kind", static_cast<int32_t>(st.kind),
          static_cast<int32_t>(rt::FILE_KIND_DIR));
    DirEntry entry{};
    int32_t entries = 0, found = 0;
    // Ends on the first read that isn't a whole entry, be it the end or an error. The count of one
    // also shows that the listing has no entries for the directory itself or its parent.
    while (rt::read(fd, &entry, sizeof entry) == static_cast<int32_t>(sizeof entry)) {
        entries++;
        found += strcmp(entry.name, "x") == 0 && entry.size == 3;
    }
    rt::close(fd);
    check("the directory lists one entry", entries, 1);
    check("x with its size", found, 1);
    check("remove a directory that holds x", rt::remove("/d"), ERR_NOT_EMPTY);
    check("remove x", rt::remove("/d/x"), 0);
    check("remove the directory", rt::remove("/d"), 0);
    check("open what was removed", rt::open("/d/x", rt::OPEN_READ), ERR_NOT_FOUND);
    check("sync", rt::sync(), 0);
}

// The server keeps a mapping of every descriptor page of a file and hands the
// page to the next open once nobody else maps it: the runtime's last close
// still reaches the server, and the next open gets the page with its record
// written afresh.
void check_descriptor_pages() {
    int32_t fd = rt::open("/notes", rt::OPEN_READ);
    check("open", fd >= 0, 1);
    if (fd < 0) return;
    // Both are noted while the descriptor is open, because the close gives up the page they are
    // read from.
    uint32_t id = fd_record(fd)->file.file_id;
    uint32_t frame = pte_addr(page_entry(fd_page_va(fd)));
    // One mapping is ours and one the server's; nothing has forked or duplicated this descriptor.
    check("the server maps the descriptor page too",
          static_cast<int32_t>(framecount(fd_page_va(fd))), 2);
    check("close", rt::close(fd), 0);
    // The map request is expected to fail, so nothing is left here to unmap.
    constexpr uint32_t SCRATCH_VA = 0x20000000;
    check("the last close reached the server: the id names nothing",
          depotreq_map(id, 0, SCRATCH_VA), ERR_BAD_FILE_ID);
    fd = rt::open("/notes", rt::OPEN_READ_WRITE);
    check("open again", fd >= 0, 1);
    if (fd < 0) return;
    // Physical addresses are compared: the virtual one depends only on the descriptor's number and
    // would prove nothing.
    check("the same page again", pte_addr(page_entry(fd_page_va(fd))) == frame, 1);
    check("with another id", fd_record(fd)->file.file_id != id, 1);
    check("and the mode of this open", static_cast<int32_t>(fd_record(fd)->file.mode),
          rt::OPEN_READ_WRITE);
    check("close again", rt::close(fd), 0);
}

// A descriptor opened under an earlier file server (its record names
// another server than the one in slot 1): its id would name nothing, or
// another file, so nothing is asked; a close only lets the descriptor go.
void check_stale_descriptor() {
    int32_t fd = rt::open("/notes", rt::OPEN_READ_WRITE);
    check("open", fd >= 0, 1);
    if (fd < 0) return;
    uint32_t id = fd_record(fd)->file.file_id;
    // Flipping the bit makes the id differ whatever the generation was, while the bits below the
    // shift stay as they are.
    fd_record(fd)->server ^= 1u << ENV_GENERATION_SHIFT; // as after a restart
    char byte;
    check("a read of a stale descriptor", rt::read(fd, &byte, 1), ERR_STALE_FILE);
    check("a write", rt::write(fd, "x", 1), ERR_STALE_FILE);
    // The error is reported, but the descriptor is freed all the same, so a second close finds
    // none.
    check("its last close", rt::close(fd), ERR_STALE_FILE);
    check("lets it go", rt::close(fd), ERR_BAD_FD);
    constexpr uint32_t SCRATCH_VA = 0x20000000;
    check("nothing reached the server: the id still works", depotreq_map(id, 0, SCRATCH_VA), 0);
    // The runtime's close asked nothing of the server, so the file is still open there and is
    // closed by its id here.
    check("closed on the server", depotreq_close(id), 0);
    syscall_mem_unmap(0, SCRATCH_VA);
}

void check_spawn() {
    int32_t p[2];
    rt::pipe(p);
    // Descriptor 1 is kept on 20 while the pipe stands in for it, since the spawned program takes
    // over the descriptors as they are. It is put back before the next check, whose output would
    // otherwise go into the pipe.
    rt::dup(1, 20);
    rt::dup(p[1], 1);
    const char *argv[] = {"spawnee", "alpha", "two words", nullptr};
    int32_t child = rt::spawn("/spawnee", argv);
    rt::dup(20, 1);
    rt::close(20);
    // With our own write end open, readn would wait for more after the program's 36 bytes; once
    // this is closed, the program's exit ends the stream.
    rt::close(p[1]);
    check("spawn", child > 0, 1);
    char out[128] = {};
    // One byte less than the array, so the text stays terminated for strcmp.
    rt::readn(p[0], out, sizeof out - 1);
    rt::close(p[0]);
    check("the program got its arguments and descriptor 1",
          strcmp(out, "argc=3 [spawnee] [alpha] [two words]"), 0);
    check("and its exit code comes back", code_of(child), 7);

    const char *none[] = {"x", nullptr};
    check("spawn of a missing file", rt::spawn("/missing", none), ERR_NOT_FOUND);
    check("spawn of a text file", rt::spawn("/notes", none), ERR_NOT_EXEC);
    check("spawn of a directory", rt::spawn("/", none), ERR_NOT_EXEC);
}

} // namespace

int main() {
    check_file_round_trip();
    check_directories();
    check_descriptor_pages();
    check_stale_descriptor();
    check_spawn();
    return checks_verdict("rttest_files");
}
