// Running one parsed command: its redirections, then a built-in or a program.
#include "shell/command.h"
#include "shell/environment.h"
#include "shell/history.h"
#include "shell/program_start.h"
#include "shell/variables.h"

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
    const char *name = argv[first];
    const char *value = argc == first + 2 ? argv[first + 1] : "";
    if (!is_variable_name(name)) {
        rt::errorf("set: %s: a name is 1 to %u letters, digits or _\n", name, VAR_NAME_SIZE - 1);
        return 1;
    }
    if (strlen(value) >= VAR_VALUE_SIZE) {
        rt::errorf("set: %s: a value has at most %u characters\n", name, VAR_VALUE_SIZE - 1);
        return 1;
    }
    int32_t r = env_set_var(name, value, writable);
    if (r < 0) {
        rt::errorf("set: %s: %s\n", name, error_name(r));
        return 1;
    }
    return 0;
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

int32_t builtin_exit(int32_t, char **) {
    rt::exit(0);
}

struct Builtin {
    const char *name;
    int32_t (*run)(int32_t argc, char **argv);
};

// What only the shell itself can do: change its own directory and variables,
// end itself, show its history. Everything else is a program.
constexpr std::array<Builtin, 7> BUILTINS{{
    {"cd", builtin_cd},
    {"env", builtin_env},
    {"exit", builtin_exit},
    {"history", builtin_history},
    {"pwd", builtin_pwd},
    {"set", builtin_set},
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

// Words with $NAME replaced, each with its NUL: as much as a command text holds.
struct WordStore {
    uint32_t used;
    std::array<char, TEXT_SIZE + MAX_ARGS + MAX_RELAYS> bytes;
};

// $NAME in a word takes the value the variable has when the command runs, so
// that "set X 1; echo $X" shows 1. What does not fit the store is cut.
char *expand_word(WordStore *store, const char *word) {
    char line[TEXT_SIZE];
    strncpy(line, word, sizeof line - 1);
    line[sizeof line - 1] = '\0';
    expand_variables(line, env_get_var);
    char *start = store->bytes.data() + store->used;
    uint32_t room = static_cast<uint32_t>(store->bytes.size()) - store->used;
    uint32_t length = static_cast<uint32_t>(strlen(line));
    if (length >= room) length = room == 0 ? 0 : room - 1;
    if (room == 0) return store->bytes.data() + store->bytes.size() - 1;
    memcpy(start, line, length);
    start[length] = '\0';
    store->used += length + 1;
    return start;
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

int32_t runcmd(char *piece, RelayRecord *relay_record, int32_t *relay_ref, int32_t argc,
               char **argv, int32_t relay_val) {
    *relay_ref = 0;
    if (argc < 0) return STATUS_SYNTAX_ERROR;
    WordStore store{};
    for (int32_t k = 0; k < relay_record->stages; ++k) {
        const Stage &stage = relay_record->stage[k];
        for (int32_t i = stage.first; i < stage.first + stage.argc; ++i)
            argv[i] = expand_word(&store, argv[i]);
    }
    for (int32_t i = 0; i < relay_record->count; ++i)
        relay_record->relays[i].path = expand_word(&store, relay_record->relays[i].path);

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
