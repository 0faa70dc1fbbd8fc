# Every target sets up what it needs first, so each works on a fresh Debian 12 machine.
BUILD_DIR ?= build
TSAN_DIR  ?= build-tsan
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := json_line llm_reply tokenizer_json tokenizer_encode scanner_views disk_cache recall_audit
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test demo models bench tsan asan fuzz clean

all: build

# an ONNX Runtime given with CMAKE_FLAGS=-DORVANE_ONNXRUNTIME_ROOT=DIR needs no NuGet restore
ORT_ROOT_FLAG := $(patsubst -DORVANE_ONNXRUNTIME_ROOT=%,%,$(filter -DORVANE_ONNXRUNTIME_ROOT=%,$(CMAKE_FLAGS)))

setup:
	@$(if $(ORT_ROOT_FLAG),ORVANE_ONNXRUNTIME_ROOT='$(ORT_ROOT_FLAG)' )bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# a build folder configured without the tests (ORVANE_BUILD_TESTS=OFF, kept in its cache) has none
# to run: that fails instead of passing
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

models:
	@bash scripts/setup.sh --models
	@$(MAKE) --no-print-directory -C models all

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

# The sanitizer builds use clang, which builds them about three times faster than g++ here, and
# skip the benchmarks and the Python module (an uninstrumented interpreter cannot load an
# instrumented extension); their ctest runs leave out the install test, whose consumer project is
# built without the sanitizer runtime.
SANITIZE_CC := CC=clang-14 CXX=clang++-14
SANITIZE_CMAKE := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCHMARKS=OFF -DORVANE_BUILD_PYTHON=OFF
SANITIZE_CTEST := ctest --output-on-failure --no-tests=error -j $(JOBS) -LE install

# ThreadSanitizer over the whole suite.
tsan: setup
	@$(SANITIZE_CC) cmake -S . -B $(TSAN_DIR) $(SANITIZE_CMAKE) -DORVANE_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='$(CURDIR)/tests/sanitizers/tsan.supp'" \
	  $(SANITIZE_CTEST)

# AddressSanitizer and UndefinedBehaviorSanitizer (float-to-integer overflow included) over the whole suite.
asan: setup
	@$(SANITIZE_CC) cmake -S . -B $(ASAN_DIR) $(SANITIZE_CMAKE) -DORVANE_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(SANITIZE_CTEST)

# Builds the fuzz targets with clang's libFuzzer and runs each for FUZZ_SECONDS, starting from its
# seed corpus; what it learns goes to $(FUZZ_DIR)/corpus, findings to $(FUZZ_DIR)/findings.
fuzz: setup
	@$(SANITIZE_CC) cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
	  -DORVANE_BUILD_BENCHMARKS=OFF -DORVANE_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/findings/$$t && \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s" && \
	  $(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$t/ $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t >$(FUZZ_DIR)/$$t.log 2>&1; \
	  rc=$$?; grep -E "^#[0-9]+ *DONE|^Done" $(FUZZ_DIR)/$$t.log; [ $$rc = 0 ] || { tail -n 40 $(FUZZ_DIR)/$$t.log; exit $$rc; }; \
	done

clean:
	@rm -rf $(BUILD_DIR) $(TSAN_DIR) $(ASAN_DIR) $(FUZZ_DIR)
