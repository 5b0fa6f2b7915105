// more [FILE...]: the files (descriptor 0 when none is named, or for "-") a
// screen at a time when descriptor 1 is the console: PAGE_ROWS rows, then a
// "--More--" prompt on the screen's last row, answered from the console:
// space shows the next screen, Enter the next row, q (or the end of input)
// quits. Lines wider than the screen count as the rows they wrap onto. When
// descriptor 1 is not the console the files are copied unpaged.
#include "programs/bin/output.h"

#include <cstring>

namespace {

constexpr uint32_t SCREEN_ROWS = 24;
constexpr uint32_t SCREEN_COLUMNS = 80;
constexpr uint32_t PAGE_ROWS = SCREEN_ROWS - 1; // the last row holds the prompt
constexpr char PROMPT[] = "--More--";

struct Pager {
    bool paging;
    int32_t keys;       // the console descriptor the answers come from
    uint32_t rows_left; // rows to show before the next prompt
    uint32_t column;    // of the row being shown
    bool quit;
    Output out;
};

bool is_console(int32_t fd) {
    rt::FileStat stat{};
    return rt::fstat(fd, &stat) >= 0 && stat.kind == rt::FILE_KIND_CONSOLE;
}

// Shows the prompt and waits for an answer. The console echoes some keys
// (a space or a q where typed, Enter as a new row): the prompt's row is
// cleared after, and the next row shows where the prompt stood.
void ask(Pager *pager) {
    output_text(&pager->out, PROMPT);
    output_flush(&pager->out);
    for (;;) {
        char key = 0;
        int32_t n = rt::read(pager->keys, &key, 1);
        if (n <= 0 || key == 'q' || key == 'Q') {
            write_out("\r\x1b[K", 4);
            pager->quit = true;
            return;
        }
        if (key == ' ') {
            write_out("\r\x1b[K", 4);
            pager->rows_left = PAGE_ROWS;
            return;
        }
        if (key == '\n' || key == '\r') {
            write_out("\x1b[A\r\x1b[K", 7);
            pager->rows_left = 1;
            return;
        }
    }
}

// One byte of the text; rows are counted as the console wraps them.
void show(Pager *pager, char c) {
    if (!pager->paging) {
        output_char(&pager->out, c);
        return;
    }
    if (pager->rows_left == 0) {
        ask(pager);
        if (pager->quit) return;
    }
    if (c != '\n' && pager->column == SCREEN_COLUMNS) {
        // The row is full: this byte starts the next one.
        pager->column = 0;
        if (--pager->rows_left == 0) {
            output_text(&pager->out, "\r\n");
            ask(pager);
            if (pager->quit) return;
        }
    }
    output_char(&pager->out, c);
    if (c == '\n') {
        pager->column = 0;
        --pager->rows_left;
    } else if (c == '\t') {
        pager->column = (pager->column / 8 + 1) * 8;
        if (pager->column > SCREEN_COLUMNS) pager->column = SCREEN_COLUMNS;
    } else {
        ++pager->column;
    }
}

int32_t page(Pager *pager, const char *path) {
    int32_t fd = open_input(path);
    if (fd < 0) {
        output_flush(&pager->out);
        report("more", path, fd);
        return EXIT_FAILED;
    }
    char chunk[512];
    int32_t n = 0;
    while (!pager->quit && (n = rt::read(fd, chunk, sizeof chunk)) > 0) {
        for (int32_t i = 0; i < n && !pager->quit; ++i) show(pager, chunk[i]);
    }
    close_input(fd);
    if (n < 0) {
        output_flush(&pager->out);
        report("more", path == nullptr ? "-" : path, n);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

Pager pager;

} // namespace

int main(int argc, char **argv) {
    pager.paging = is_console(1);
    pager.keys = is_console(0) ? 0 : 1;
    pager.rows_left = PAGE_ROWS;
    int32_t status = EXIT_OK;
    int files = argc - 1;
    for (int i = 1; i < argc || (files == 0 && i == 1); ++i) {
        if (pager.quit) break;
        const char *path = files == 0 ? nullptr : argv[i];
        if (files > 1) {
            // The name between rows of colons, as more has it.
            const char *header[] = {"::::::::::::::\n", path, "\n", "::::::::::::::\n"};
            for (const char *line : header) {
                for (const char *c = line; *c != '\0' && !pager.quit; ++c) show(&pager, *c);
            }
        }
        if (page(&pager, path) != EXIT_OK) status = EXIT_FAILED;
    }
    if (!output_flush(&pager.out)) status = EXIT_FAILED;
    return status;
}
