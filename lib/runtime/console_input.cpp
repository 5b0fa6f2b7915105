// The console's input side: typed bytes become delivered keys with their echo.
#include "lib/runtime/console_input.h"

namespace {

// Keys as the line editor reads them.
constexpr char KEY_CTRL_A = 0x01;
constexpr char KEY_CTRL_C = 0x03;
constexpr char KEY_CTRL_D = 0x04;
constexpr char KEY_CTRL_E = 0x05;
constexpr char KEY_LINE_FEED = 0x0a;
constexpr char KEY_CTRL_K = 0x0b;
constexpr char KEY_CARRIAGE_RETURN = 0x0d;
constexpr char KEY_CTRL_U = 0x15;
constexpr char KEY_ESCAPE = 0x1b;

// The mark sticks until the next ESC: once set, later digits leave it in place, so ESC [ 1 ; 5 C
// ends with 0xff rather than 5 and finish_sequence finds no key in it.
constexpr uint8_t ARGUMENT_UNUSABLE = 0xff;
constexpr uint16_t NUMBER_MAX = 9999;

// Queues one delivered byte with its echo; false when the queue is full.
bool push(ConsoleInput *console, char byte, ConsoleEcho echo) {
    // A full queue is left as it was, so the oldest keys survive and the new one is lost; push_key
    // and push_keys check the room first, so their own calls cannot fail here.
    if (console->count == CONSOLE_PENDING_MAX) return false;
    // The first free slot of the ring: with head 510 and count 3, slots 510, 511 and 0 are in use
    // and (510 + 3) % 512 gives 1.
    uint32_t at = (console->head + console->count) % CONSOLE_PENDING_MAX;
    console->pending[at] = byte;
    console->echo[at] = echo;
    ++console->count;
    return true;
}

// A key of several bytes goes in whole or not at all; its echo belongs to its
// last byte, which is when the editor acts on it.
ConsoleEvent push_key(ConsoleInput *console, const char *bytes, uint32_t length, ConsoleEcho echo) {
    if (CONSOLE_PENDING_MAX - console->count < length) return ConsoleEvent::DROPPED;
    for (uint32_t i = 0; i < length; ++i)
        push(console, bytes[i], i + 1 == length ? echo : ConsoleEcho::NONE);
    return ConsoleEvent::NONE;
}

// The echo that a key byte gets when it comes alone.
ConsoleEcho echo_of(char byte) {
    if (byte >= ' ' && byte <= '~') return ConsoleEcho::SELF;
    if (byte == KEY_LINE_FEED) return ConsoleEcho::NEWLINE;
    if (byte == KEY_CTRL_K) return ConsoleEcho::DOWN;
    return ConsoleEcho::NONE;
}

// Keys written as the editor reads them, each with its own echo.
ConsoleEvent push_keys(ConsoleInput *console, const char *keys, uint32_t length) {
    // The room is checked for the whole run before the first push, because half of a composed run
    // such as DELETE_KEYS would edit the line wrongly. count never exceeds CONSOLE_PENDING_MAX, so
    // the subtraction cannot wrap.
    uint32_t room = CONSOLE_PENDING_MAX - console->count;
    if (room < length) return ConsoleEvent::DROPPED;
    for (uint32_t i = 0; i < length;) {
        // An ESC in keys must begin a complete three-byte arrow, since keys[i + 2] is read without
        // a look at length. feed_text keeps to this by handling a typed ESC before it gets here.
        if (keys[i] == KEY_ESCAPE) {
            ConsoleEcho echo = keys[i + 2] == 'A'   ? ConsoleEcho::UP
                               : keys[i + 2] == 'B' ? ConsoleEcho::DOWN
                               : keys[i + 2] == 'C' ? ConsoleEcho::RIGHT
                                                    : ConsoleEcho::LEFT;
            push_key(console, keys + i, 3, echo);
            i += 3;
        } else {
            push(console, keys[i], echo_of(keys[i]));
            ++i;
        }
    }
    return ConsoleEvent::NONE;
}

uint32_t length_of(const char *text) {
    uint32_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

ConsoleEvent push_arrow(ConsoleInput *console, char final_byte) {
    const char key[3] = {KEY_ESCAPE, '[', final_byte};
    return push_keys(console, key, 3);
}

ConsoleEvent cancel_line(ConsoleInput *console) {
    // Each arrow takes three bytes, so the run is 20 * 3 + 2 = 62 bytes, and push_keys queues all
    // of them or none.
    constexpr uint32_t ARROW = 3;
    constexpr uint32_t LENGTH = CONSOLE_HISTORY_DEPTH * ARROW + 2;
    char keys[LENGTH];
    for (uint32_t i = 0; i < CONSOLE_HISTORY_DEPTH; ++i) {
        keys[i * ARROW] = KEY_ESCAPE;
        keys[i * ARROW + 1] = '[';
        keys[i * ARROW + 2] = 'B';
    }
    keys[LENGTH - 2] = KEY_CTRL_E;
    keys[LENGTH - 1] = KEY_CTRL_U;
    ConsoleEvent event = push_keys(console, keys, LENGTH);
    return event == ConsoleEvent::NONE ? ConsoleEvent::LINE_CANCELLED : event;
}

// The final byte of ESC [ (with the parameter so far) or of ESC O.
ConsoleEvent finish_sequence(ConsoleInput *console, char final_byte, uint8_t argument) {
    // A missing parameter reads as 0 and counts like 1, so ESC [ A and ESC [ 1 A are both Up,
    // while ESC [ 5 A is ignored.
    bool plain = argument == 0 || argument == 1;
    switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': return plain ? push_arrow(console, final_byte) : ConsoleEvent::NONE;
    case 'H': return plain ? push_keys(console, &KEY_CTRL_A, 1) : ConsoleEvent::NONE;
    case 'F': return plain ? push_keys(console, &KEY_CTRL_E, 1) : ConsoleEvent::NONE;
    case '~':
        // VT220 keys: 1 and 7 Home, 4 and 8 End, 3 Delete.
        if (argument == 1 || argument == 7) return push_keys(console, &KEY_CTRL_A, 1);
        if (argument == 4 || argument == 8) return push_keys(console, &KEY_CTRL_E, 1);
        if (argument == 3) return push_keys(console, DELETE_KEYS, length_of(DELETE_KEYS));
        return ConsoleEvent::NONE;
    default: return ConsoleEvent::NONE; // a key the editor has no use for
    }
}

// ESC [ row ; column R, while a report is asked for.
bool take_position(ConsoleInput *console, char final_byte) {
    // Exactly one ';' and a column other than 0 are required, as 0 in position_column means that
    // no report has come. ESC [ 12 ; 80 R stores 80; clearing position_asked then makes a second
    // report count as an ordinary, unused sequence.
    if (final_byte != 'R' || !console->position_asked || console->separators != 1 ||
        console->number == 0)
        return false;
    console->position_column = console->number;
    console->position_asked = false;
    return true;
}

ConsoleEvent feed_text(ConsoleInput *console, char byte) {
    // The old flag is read before this byte replaces it, so only an LF directly after a CR is
    // swallowed: CR LF gives one line feed, CR LF LF gives two.
    bool after_cr = console->after_cr;
    console->after_cr = byte == KEY_CARRIAGE_RETURN;
    switch (byte) {
    case KEY_ESCAPE: console->parse = ConsoleInput::Parse::ESCAPE; return ConsoleEvent::NONE;
    case KEY_CTRL_D:
        // Pushed directly, because console_input_end_next knows the end by its END echo and not by
        // the byte; push_keys would give it the echo NONE.
        return push(console, KEY_CTRL_D, ConsoleEcho::END) ? ConsoleEvent::END_OF_INPUT
                                                           : ConsoleEvent::DROPPED;
    case KEY_CTRL_C:
        if (console->editing) return cancel_line(console);
        // Everything typed ahead is discarded. head may stay where it is, since an empty ring can
        // start at any slot.
        console->count = 0;
        return ConsoleEvent::INTERRUPT;
    case KEY_CARRIAGE_RETURN: return push_keys(console, &KEY_LINE_FEED, 1);
    case KEY_LINE_FEED: return after_cr ? ConsoleEvent::NONE : push_keys(console, &byte, 1);
    default: return push_keys(console, &byte, 1);
    }
}

} // namespace

