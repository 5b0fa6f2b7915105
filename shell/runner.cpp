// Running one parsed command: its redirections, then a built-in or a program.
#include "shell/command.h"
#include "shell/program_start.h"

#include "lib/runtime/io.h"

#include <array>
#include <cstring>

namespace {

// savedup keeps what a descriptor referred to in a spare descriptor from here
// up, one more for each save that is not yet given back.
constexpr int32_t SPARE_DESCRIPTOR_BASE = 24;
int32_t saves_held = 0;

int32_t builtin_echo(int32_t argc, char **argv) {
    int32_t status = 0;
    for (int32_t i = 1; i < argc; ++i) {
        if (rt::printf("%s%s", argv[i], i + 1 < argc ? " " : "") < 0) status = 1;
    }
    if (rt::printf("\n") < 0) status = 1;
    return status;
}

// Copies descriptor `fd` to descriptor 1 until its end.
int32_t copy_out(int32_t fd) {
    char chunk[512];
    for (;;) {
        int32_t n = rt::read(fd, chunk, sizeof chunk);
        if (n == 0) return 0;
        if (n < 0 || rt::write(1, chunk, static_cast<uint32_t>(n)) < 0) return 1;
    }
}

// The named files in turn, or descriptor 0 when none is named.
int32_t builtin_cat(int32_t argc, char **argv) {
    if (argc == 1) return copy_out(0);
    int32_t status = 0;
    for (int32_t i = 1; i < argc; ++i) {
        int32_t fd = rt::open(argv[i], rt::OPEN_READ);
        if (fd < 0) {
            rt::debugf("cat: cannot open %s: %d\n", argv[i], fd);
            status = 1;
            continue;
        }
        if (copy_out(fd) != 0) status = 1;
        rt::close(fd);
    }
    return status;
}

int32_t builtin_true(int32_t, char **) {
    return 0;
}
int32_t builtin_false(int32_t, char **) {
    return 1;
}
int32_t builtin_exit(int32_t, char **) {
    rt::exit(0);
}

struct Builtin {
    const char *name;
    int32_t (*run)(int32_t argc, char **argv);
};

constexpr std::array<Builtin, 5> BUILTINS{{
    {"cat", builtin_cat},
    {"echo", builtin_echo},
    {"true", builtin_true},
    {"false", builtin_false},
    {"exit", builtin_exit},
}};

// Makes relay.fd refer to the relay's file; *save notes what it referred to.
int32_t redirect(const Relay &relay, DescriptorSave *save) {
    int32_t fd = rt::open(relay.path, relay.mode);
    if (fd < 0) {
        rt::debugf("cannot open %s: %d\n", relay.path, fd);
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
    std::array<DescriptorSave, MAX_RELAYS> saves{};
    int32_t applied = 0;
    while (applied < relay_record->count &&
           redirect(relay_record->relays[applied], &saves[applied]) == 0)
        ++applied;
    int32_t status = 1;
    if (applied == relay_record->count)
        status = argc == 0 ? 0 : run_words(piece, argc, argv, relay_val, relay_ref);
    while (applied > 0) resetdup(&saves[--applied]);
    return status;
}
