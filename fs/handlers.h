// The file server's requests: one handler per request type, in a table
// indexed by the type code. A handler reads its fields from the request page
// (which the client still maps and may change: each field is read once) and
// says what to answer.
#pragma once

#include <cstdint>

struct Reply {
    int32_t value;       // the result: negative error code, or the request's value
    const uint8_t *page; // a page to send with the answer, or null
    uint32_t perm;       // its permission
};

// Mounts the disk; the result is remembered, and while it is an error every
// request is answered with it.
int32_t server_start();
// Serves one request from environment `sender`; `request` is its page, or
// null when the message came without one.
Reply server_handle(uint32_t sender, uint32_t type, const uint8_t *request);
