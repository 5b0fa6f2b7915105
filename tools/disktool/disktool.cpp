// The disk tool: makes, lists, reads and checks file-system images on the
// host, with the file server's own code over an image file.
//
//   disktool create IMAGE SIZE_MIB [DIR]   a fresh image holding DIR's tree
//   disktool list IMAGE                    every file: kind, size, path
//   disktool get IMAGE PATH [OUT]          a file's bytes (to stdout without OUT)
//   disktool check IMAGE                   every fault found; exit status 1 if any
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/check.h"
#include "fs/disk.h"
#include "fs/fs.h"
#include "fs/handlers.h"
#include "lib/depotreq.h"
#include "tools/disktool/file_disk.h"

namespace {

constexpr uint32_t TOOL_ENV = 1; // the "client" the tool's requests come from

// Both request builders below write into this one page, so a request's fields last only until the
// next one is built.
alignas(PAGE_SIZE) uint8_t request[PAGE_SIZE];

// Returns 1 so that a caller can report an error and hand back the exit status in one statement.
int fail(const std::string &what, int32_t error) {
    std::fprintf(stderr, "disktool: %s: %s\n", what.c_str(), error_name(error));
    return 1;
}

// Copies at most one byte less than the field holds, over a zeroed field, so the path always ends
// in a zero byte; a longer path is cut.
Reply path_request(uint32_t type, const std::string &path, uint32_t arg) {
    auto *r = reinterpret_cast<PathRequest *>(request);
    std::memset(r->path, 0, sizeof r->path);
    std::strncpy(r->path, path.c_str(), sizeof r->path - 1);
    r->arg = arg;
    return server_handle(TOOL_ENV, type, request);
}

Reply file_request(uint32_t type, uint32_t id, uint32_t arg) {
    auto *r = reinterpret_cast<FileRequest *>(request);
    r->file_id = id;
    r->arg = arg;
    return server_handle(TOOL_ENV, type, request);
}

// Sets the final size first, then maps each block, fills it and marks it dirty. The last block
// takes only what remains: a file of two and a half blocks copies two full blocks and one half. An
// empty file skips the loop.
int32_t put_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (bytes.size() > FILE_SIZE_MAX) return ERR_FILE_TOO_BIG;
    int32_t id = path_request(DEPOTREQ_OPEN, path, OPEN_REWRITE).value;
    if (id < 0) return id;
    auto size = static_cast<uint32_t>(bytes.size());
    int32_t r = file_request(DEPOTREQ_SET_SIZE, id, size).value;
    for (uint32_t off = 0; r == 0 && off < size; off += FILE_BLOCK_SIZE) {
        Reply m = file_request(DEPOTREQ_MAP, id, off);
        if ((r = m.value) < 0) break;
        uint32_t n = std::min(FILE_BLOCK_SIZE, size - off);
        std::memcpy(const_cast<uint8_t *>(m.page), bytes.data() + off, n);
        r = file_request(DEPOTREQ_DIRTY, id, off).value;
    }
    // Closes even when a step above failed, so the file does not stay open. The earlier error wins
    // over the result of the close.
    int32_t c = file_request(DEPOTREQ_CLOSE, id, 0).value;
    return r < 0 ? r : c;
}

// Works for directories too: `list_dir` reads their entries as bytes through here. On an error
// after the open, `bytes` may hold only the leading blocks.
int32_t get_file(const std::string &path, std::vector<uint8_t> *bytes, OpenReply *info) {
    Reply o = path_request(DEPOTREQ_OPEN, path, OPEN_READ);
    if (o.value < 0) return o.value;
    // Copied out of the reply because the id and size are needed through all the requests that
    // follow.
    std::memcpy(info, o.page, sizeof *info);
    bytes->clear();
    int32_t r = 0;
    for (uint32_t off = 0; off < info->size; off += FILE_BLOCK_SIZE) {
        Reply m = file_request(DEPOTREQ_MAP, info->file_id, off);
        if ((r = m.value) < 0) break;
        uint32_t n = std::min(FILE_BLOCK_SIZE, info->size - off);
        bytes->insert(bytes->end(), m.page, m.page + n);
    }
    file_request(DEPOTREQ_CLOSE, info->file_id, 0);
    return r;
}

// Copies the host directory `from` into the image's directory `to`.
int copy_tree(const std::string &from, const std::string &to) {
    DIR *d = opendir(from.c_str());
    if (d == nullptr) return fail(from, ERR_NOT_FOUND);
    // Names are collected and the directory closed before any recursion, so a deep tree does not
    // hold one open handle per level. Sorting makes the order of creation independent of the order
    // the host lists them in.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        // The root is written as an empty prefix, so `/` and `a` join to `/a`, not `//a`.
        std::string src = from + "/" + name, dst = (to == "/" ? "" : to) + "/" + name;
        struct stat st;
        if (stat(src.c_str(), &st) != 0) return fail(src, ERR_NOT_FOUND);
        if (S_ISDIR(st.st_mode)) {
            // The directory must exist in the image before the recursive call puts anything in it.
            if (int32_t r = path_request(DEPOTREQ_CREATE, dst, FILE_KIND_DIR).value; r < 0) {
                return fail(dst, r);
            }
            if (int rc = copy_tree(src, dst); rc != 0) return rc;
            continue;
        }
        // Refused before it is read: a file past the largest is not taken in.
        if (st.st_size > static_cast<off_t>(FILE_SIZE_MAX)) return fail(src, ERR_FILE_TOO_BIG);
        std::FILE *f = std::fopen(src.c_str(), "rb");
        if (f == nullptr) return fail(src, ERR_NOT_FOUND);
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
            bytes.insert(bytes.end(), buf, buf + n);
        }
        std::fclose(f);
        if (int32_t r = put_file(dst, bytes); r < 0) return fail(dst, r);
    }
    return 0;
}

