// The console session on the board: one queue of typed keys shared by a shell
// and every program it starts, so that whoever reads the console (a program,
// or the shell waiting for one) takes typed bytes from the board in turn and
// none is lost or reordered on the way to the reader.
//
// The session lives in one page: the data page of the console descriptor,
// which fork and spawn share with the descriptor, and which a program also
// maps at CONSOLE_SESSION_VA once it uses the console, so that a child shell
// whose descriptor 0 is a pipe still reaches it. Only the holder of the
// session touches the queue or the board's input; the shell ends a program
// only while it holds the session, so no program dies holding it.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "lib/runtime/console_input.h"
#include "lib/runtime/process.h"

struct ConsoleSession {
    uint32_t holder;     // the environment holding the session, 0 when none
    uint32_t interrupts; // how often Ctrl-C came while no line editor read
    ConsoleInput input;
};
static_assert(sizeof(ConsoleSession) <= PAGE_SIZE);

// CONSOLE_SESSION_VA (process.h) is in the page table the stack uses.
static_assert(CONSOLE_SESSION_VA >> PDE_SHIFT == (USER_STACK_TOP - 1) >> PDE_SHIFT);

// The session of console descriptor `fd` (made when it has none yet), or,
// with fd -1, the one the program already uses or that of its first console
// descriptor. Null when there is none or no memory for it.
ConsoleSession *console_session(int32_t fd);

// Maps the session this program uses (if any) into `child` at
// CONSOLE_SESSION_VA, before it runs (spawn: fork copies the mapping). A
// console descriptor's data page may be missing (descriptor 1 was dup'ed
// from 0 before the session was made): through this the child still finds
// the session its parent waits on, and reads the keys typed meanwhile, e.g.
// `more` whose descriptor 0 is a pipe. 0 or the mapping's error.
int32_t console_session_share(uint32_t child);

// Holding the session: others wait (yielding) until it is let go.
void console_hold(ConsoleSession *session);
void console_let_go(ConsoleSession *session);

// With the session held: takes one byte typed at the board into the queue and
// stores what it meant (console_input_feed) in *event; false when nothing was
// typed. Ctrl-C that no line editor takes is counted in `interrupts` and
// shown as "^C".
bool console_take_typed(ConsoleSession *session, ConsoleEvent *event);
