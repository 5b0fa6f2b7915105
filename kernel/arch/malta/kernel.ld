/* The kernel image: linked at 0x80010000 in KSEG0, below the kernel stack
   whose top is 0x80400000. The exception vectors are copied to 0x80000000
   at boot. */
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0x80010000;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : {
        __bss_start = .;
        *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __kernel_end = .;
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.note*)
        *(.eh_frame*) *(.gnu.attributes) *(.mdebug*)
    }
    ASSERT(__kernel_end <= 0x803f0000, "the kernel image runs into its stack")
    /* Each vector is copied into its slot: refill at 0x000, general at 0x180,
       and the slots are 0x80 bytes (0x200 is the interrupt vector's). */
    ASSERT(tlb_refill_vector_end - tlb_refill_vector <= 0x80, "the TLB refill vector outgrows its slot")
    ASSERT(general_vector_end - general_vector <= 0x80, "the general exception vector outgrows its slot")
}