// The steps depend on each other: the image file gets its full size, is opened as the disk, is
// formatted, and only then does the server start on it and take the tree.
int create(const char *image, const char *size_mib, const char *dir) {
    long mib = std::strtol(size_mib, nullptr, 10);
    // Text that is not a number parses as 0 and is refused here as well. The upper limit counts
    // 256 blocks to a MiB.
    if (mib <= 0 || mib > static_cast<long>(DISK_BLOCKS_MAX / 256)) {
        std::fprintf(stderr, "disktool: size %s MiB is out of range\n", size_mib);
        return 1;
    }
    std::FILE *f = std::fopen(image, "wb");
    // One byte written at the last offset gives the file its size: for 1 MiB that is offset
    // 1048575. The close comes before the reopening below, which takes the block count from the
    // file's length.
    if (f == nullptr || std::fseek(f, mib * 1024 * 1024 - 1, SEEK_SET) != 0 ||
        std::fputc(0, f) == EOF || std::fclose(f) != 0) {
        return fail(image, ERR_IO);
    }
    if (!file_disk_open(image, true)) return fail(image, ERR_IO);
    if (int32_t r = disk_init(); r < 0) return fail(image, r);
    if (int32_t r = fs_format(0); r < 0) return fail(image, r);
    if (int32_t r = server_start(); r < 0) return fail(image, r);
    if (dir != nullptr) {
        if (int rc = copy_tree(dir, "/"); rc != 0) return rc;
    }
    // Comes after the last copy and before the close. Both results are checked, so status 0 means
    // that both succeeded.
    if (int32_t r = server_handle(TOOL_ENV, DEPOTREQ_SYNC, nullptr).value; r < 0) {
        return fail(image, r);
    }
    return file_disk_close() ? 0 : fail(image, ERR_IO);
}

// Lists a directory and everything below it: false when something failed.
bool list_dir(const std::string &dir) {
    std::vector<uint8_t> bytes;
    OpenReply info;
    if (dir.size() >= FS_PATH_MAX) { // only a directory loop makes paths this long
        fail(dir.substr(0, 60) + "...", ERR_NAME_TOO_LONG);
        return false;
    }
    if (int32_t r = get_file(dir, &bytes, &info); r < 0) {
        fail(dir, r);
        return false;
    }
    bool ok = true;
    // Takes whole entries only; leftover bytes at the end too short for one are ignored.
    for (size_t off = 0; off + DIR_ENTRY_SIZE <= bytes.size(); off += DIR_ENTRY_SIZE) {
        DirEntry e;
        std::memcpy(&e, bytes.data() + off, sizeof e);
        // An empty name marks a slot with no file in it.
        if (e.name[0] == '\0') continue;
        // Forces an end to the name, so building the path cannot run past the field.
        e.name[FILE_NAME_MAX - 1] = '\0';
        std::string path = (dir == "/" ? "" : dir) + "/" + e.name;
        std::printf("%s %8u %s\n", e.kind == FILE_KIND_DIR ? "d" : "-", e.size, path.c_str());
        // A failed subdirectory makes the result false, but its siblings are still listed.
        if (e.kind == FILE_KIND_DIR) ok &= list_dir(path);
    }
    return ok;
}

int open_read_only(const char *image) {
    if (!file_disk_open(image, false)) return fail(image, ERR_IO);
    if (int32_t r = server_start(); r < 0) return fail(image, r);
    return 0;
}

int list(const char *image) {
    if (int rc = open_read_only(image); rc != 0) return rc;
    return list_dir("/") ? 0 : 1;
}

// The whole file is read before OUT is opened, so a path that cannot be read leaves an existing
// OUT untouched. A directory opens like a file, hence the separate test of its kind.
int get(const char *image, const char *path, const char *out) {
    if (int rc = open_read_only(image); rc != 0) return rc;
    std::vector<uint8_t> bytes;
    OpenReply info;
    if (int32_t r = get_file(path, &bytes, &info); r < 0) return fail(path, r);
    if (info.kind == FILE_KIND_DIR) return fail(path, ERR_IS_DIR);
    std::FILE *f = out == nullptr ? stdout : std::fopen(out, "wb");
    if (f == nullptr) return fail(out, ERR_IO);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the file only at the close, so its result counts as well. Standard
    // output is left open.
    if (out != nullptr) ok &= std::fclose(f) == 0;
    return ok ? 0 : fail(out == nullptr ? "stdout" : out, ERR_IO);
}

// Runs the checker straight on the disk interface, without starting the server as `list` and `get`
// do.
int check(const char *image) {
    if (!file_disk_open(image, false)) return fail(image, ERR_IO);
    if (int32_t r = disk_init(); r < 0) return fail(image, r);
    uint32_t faults = fs_check([](const char *m) { std::printf("fault: %s\n", m); });
    std::printf("%s: %u fault%s\n", image, faults, faults == 1 ? "" : "s");
    return faults == 0 ? 0 : 1;
}

// Status 2 sets a wrong command line apart from a command that failed, which gives 1.
int usage() {
    std::fprintf(stderr, "usage: disktool create IMAGE SIZE_MIB [DIR] | list IMAGE | "
                         "get IMAGE PATH [OUT] | check IMAGE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // Every command needs an image, so this also guards the uses of `argv[1]` and `argv[2]` below.
    if (argc < 3) return usage();
    std::string cmd = argv[1];
    if (cmd == "create" && (argc == 4 || argc == 5)) {
        return create(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    if (cmd == "list" && argc == 3) return list(argv[2]);
    if (cmd == "get" && (argc == 4 || argc == 5))
        return get(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (cmd == "check" && argc == 3) return check(argv[2]);
    return usage();
}
