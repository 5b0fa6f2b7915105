# The two platforms. `sim`: hosted mipsel Linux, static, run under qemu-mipsel.
# `malta`: freestanding code for the real board.

set(UNIT_FLAGS -fno-exceptions -fno-rtti)
# A Debug build (make DEBUG=1) keeps the board's code steppable in gdb.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(FREESTANDING_OPTIMIZE -Og)
else()
  set(FREESTANDING_OPTIMIZE -O2)
endif()
set(FREESTANDING_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -nostdlib -mno-abicalls -fno-pic -G0 -march=mips32 -EL ${FREESTANDING_OPTIMIZE}
    -ffunction-sections -fdata-sections)
# The kernel never uses the floating-point unit but to clear and copy pages,
# in assembly: the compiler must emit no floating-point instruction for it.
# The C library headers that the C++ headers pull in are installed for the
# hard-float ABI only; the one place they tell the two apart is a list of
# unimplemented functions, so they are shown the hard-float side.
set(KERNEL_FLAGS ${FREESTANDING_FLAGS} -msoft-float -U__mips_soft_float)

# A deliverable unit builds twice from the same sources: `name` for sim and
# `name_malta` freestanding for the board.
function(add_unit_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${UNIT_FLAGS})
  add_library(${name}_malta STATIC ${ARGN})
  target_compile_options(${name}_malta PRIVATE ${FREESTANDING_FLAGS})
endfunction()

# A unit test program: static, GoogleTest, each test case a ctest test run
# under qemu-mipsel. Its tests carry the label of their folder under tests/
# (`make test T=kernel`), and a parameterized case is named by its name
# generator alone, not followed by a dump of the parameter's bytes.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_main gmock)
  target_link_options(${name} PRIVATE -static)
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       NO_PRETTY_VALUES NO_PRETTY_TYPES PROPERTIES LABELS ${area})
endfunction()

# <program>.embedded beside a board program: the image the kernel embeds,
# without symbols and debug sections; the program itself keeps them for gdb.
function(add_embedded_copy name)
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${name}>
                             $<TARGET_FILE:${name}>.embedded VERBATIM)
endfunction()

# A user program for the board: freestanding, linked at 0x400000 with the
# malta user runtime (entry, trap routine, printing, exit). The kernel image
# embeds every program made this way, so the boot command line can name it.
# BENCH_DISK: a program that only the benchmark's own disks hold (programs
# padded to megabytes), neither embedded nor on the board's disk, which it
# would make larger and slower to boot; the target bench_programs builds them.
function(add_user_program name)
  cmake_parse_arguments(P "COMMAND;SYSTEM;BENCH_DISK" "" "SOURCES;LIBS" ${ARGN})
  set(linker_script ${PROJECT_SOURCE_DIR}/lib/runtime/malta/user.ld)
  add_executable(${name} ${P_SOURCES})
  target_compile_options(${name} PRIVATE ${FREESTANDING_FLAGS})
  # The code flags again at the link: the libraries it shares with the kernel
  # carry link-time optimisation code, which is compiled here.
  target_link_options(${name} PRIVATE ${FREESTANDING_FLAGS} -nostdlib -static
                      -Wl,--build-id=none -Wl,-z,max-page-size=0x1000 -Wl,--gc-sections
                      -T ${linker_script})
  target_link_libraries(${name} PRIVATE
    -Wl,--start-group ${P_LIBS} user_runtime_malta trapstubs_malta format_malta
    freestanding_string user_memory_malta -lgcc -Wl,--end-group)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${linker_script})
  add_embedded_copy(${name})
  if(P_BENCH_DISK)
    if(NOT TARGET bench_programs)
      add_custom_target(bench_programs)
    endif()
    add_dependencies(bench_programs ${name})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KERNEL_EMBEDDED_PROGRAMS ${name})
  # Where the disk image holds it: the user's commands in /bin, the system's
  # own programs (init, the file server) in /sbin, every program that exists
  # to test or measure the system in /test.
  if(P_COMMAND)
    set_property(GLOBAL PROPERTY DISK_DIR_${name} bin)
  elseif(P_SYSTEM)
    set_property(GLOBAL PROPERTY DISK_DIR_${name} sbin)
  else()
    set_property(GLOBAL PROPERTY DISK_DIR_${name} test)
  endif()
endfunction()
