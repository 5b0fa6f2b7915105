// Comment stripping and command substitution: each `command` runs in a child
// shell whose descriptor 1 is a pipe, and what it wrote takes its place.
#include "programs/shell/background.h"
#include "programs/shell/command.h"
#include "programs/shell/promptline.h"
#include "programs/shell/script.h"

#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

#include <cstring>

namespace {

constexpr char BACKQUOTE = '`';
constexpr char COMMENT = '#';
constexpr int32_t LINE_LIMIT = HISTORY_SLOT_SIZE - 1; // characters of a rebuilt line
constexpr int32_t OUTPUT_SIZE = HISTORY_SLOT_SIZE;    // output that fills it is too long

// The parsed words of the piece running; no piece runs inside another in one
// shell (a substitution runs in a child).
char *piece_argv[MAX_ARGS];

// Runs piece `index` of `text`.
void run_piece(const char *text, int32_t index) {
    char piece[TEXT_SIZE];
    devide_mulline(text, piece, index);
    run_pipelines(piece);
}

} // namespace

void run_pipelines(char *piece) {
    char **argv = piece_argv;
    RelayRecord relay_record;
    int32_t relay_ref = 0;
    int32_t relay_val = 0;
    int32_t keep_status = 0;
    int32_t link_token = LINK_NONE;

    relay_record.count = 0;
    gettoken(piece, nullptr);
    int32_t status = 0;
    bool runs = true;
    do {
        relay_ref = relay_val = keep_status = link_token = 0;
        int32_t argc =
            parsecmd(argv, &relay_ref, &relay_record, &relay_val, &keep_status, &link_token);
        if (runs) {
            int32_t result = runcmd(piece, &relay_record, &relay_ref, argc, argv, relay_val);
            if (relay_val != 0 && relay_ref > 0) background_started(relay_ref);
            if (keep_status == 0) status = last_status = result;
        }
        // A skipped command hands the status on to its own link.
        runs = (link_token == LINK_AND_THEN && status == 0) ||
               (link_token == LINK_OR_ELSE && status != 0);
    } while (link_token != LINK_NONE);
}

namespace {

// The forked copy: runs `command` with descriptor 1 the pipe's write end.
[[noreturn]] void run_child_shell(char *command, const int32_t relay[2]) {
    DescriptorSave stdout_save{};
    savedup(&stdout_save, 1);
    rt::dup(relay[1], 1);
    rt::close(relay[1]);
    rt::close(relay[0]);
    replace_sign(command);
    rt::debugf("sub:%s\n", command);
    run_text(command);
    resetdup(&stdout_save);
    rt::exit(0);
}

// Runs `command` in a child shell and leaves its output, without trailing line
// ends, NUL-terminated in `output`. Returns 0, or 1 after reporting a failure.
int32_t substitute(char *command, char *output) {
    memset(output, 0, OUTPUT_SIZE);
    int32_t relay[2];
    int32_t e = rt::pipe(relay);
    if (e != 0) {
        rt::debugf("error allocating pipe:%d\n", e);
        return 1;
    }
    int32_t child = rt::fork();
    if (child < 0) {
        rt::debugf("error to fork: %d\n", child);
        rt::close(relay[0]);
        rt::close(relay[1]);
        return 1;
    }
    if (child == 0) run_child_shell(command, relay);

    // End of file comes once the child, and whatever it started, closed their write ends.
    rt::close(relay[1]);
    int32_t n = rt::readn(relay[0], output, OUTPUT_SIZE);
    rt::close(relay[0]);
    rt::wait(child);
    if (n < 0) {
        rt::debugf("error to read from child shell: %d\n", n);
        return 1;
    }
    if (n == OUTPUT_SIZE) {
        rt::debugf("line too long\n");
        return 1;
    }
    while (n > 0 && (output[n - 1] == '\n' || output[n - 1] == '\r')) output[--n] = '\0';
    return 0;
}

} // namespace

int32_t replace_sign(char *line) {
    // A quoted or escaped '#', and the one of $#, starts no comment.
    char *comment = nullptr;
    QuoteScan scan{};
    for (char *at = line; *at != '\0' && comment == nullptr; ++at) {
        if (quote_plain(&scan, *at) && *at == COMMENT && (at == line || at[-1] != '$'))
            comment = at;
    }
    if (comment == nullptr) return 0;
    memset(comment, 0, strlen(comment));
    return 1;
}

int32_t replace_backquote(char *line) {
    char result[HISTORY_SLOT_SIZE];
    char command[HISTORY_SLOT_SIZE];
    char output[OUTPUT_SIZE];
    int32_t result_length = 0;
    int32_t command_length = 0;
    bool inside = false;
    // Backquotes inside single quotes or after a backslash are characters.
    QuoteScan scan{};

    for (const char *at = line; *at != '\0'; ++at) {
        bool active = inside;
        if (!inside) {
            // Inside double quotes an unescaped backquote still substitutes.
            bool in_double = scan.quote == '"' && !scan.escaped;
            active = quote_plain(&scan, *at) || in_double;
        }
        if (!active && *at == BACKQUOTE) {
            if (result_length < LINE_LIMIT) result[result_length++] = *at;
        } else if (*at == BACKQUOTE && !inside) {
            inside = true;
        } else if (*at == BACKQUOTE) {
            command[command_length] = '\0';
            if (substitute(command, output) != 0) return 1;
            for (int32_t i = 0; output[i] != '\0' && result_length < LINE_LIMIT; ++i)
                result[result_length++] = output[i];
            command_length = 0;
            inside = false;
        } else if (inside) {
            if (command_length < LINE_LIMIT) command[command_length++] = *at;
        } else if (result_length < LINE_LIMIT) {
            result[result_length++] = *at;
        }
    }
    result[result_length] = '\0';
    strcpy(line, result);
    return inside ? 2 : 0;
}

void run_command_text(char *text) {
    int32_t last_piece = count_mulline(text);
    for (int32_t i = 0; i <= last_piece && !rt::console_interrupted(); ++i) run_piece(text, i);
}