// pending and echo need no initial values: only the count slots from head on are read, and push
// fills each of them first.
void console_input_init(ConsoleInput *console) {
    console->parse = ConsoleInput::Parse::TEXT;
    console->after_cr = false;
    console->editing = false;
    console->argument = 0;
    console->number = 0;
    console->separators = 0;
    console->position_asked = false;
    console->position_column = 0;
    console->head = 0;
    console->count = 0;
}

void console_input_ask_position(ConsoleInput *console) {
    console->position_asked = true;
    // Cleared so that the column of an earlier report cannot pass for the answer to this request.
    console->position_column = 0;
}

void console_input_set_editing(ConsoleInput *console, bool editing) {
    console->editing = editing;
}

ConsoleEvent console_input_feed(ConsoleInput *console, char byte) {
    using Parse = ConsoleInput::Parse;
    switch (console->parse) {
    case Parse::TEXT: return feed_text(console, byte);
    case Parse::ESCAPE:
        // Each ESC starts with fresh parameters. A second ESC stays in this state, so ESC ESC [ A
        // still gives Up.
        console->argument = 0;
        console->number = 0;
        console->separators = 0;
        if (byte == '[') {
            console->parse = Parse::CSI;
        } else if (byte == 'O') {
            console->parse = Parse::SS3;
        } else if (byte != KEY_ESCAPE) {
            // A lone ESC (or Alt with a key) means nothing; the key counts.
            console->parse = Parse::TEXT;
            return feed_text(console, byte);
        }
        return ConsoleEvent::NONE;
    case Parse::SS3: console->parse = Parse::TEXT; return finish_sequence(console, byte, 0);
    case Parse::CSI:
        if (byte >= '0' && byte <= '9') {
            // Worked out in 32 bits so that the limit is tested before narrowing: 25 followed by 4
            // gives 254 and is kept, 25 followed by 5 gives 255 and becomes the mark.
            uint32_t next = console->argument * 10u + static_cast<uint32_t>(byte - '0');
            if (console->argument == ARGUMENT_UNUSABLE || next >= ARGUMENT_UNUSABLE)
                next = ARGUMENT_UNUSABLE;
            console->argument = static_cast<uint8_t>(next);
            uint32_t number = console->number * 10u + static_cast<uint32_t>(byte - '0');
            // Capped at every digit, so the next step is at most 9999 * 10 + 9 = 99999 before the
            // cap and the stored value always fits 16 bits.
            console->number = static_cast<uint16_t>(number > NUMBER_MAX ? NUMBER_MAX : number);
            return ConsoleEvent::NONE;
        }
        // The count stops at 255 instead of wrapping, so a long run of ';' cannot come round to 1
        // and look like a position report. The ';' also passes through the range test below, which
        // marks argument unusable.
        if (byte == ';' && console->separators < ARGUMENT_UNUSABLE) {
            ++console->separators;
            console->number = 0;
        }
        if (byte >= 0x20 && byte <= 0x3f) {
            // More parameters or intermediates: a key with modifiers, unused.
            console->argument = ARGUMENT_UNUSABLE;
            return ConsoleEvent::NONE;
        }
        // The state must return to TEXT before feed_text runs below: an ESC that cuts the sequence
        // short sets ESCAPE there, and a later reset would lose it.
        console->parse = Parse::TEXT;
        if (take_position(console, byte)) return ConsoleEvent::NONE;
        if (byte >= 0x40 && byte <= 0x7e) return finish_sequence(console, byte, console->argument);
        // A control inside a sequence cuts it short and counts as typed.
        return feed_text(console, byte);
    }
    return ConsoleEvent::NONE;
}

