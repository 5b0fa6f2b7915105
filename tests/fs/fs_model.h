// A plain model of a file tree (path -> directory or file bytes) and the
// server's tree read back into the same shape, for the randomized tests.
#pragma once

#include <map>
#include <string>

#include "tests/fs/fs_fixture.h"

struct Node {
    bool dir;
    std::string bytes;
    bool operator==(const Node &) const = default;
};
using Tree = std::map<std::string, Node>; // absolute paths; the root is not listed

inline std::string child_path(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The server's whole tree, through open/map/read as a client reads it.
inline void read_tree(FsFixture &fs, const std::string &dir, Tree *tree) {
    for (const std::string &name : fs.list(dir)) {
        std::string path = child_path(dir, name);
        Reply o = fs.path_request(DEPOTREQ_OPEN, path, OPEN_READ);
        if (o.value < 0) {
            ADD_FAILURE() << path << ": " << o.value;
            continue;
        }
        OpenReply info;
        std::memcpy(&info, o.page, sizeof info);
        fs.close(o.value);
        if (info.kind == FILE_KIND_DIR) {
            (*tree)[path] = Node{true, ""};
            read_tree(fs, path, tree);
        } else {
            (*tree)[path] = Node{false, fs.read(path)};
        }
    }
}

inline Tree read_tree(FsFixture &fs) {
    Tree t;
    read_tree(fs, "/", &t);
    return t;
}
