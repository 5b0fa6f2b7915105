/* Layout of the user programs: code and constants in one read-execute segment
 * at 0x400000, data and bss in one read-write segment on the next page. The
 * kernel maps each PT_LOAD with the rights its flags give and zero-fills the
 * part of a segment past its file contents (the bss). */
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
        *(.text.start)
        *(.text .text.*)
    } :text
    .rodata : {
        *(.rodata .rodata.*)
    } :text
    .init_array : {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors))
        PROVIDE_HIDDEN(__init_array_end = .);
    } :text

    . = ALIGN(0x1000);
    .data : {
        . = .; /* keeps the segment even when a program has no data */
        *(.data .data.* .sdata .sdata.*)
    } :data
    .bss : {
        *(.sbss .sbss.* .bss .bss.* COMMON)
    } :data
    _end = .;

    /* Loadable notes and ABI records would add program headers of their own. */
    /DISCARD/ : {
        *(.MIPS.abiflags)
        *(.reginfo)
        *(.note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.comment)
        *(.pdr)
        *(.gnu.attributes)
    }
}