// Returns 0 for a byte without echo, so only -1 means empty. The end of input also gives 0, with
// Ctrl-D in *byte; a caller that must tell it apart asks console_input_end_next first.
int32_t console_input_take(ConsoleInput *console, char *byte, char *echo_out) {
    if (console->count == 0) return -1;
    *byte = console->pending[console->head];
    ConsoleEcho echo = console->echo[console->head];
    console->head = (console->head + 1) % CONSOLE_PENDING_MAX;
    --console->count;
    const char *text = "";
    switch (echo) {
    case ConsoleEcho::NONE:
    case ConsoleEcho::END: break;
    case ConsoleEcho::SELF: echo_out[0] = *byte; return 1;
    case ConsoleEcho::NEWLINE: text = "\r\n"; break;
    case ConsoleEcho::UP: text = "\x1bM"; break;
    case ConsoleEcho::DOWN:
        // Written as two literals because D is a hex digit and would be read as part of the \x1b
        // escape; the M and [ of the others are not.
        text = "\x1b"
               "D";
        break;
    case ConsoleEcho::RIGHT: text = "\x1b[C"; break;
    case ConsoleEcho::LEFT: text = "\x1b[D"; break;
    }
    int32_t n = 0;
    // The terminating NUL is not copied, so the caller must use the returned length. The longest
    // text, ESC [ C, fills exactly CONSOLE_ECHO_MAX bytes.
    for (; text[n] != '\0'; ++n) echo_out[n] = text[n];
    return n;
}
