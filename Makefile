# The user-facing commands. Each one installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# What `make run` boots: the system-call test program, then the two letter
# loops (in kernel mode, so they may store to the console register).
BOOT ?= systest then kernel:alphaloop kernel:betaloop
KERNEL = $(BUILD)/kernel/arch/malta/mipsos

.PHONY: all setup configure build test run fresh-disk gdb shell bench clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake $(CMAKE_FLAGS) >/dev/null
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# FRESH=1: the disk image is made anew instead of keeping what the board wrote.
run: $(if $(FRESH),fresh-disk) build
	@tools/boot.sh $(BUILD) "$(BOOT)"

fresh-disk:
	@rm -f $(BUILD)/disk.img

gdb: build
	@tools/boot.sh --gdb $(BUILD) "$(BOOT)"

shell: build
	@tools/shell.sh $(BUILD)

bench: build
	@python3 tools/benchmark.py $(KERNEL) $(BUILD)/disk.img

clean:
	rm -rf $(BUILD) compile_commands.json
