# The user-facing commands. Each one installs what it needs first, configures
# only when the build folder is new (Ninja re-runs CMake itself when a CMake
# input changes), and builds only what it is about to run.
#
#   make run [BOOT="..."]   boot the kernel on QEMU's Malta board
#   make shell              the shell's line input under qemu-mipsel
#   make gdb                boot waiting for a debugger; prints how to attach
#   make test [T=label]     build everything, run every test (or one area: abi,
#                           kernel, lib, shell, machine, style)
#   make bench              the benchmarks
#   DEBUG=1                 with any of them: an -Og build in build-debug/
#   V=1                     with any of them: show the build's command lines

ifeq ($(DEBUG),1)
BUILD ?= build-debug
BUILD_TYPE = Debug
else
BUILD ?= build
BUILD_TYPE = RelWithDebInfo
endif
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# What each command needs built. The kernel image embeds every user program;
# the disk image holds them in /bin.
RUN_TARGETS = mipsos disk_image
SHELL_TARGETS = shell
# The benchmarks also boot programs that only their own disks hold.
BENCH_TARGETS = $(RUN_TARGETS) bench_programs

# What `make run` boots: init, which keeps the shell (/bin/sh on the disk) on
# the console. BOOT="console:ide:systest then kernel:alphaloop kernel:betaloop"
# boots the system-call test program and the two letter loops instead.
BOOT ?= reset:init
KERNEL = $(BUILD)/kernel/arch/malta/mipsos

# Builds only the targets named (all of them when none is), without Ninja's
# progress lines.
NINJA = JOBS=$(JOBS) V=$(V) tools/build.sh $(BUILD)

# One test area (a ctest label), or all of them; a label without tests fails.
CTEST_LABEL = $(if $(T),-L '^$(T)$$' --no-tests=error)

.PHONY: all setup configure build test run fresh-disk gdb shell bench clean

all: build

setup:
	@tools/setup.sh

# Configuring is a file target: it runs only when the build folder has no
# build.ninja yet. `make configure` forces it (for new CMAKE_FLAGS).
$(BUILD)/build.ninja:
	@tools/setup.sh
	@tools/configure.sh $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

configure: setup
	@tools/configure.sh $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	@$(NINJA)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_LABEL)

# FRESH=1: the disk image is made anew instead of keeping what the board wrote.
run: setup $(BUILD)/build.ninja $(if $(FRESH),fresh-disk)
	@$(NINJA) $(RUN_TARGETS)
	@tools/boot.sh $(BUILD) "$(BOOT)"

fresh-disk:
	@rm -f $(BUILD)/disk.img

gdb: setup $(BUILD)/build.ninja
	@$(NINJA) $(RUN_TARGETS)
	@tools/boot.sh --gdb $(BUILD) "$(BOOT)"

shell: setup $(BUILD)/build.ninja
	@$(NINJA) $(SHELL_TARGETS)
	@tools/shell.sh $(BUILD)

bench: setup $(BUILD)/build.ninja
	@$(NINJA) $(BENCH_TARGETS)
	@python3 tools/benchmark.py $(KERNEL) $(BUILD)/disk.img

clean:
	rm -rf $(BUILD) compile_commands.json
