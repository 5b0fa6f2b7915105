// What every request touches, kept together so that a request needs few pages
// and so few TLB entries: hot functions are marked [[gnu::hot]] (the compiler
// puts them in .text.hot), hot data FS_HOT_DATA. The fs program links with
// --sort-section=name, which gathers each such section from every file into
// one run.
#pragma once

#define FS_HOT_DATA [[gnu::section(".data.hot")]]
