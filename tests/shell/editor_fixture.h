// Drives read_command through the sim runtime's hooks: keys come in one byte
// per read, each byte echoed to a terminal model as it is read, and the
// editor's output goes to the same model and is kept per key.
#pragma once

#include "tests/shell/terminal_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace keys {
inline const std::string UP = "\x1b[A";
inline const std::string DOWN = "\x1b[B";
inline const std::string RIGHT = "\x1b[C";
inline const std::string LEFT = "\x1b[D";
inline const std::string CTRL_A = "\x01";
inline const std::string CTRL_E = "\x05";
inline const std::string BACKSPACE = "\x7f";
inline const std::string CTRL_K = "\x0b";
inline const std::string CTRL_U = "\x15";
inline const std::string CTRL_W = "\x17";
inline const std::string ENTER = "\n";
} // namespace keys

// Each character of `text` as a key of its own.
std::vector<std::string> typed(const std::string &text);

// Keys, then more keys.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LineEditor : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The history file's path and contents in this test's root directory.
    std::string history_path() const { return root + "/.HISTORY_FILE"; }
    void write_history_file(const std::string &contents) const;
    std::string history_file() const;

    // Prints the prompt on the terminal model, then calls read_command(n) with
    // `line_keys` (and any keys left from before) as the input; returns the buffer.
    std::string enter(const std::vector<std::string> &line_keys, int n = 1024);
    // Queues keys without a call, for tests that call read_command themselves.
    void queue(const std::vector<std::string> &more);

    // What the editor wrote while handling the key at index `key` of the queue.
    const std::string &output_of(size_t key) const { return outputs.at(key); }
    // The terminal shows the prompt and `line` on the line's row, the cursor at
    // `cursor` in the line, and nothing below. On a terminal with a width
    // (use_width) the prompt and line fill its rows from the line's row on.
    void expect_shows(const std::string &line, int cursor) const;
    // What differs from that picture, or "" when the terminal shows it.
    std::string screen_mismatch(const std::string &line, int cursor) const;

    // Gives the terminal model and the editor a width of `columns`.
    void use_width(int columns);

    // Random keys for 30 lines against a plain model of the editing rules, on
    // a terminal `width` columns wide (0: rows without end).
    void random_lines(int width);

    static constexpr const char *PROMPT = "$ ";
    std::string root;
    TerminalModel terminal;
    int line_row = 0;
    std::vector<std::string> queued;
    std::vector<std::string> outputs;
    size_t next_key = 0;
    size_t next_byte = 0;
    // Called with the index of each key once the editor has handled it (when
    // it asks for the next key's first byte).
    std::function<void(size_t)> after_key;

  private:
    static int32_t read_hook(void *buffer, uint32_t n);
    static void write_hook(const char *bytes, uint32_t n);
    static LineEditor *current;
};
