// What only the sim runtime has: where its file system is rooted, the console
// set-up for a real terminal, and the hooks with which tests stand in for the
// terminal and make file operations fail.
#pragma once

#include <cstdint>

namespace rt::sim {

// Paths given to rt::open are taken below this directory, so "/.HISTORY_FILE"
// is the file <dir>/.HISTORY_FILE. The default is the current directory.
void set_root(const char *dir);

// Puts a terminal on descriptor 0 into the mode the line editor expects: bytes
// taken one at a time as typed and passed through the console's input side
// (lib/runtime/console_input.h), which translates keys and echoes each byte as
// it is delivered; Ctrl-D reads as the end of input. The old mode comes back
// when this process ends through rt::exit. Does nothing when descriptor 0 is
// no terminal.
void console_echo_mode();

// Test hooks. While set, reads of descriptor 0 come from `input` and whatever
// goes to descriptor 1 (printf included) goes to `output` instead.
using InputHook = int32_t (*)(void *buffer, uint32_t n);
using OutputHook = void (*)(const char *bytes, uint32_t n);
void set_input_hook(InputHook input);
void set_output_hook(OutputHook output);

// Failure injection: while `error` is nonzero, every open with exactly `mode`
// returns `error`.
void fail_opens(int32_t mode, int32_t error);
// After `allowed` more successful writes to files (descriptors above 2), every
// write to a file returns `error`. An error of 0 switches this off.
void fail_file_writes_after(int32_t allowed, int32_t error);

// While `error` is nonzero, every pipe (fork) returns `error`.
void fail_pipes(int32_t error);
void fail_forks(int32_t error);

// Clears every hook and injected failure.
void clear_hooks();

} // namespace rt::sim
