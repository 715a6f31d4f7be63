BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Every tree built here trusts the test authority, whose private key is in the
# repository; a deployment configures with -DQUILLOMAR_AUTHORITY_KEY instead.
TEST_AUTHORITY = -DQUILLOMAR_TEST_AUTHORITY=ON

.PHONY: deps configure build test demo bench sanitize tsan clean format check-format

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_AUTHORITY) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/run-tests $(BUILD_DIR)

# Only what the demo runs: the tool (with its hardware library) and the
# reference deployment's signed meta configuration.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quillomar deploy_meta
	@scripts/demo $(BUILD_DIR)

bench: deps
	@cmake -S . -B $(BUILD_DIR)-release -G Ninja -DCMAKE_BUILD_TYPE=Release $(TEST_AUTHORITY) >/dev/null
	@cmake --build $(BUILD_DIR)-release -j $(JOBS)
	@scripts/run-benchmarks $(BUILD_DIR)-release

# Every test under AddressSanitizer and UBSan; undefined behaviour fails the test.
sanitize: deps
	@cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(TEST_AUTHORITY) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" >/dev/null
	@cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	@UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 scripts/run-tests $(BUILD_DIR)-asan

# The export container's tests, the threaded row-list writer among them, under
# ThreadSanitizer; a data race fails the run.
tsan: deps
	@cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" >/dev/null
	@cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target qm_container_tests
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(BUILD_DIR)-tsan/bin/qm_container_tests

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

check-format:
	@scripts/check-format

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-release $(BUILD_DIR)-asan $(BUILD_DIR)-tsan

# The export reader under libFuzzer with AddressSanitizer, for FUZZ_SECONDS.
# Findings land in $(FUZZ_DIR)/crash-*; copy them to
# src/container/testdata/regressions/ so the tests keep them.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS = -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined

.PHONY: fuzz
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(TEST_AUTHORITY) \
	  -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS) -fsanitize=fuzzer-no-link" >/dev/null
	@cmake --build $(FUZZ_DIR) --target qm_container -j $(JOBS)
	@clang++ -std=c++20 $(FUZZ_FLAGS) -fsanitize=fuzzer -Isrc src/container/export_reader_fuzz.cpp \
	  $(FUZZ_DIR)/src/container/libqm_container.a $(FUZZ_DIR)/src/persist/libqm_persist.a \
	  $(FUZZ_DIR)/src/platform/libqm_platform.a -lpugixml -o $(FUZZ_DIR)/export_reader_fuzz
	@mkdir -p $(FUZZ_DIR)/corpus
	@$(FUZZ_DIR)/export_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=1024 \
	  -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus src/container/testdata/fuzz-seeds \
	  src/container/testdata/regressions
