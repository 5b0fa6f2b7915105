# Cross toolchain for the mipsel target (o32, little endian). Both platforms use
# it: `sim` links hosted, static test programs run under qemu-mipsel; `malta`
# builds freestanding images for qemu-system-mipsel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

# Debian ships the cross compiler under versioned names only.
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++-12)
set(CMAKE_ASM_COMPILER mipsel-linux-gnu-gcc-12)
# The archiver wrappers that keep link-time optimisation information.
set(CMAKE_AR mipsel-linux-gnu-gcc-ar-12 CACHE FILEPATH "")
set(CMAKE_RANLIB mipsel-linux-gnu-gcc-ranlib-12 CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Unit tests run on the real ABI through user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel)
