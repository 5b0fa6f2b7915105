/* Layout of the stand-alone programs: the code alone in one read-execute
 * segment at 0x400000 with _start first, and an empty read-write segment.
 * Anything that lands in .data grows that segment, and the image checks
 * then fail: these programs own no data. */
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
    text PT_LOAD FLAGS(5); /* PF_R | PF_X */
    data PT_LOAD FLAGS(6); /* PF_R | PF_W */
}

SECTIONS
{
    . = 0x400000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
    } :text

    . = ALIGN(0x1000);
    .data : {
        . = .; /* keeps the segment even though it is empty */
        *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
    } :data

    /* Loadable notes and ABI records would add program headers of their own. */
    /DISCARD/ : {
        *(.MIPS.abiflags)
        *(.reginfo)
        *(.note.*)
        *(.eh_frame .eh_frame_hdr)
    }
}
