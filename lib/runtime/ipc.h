// Message passing between environments, on the two message calls: a send that
// waits until the target takes the message, and a blocking receive.
#pragma once

#include <cstdint>

// Sends value, and the page at srcva (0: no page) with perm, to envid. Returns
// once the message is delivered: while the target is not receiving it yields
// and tries again. Any other refusal ends the program.
void ipc_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm);

// As ipc_send, but a refusal other than not receiving is returned instead of
// ending the program: 0 once delivered, else the error (ERR_BAD_ENV: envid
// names no live environment, such as a server that has ended).
int32_t ipc_deliver(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm);

// As ipc_deliver, then, once delivered, waits for the next message (its page
// at dstva) in the same system call: what a client waiting for its answer
// does. While the target is not receiving it waits for its turn in the
// kernel (IPC_WAIT_TURN): not for a server answering a client. 0 with the
// message's value in *value, its sender in *whom and its page permission in
// *perm (when perm is not null), or the delivery's error, nothing received.
int32_t ipc_deliver_and_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                             uint32_t dstva, uint32_t *received, uint32_t *whom,
                             uint32_t *received_perm);

// Waits for a message, asking for its page at dstva (0: no page wanted), and
// returns its value. Stores the sender's id in *whom and the page permission
// in *perm, each only when its pointer is not null.
uint32_t ipc_recv(uint32_t *whom, uint32_t dstva, uint32_t *perm);

// The sender of the last message received: good until the next receive.
uint32_t ipc_last_sender();
