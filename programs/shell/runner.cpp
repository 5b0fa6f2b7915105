// Running one parsed command: its redirections, then a built-in or a program.
#include "programs/shell/command.h"
#include "programs/shell/environment.h"
#include "programs/shell/history.h"
#include "programs/shell/pattern.h"
#include "programs/shell/program_start.h"
#include "programs/shell/variables.h"

#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

#include <array>
#include <cstring>

namespace {

// savedup keeps what a descriptor referred to in a spare descriptor from here
// up, one more for each save that is not yet given back.
constexpr int32_t SPARE_DESCRIPTOR_BASE = 24;
int32_t saves_held = 0;

int32_t builtin_cd(int32_t argc, char **argv) {
    if (argc > 2) {
        rt::errorf("usage: cd [DIRECTORY]\n");
        return STATUS_SYNTAX_ERROR;
    }
    const char *target = argc == 2 ? argv[1] : "/";
    int32_t r = rt::chdir(target);
    if (r < 0) {
        rt::errorf("cd: %s: %s\n", target, error_name(r));
        return 1;
    }
    return 0;
}

int32_t builtin_pwd(int32_t, char **) {
    char dir[rt::PATH_SIZE];
    int32_t r = rt::getcwd(dir);
    if (r < 0) {
        rt::errorf("pwd: %s\n", error_name(r));
        return 1;
    }
    return rt::printf("%s\n", dir) < 0 ? 1 : 0;
}

int32_t builtin_env(int32_t, char **) {
    int32_t count = env_var_count();
    for (int32_t i = 0; i < count; ++i) {
        char name[VAR_NAME_SIZE];
        char value[VAR_VALUE_SIZE];
        if (env_var_at(i, name, value) == 0) rt::printf("%s=%s\n", name, value);
    }
    return count < 0 ? 1 : 0;
}

bool is_variable_name(const char *name) {
    if (*name == '\0' || strlen(name) >= VAR_NAME_SIZE) return false;
    for (; *name != '\0'; ++name) {
        char c = *name;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Gives variable `name` the value, as `set` does; errors name `who`.
int32_t assign(const char *who, const char *name, const char *value, int32_t writable) {
    if (!is_variable_name(name)) {
        rt::errorf("%s: %s: a name is 1 to %u letters, digits or _\n", who, name,
                   VAR_NAME_SIZE - 1);
        return 1;
    }
    if (strlen(value) >= VAR_VALUE_SIZE) {
        rt::errorf("%s: %s: a value has at most %u characters\n", who, name, VAR_VALUE_SIZE - 1);
        return 1;
    }
    int32_t r = env_set_var(name, value, writable);
    if (r < 0) {
        rt::errorf("%s: %s: %s\n", who, name, error_name(r));
        return 1;
    }
    return 0;
}

// set: the variables. set [-r] NAME [VALUE]: gives NAME the value (empty when
// none is given); -r makes a new variable read-only.
int32_t builtin_set(int32_t argc, char **argv) {
    if (argc == 1) return builtin_env(argc, argv);
    int32_t first = strcmp(argv[1], "-r") == 0 ? 2 : 1;
    int32_t writable = first == 2 ? 0 : 1;
    if (argc <= first || argc > first + 2) {
        rt::errorf("usage: set [-r] NAME [VALUE]\n");
        return STATUS_SYNTAX_ERROR;
    }
    return assign("set", argv[first], argc == first + 2 ? argv[first + 1] : "", writable);
}

int32_t builtin_unset(int32_t argc, char **argv) {
    int32_t status = 0;
    for (int32_t i = 1; i < argc; ++i) {
        int32_t r = env_remove_var(argv[i]);
        if (r < 0) {
            rt::errorf("unset: %s: %s\n", argv[i], error_name(r));
            status = 1;
        }
    }
    return status;
}

int32_t builtin_history(int32_t, char **) {
    for (int32_t i = 0; i < history_count(); ++i) rt::printf("%5d  %s\n", i + 1, history_slot(i));
    return 0;
}

// exit [N]: ends the shell with code N, or 0.
int32_t builtin_exit(int32_t argc, char **argv) {
    if (argc > 2) {
        rt::errorf("usage: exit [CODE]\n");
        return STATUS_SYNTAX_ERROR;
    }
    int32_t code = 0;
    if (argc == 2) {
        const char *at = argv[1];
        bool negative = *at == '-';
        if (negative) ++at;
        bool digits = *at != '\0';
        for (; *at != '\0' && digits; ++at) {
            digits = *at >= '0' && *at <= '9' && code < 100000000;
            code = code * 10 + (*at - '0');
        }
        if (!digits) {
            rt::errorf("exit: %s: a number is needed\n", argv[1]);
            return STATUS_SYNTAX_ERROR;
        }
        if (negative) code = -code;
    }
    rt::exit(code);
}

int32_t builtin_true(int32_t, char **) {
    return 0;
}

int32_t builtin_false(int32_t, char **) {
    return 1;
}

struct Builtin {
    const char *name;
    int32_t (*run)(int32_t argc, char **argv);
};

// What only the shell itself can do: change its own directory and variables,
// end itself, show its history; and true and false, which conditions and
// loops run often, without a program's start. Everything else is a program.
constexpr std::array<Builtin, 9> BUILTINS{{
    {"cd", builtin_cd},
    {"env", builtin_env},
    {"exit", builtin_exit},
    {"false", builtin_false},
    {"history", builtin_history},
    {"pwd", builtin_pwd},
    {"set", builtin_set},
    {"true", builtin_true},
    {"unset", builtin_unset},
}};

// Makes relay.fd refer to the relay's file; *save notes what it referred to.
int32_t redirect(const Relay &relay, DescriptorSave *save) {
    int32_t fd = rt::open(relay.path, relay.mode);
    if (fd < 0) {
        rt::errorf("cannot open %s: %s\n", relay.path, error_name(fd));
        return fd;
    }
    savedup(save, relay.fd);
    if (fd != relay.fd) {
        rt::dup(fd, relay.fd);
        rt::close(fd);
    }
    return 0;
}

int32_t run_words(char *piece, int32_t argc, char **argv, int32_t background, int32_t *started) {
    for (const Builtin &builtin : BUILTINS) {
        if (strcmp(builtin.name, argv[0]) == 0) return builtin.run(argc, argv);
    }
    return start_program(piece, argc, argv, background, started);
}

// The expanded words of the pipeline being run, each with its NUL; patterns
// can make more of them than the command text held.
constexpr uint32_t EXPANDED_SIZE = 4 * TEXT_SIZE;
char expanded_bytes[EXPANDED_SIZE];
char *expanded_argv[MAX_ARGS];

// The word with its variables replaced and its marks dropped, added to *out.
// `patterns`: a word with a pattern that matches names becomes those names.
// Returns the number of words added, or ERR_NO_MEM when they do not fit.
int32_t expand_word(PatternOutput *out, const char *word, bool patterns) {
    char line[TEXT_SIZE];
    copy_cut(line, word, sizeof line);
    expand_variables(line, lookup_name);
    if (patterns && has_pattern(line)) {
        int32_t found = expand_pattern(line, out);
        if (found != 0) return found;
    }
    if (out->count == out->capacity) return ERR_NO_MEM;
    char *start = out->bytes + out->used;
    uint32_t room = out->size - out->used;
    uint32_t length = 0;
    for (const char *at = line; *at != '\0' && length + 1 < room; ++at) {
        if (*at == LITERAL_MARK && at[1] != '\0') ++at;
        start[length++] = *at;
    }
    if (room == 0) return ERR_NO_MEM;
    start[length] = '\0';
    out->used += length + 1;
    out->paths[out->count++] = start;
    return 1;
}

// NAME=value: a name (no quoted character in it) and an unquoted '='.
bool is_assignment(const char *word) {
    const char *equals = strchr(word, '=');
    if (equals == nullptr || equals == word) return false;
    for (const char *at = word; at < equals; ++at) {
        char c = *at;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Sets the variables of the words NAME=value that start the lone command of
// the record, and leaves it the words after them. Returns the status.
int32_t run_assignments(RelayRecord *record, char **argv) {
    Stage &stage = record->stage[0];
    int32_t status = 0;
    while (stage.argc > 0 && is_assignment(argv[stage.first])) {
        char *word = argv[stage.first];
        char *equals = strchr(word, '=');
        char value[TEXT_SIZE];
        char *no_argv[1];
        PatternOutput out{value, sizeof value, 0, no_argv, 1, 0};
        *equals = '\0';
        if (expand_word(&out, equals + 1, false) < 0 || assign(word, word, value, 1) != 0)
            status = 1;
        *equals = '=';
        ++stage.first;
        --stage.argc;
    }
    return status;
}

// Runs command k of a parsed pipeline: its redirections, then its words.
int32_t run_stage(char *piece, RelayRecord *record, int32_t k, char **argv, int32_t background,
                  int32_t *started) {
    const Stage &stage = record->stage[k];
    std::array<DescriptorSave, MAX_RELAYS> saves{};
    int32_t applied = 0;
    while (applied < stage.relay_count &&
           redirect(record->relays[stage.relay_first + applied], &saves[applied]) == 0)
        ++applied;
    int32_t status = 1;
    if (applied == stage.relay_count) {
        status = stage.argc == 0
                     ? 0
                     : run_words(piece, stage.argc, argv + stage.first, background, started);
    }
    while (applied > 0) resetdup(&saves[--applied]);
    return status;
}

// Each command but the last runs in a child shell writing into a pipe to the
// next; the last runs here, reading the previous pipe on descriptor 0.
int32_t run_pipeline(char *piece, RelayRecord *record, char **argv) {
    std::array<int32_t, MAX_STAGES> children{};
    int32_t started = 0;
    int32_t input = -1; // the read end that feeds the next command
    int32_t status = 1;
    bool failed = false;
    int32_t unused = 0;
    for (int32_t k = 0; k + 1 < record->stages && !failed; ++k) {
        int32_t ends[2];
        int32_t r = rt::pipe(ends);
        if (r != 0) {
            rt::errorf("pipe: %s\n", error_name(r));
            failed = true;
            break;
        }
        int32_t child = rt::fork();
        if (child == 0) {
            if (input >= 0) {
                rt::dup(input, 0);
                rt::close(input);
            }
            rt::dup(ends[1], 1);
            rt::close(ends[0]);
            rt::close(ends[1]);
            rt::exit(run_stage(piece, record, k, argv, 0, &unused));
        }
        rt::close(ends[1]);
        if (input >= 0) rt::close(input);
        input = ends[0];
        if (child < 0) {
            rt::errorf("fork: %s\n", error_name(child));
            failed = true;
        } else {
            children[started++] = child;
        }
    }
    if (!failed) {
        DescriptorSave save{};
        savedup(&save, 0);
        rt::dup(input, 0);
        rt::close(input);
        input = -1;
        status = run_stage(piece, record, record->stages - 1, argv, 0, &unused);
        resetdup(&save);
    }
    // A command left without its reader sees its writes fail and ends.
    if (input >= 0) rt::close(input);
    for (int32_t i = 0; i < started; ++i) rt::wait(children[i]);
    return status;
}

} // namespace

int32_t savedup(DescriptorSave *save, int32_t fd) {
    save->fd = fd;
    save->copy = SPARE_DESCRIPTOR_BASE + saves_held;
    int32_t r = rt::dup(fd, save->copy);
    if (r < 0) {
        save->copy = -1;
        return r;
    }
    ++saves_held;
    return 0;
}

// Saves are given back in the reverse order of savedup.
int32_t resetdup(DescriptorSave *save) {
    if (save->copy < 0) return rt::close(save->fd);
    int32_t r = rt::dup(save->copy, save->fd);
    rt::close(save->copy);
    --saves_held;
    return r < 0 ? r : 0;
}

namespace {

int32_t set_positional_count = 0;
// $0 to $9, copied: the words they come from may be the runner's own.
constexpr int32_t POSITIONAL_MAX = 10;
char positional[POSITIONAL_MAX][SPECIAL_VALUE_SIZE];

// `number` in decimal into `text`.
void decimal(int32_t number, char *text) {
    char digits[12];
    int32_t n = 0;
    uint32_t rest = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) *text++ = '-';
    while (n > 0) *text++ = digits[--n];
    *text = '\0';
}

} // namespace

int32_t last_status = 0;

void copy_cut(char *buffer, const char *text, uint32_t size) {
    uint32_t length = 0;
    while (length + 1 < size && text[length] != '\0') ++length;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void set_positional(int32_t count, char **args) {
    set_positional_count = count;
    for (int32_t i = 0; i < count && i < POSITIONAL_MAX; ++i) {
        strncpy(positional[i], args[i], SPECIAL_VALUE_SIZE - 1);
        positional[i][SPECIAL_VALUE_SIZE - 1] = '\0';
    }
}

int32_t lookup_name(const char *name, char *value) {
    if (strcmp(name, "?") == 0 || strcmp(name, "#") == 0) {
        int32_t number = name[0] == '?' ? last_status
                                        : (set_positional_count > 1 ? set_positional_count - 1 : 0);
        decimal(number, value);
        return 0;
    }
    if (name[0] >= '0' && name[0] <= '9' && name[1] == '\0') {
        int32_t index = name[0] - '0';
        const char *text = index < set_positional_count ? positional[index]
                           : index == 0                 ? "sh"
                                                        : "";
        strcpy(value, text);
        return 0;
    }
    return env_get_var(name, value);
}

int32_t expand_command_words(char *text, PatternOutput *out) {
    gettoken(text, nullptr);
    char *word = nullptr;
    int32_t token = TOKEN_END;
    while ((token = gettoken(nullptr, &word)) == TOKEN_WORD) {
        if (expand_word(out, word, true) < 0) {
            rt::errorf("%s: too many words\n", word);
            return ERR_NO_MEM;
        }
    }
    if (token != TOKEN_END) return ERR_INVALID; // the caller says what the words were for
    return out->count;
}

int32_t assign_variable(const char *who, const char *name, const char *value) {
    return assign(who, name, value, 1);
}

int32_t runcmd(char *piece, RelayRecord *relay_record, int32_t *relay_ref, int32_t argc,
               char **argv, int32_t relay_val) {
    *relay_ref = 0;
    if (argc < 0) return STATUS_SYNTAX_ERROR;
    int32_t assigned = 0;
    if (relay_record->stages == 1 && argc > 0) {
        assigned = run_assignments(relay_record, argv);
        if (relay_record->stage[0].argc == 0 && relay_record->count == 0) return assigned;
    }
    PatternOutput out{expanded_bytes, EXPANDED_SIZE, 0, expanded_argv, MAX_ARGS, 0};
    for (int32_t k = 0; k < relay_record->stages; ++k) {
        Stage &stage = relay_record->stage[k];
        int32_t first = out.count;
        for (int32_t i = stage.first; i < stage.first + stage.argc; ++i) {
            if (expand_word(&out, argv[i], true) < 0 || out.count == MAX_ARGS) {
                rt::errorf("%s: too many words\n", argv[i]);
                return STATUS_SYNTAX_ERROR;
            }
        }
        stage.first = first;
        stage.argc = out.count - first;
        out.paths[out.count++] = nullptr;
    }
    for (int32_t i = 0; i < relay_record->count; ++i) {
        int32_t at = out.count;
        if (expand_word(&out, relay_record->relays[i].path, false) < 0) {
            rt::errorf("%s: too many words\n", relay_record->relays[i].path);
            return STATUS_SYNTAX_ERROR;
        }
        relay_record->relays[i].path = out.paths[at];
        --out.count; // the path is kept, not as a word of a command
    }
    argv = expanded_argv;
    if (relay_record->stages == 1)
        return run_stage(piece, relay_record, 0, argv, relay_val, relay_ref);
    if (relay_val == 0) return run_pipeline(piece, relay_record, argv);
    // A pipeline in the background: a child shell runs it and waits for it.
    int32_t child = rt::fork();
    if (child == 0) {
        rt::console_background();
        rt::exit(run_pipeline(piece, relay_record, argv));
    }
    if (child < 0) {
        rt::errorf("fork: %s\n", error_name(child));
        return 1;
    }
    *relay_ref = child;
    return 0;
}
