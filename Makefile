# Every target sets up what it needs first, so each works on a fresh Debian 12 machine.
BUILD_DIR ?= build
TSAN_DIR  ?= build-tsan
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test demo models bench tsan clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

models:
	@bash scripts/setup.sh --models
	@$(MAKE) --no-print-directory -C models all

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

tsan: setup
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && ctest --output-on-failure -L concurrency

clean:
	@rm -rf $(BUILD_DIR) $(TSAN_DIR)
