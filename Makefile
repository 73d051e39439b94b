# Tavilund: `make test` sets up, builds and runs every test; `make build` builds.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
# CI's builds carry line tables only (-g1): a backtrace and a sanitizer's
# report keep every function, file and line, and the compiler does about a
# third less work than for full debug information. DEBUG_INFO=-g gives the
# full form.
DEBUG_INFO ?= $(if $(CI),-g1,-g)
# Test files compiled together in one unit (tests/CMakeLists.txt); 1: each on
# its own.
TEST_BATCH ?= 4
# Core source files compiled together in one unit (CMakeLists.txt); 1: each
# on its own.
CORE_BATCH ?= 8

.PHONY: setup ui configure build run local-bucket local-bucket-stop test asan-test tidy bench format clean

setup:
	bash scripts/setup

# The web UI is built into dist/, which the desktop shell embeds.
ui:
	@if [ -x scripts/build-ui ]; then bash scripts/build-ui; fi

# The benchmarks are built by `make build` and `make bench`; `make test` leaves
# them out (no test runs them).
BENCH ?= ON

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVILUND_WERROR=$(WERROR) \
	  -DTAVILUND_BENCH=$(BENCH) -DTAVILUND_TEST_BATCH=$(TEST_BATCH) -DTAVILUND_CORE_BATCH=$(CORE_BATCH) \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG"

build: ui configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Sets up, builds the application (with the web UI it embeds; the tests and
# the benchmarks are left to `make build`) and starts it; without a connected
# workspace, also the local test bucket (TAVILUND_LOCAL_BUCKET=0: not).
run: setup ui configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavilund
	bash scripts/run-app

# The local test bucket on this computer (scripts/local-bucket).
local-bucket: setup
	scripts/local-bucket start

local-bucket-stop:
	scripts/local-bucket stop

test: BENCH := OFF
test: setup build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The GoogleTest suites under AddressSanitizer and UndefinedBehaviorSanitizer:
# the core, its tools and the tests only (no desktop window, web UI or
# benchmarks: nothing the sanitizer suites run). Its test files are compiled
# in the same batches as `make build`'s (TEST_BATCH): compiling each on its own
# made this build a quarter slower on a two-core machine. TEST_BATCH=1 compiles
# each test file on its own, which shows one that builds only through what a
# neighbour in its batch included.
asan-test: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVILUND_SANITIZE=ON \
	  -DTAVILUND_BENCH=OFF -DTAVILUND_DESKTOP=OFF -DTAVILUND_WERROR=$(WERROR) -DTAVILUND_TEST_BATCH=$(TEST_BATCH) -DTAVILUND_CORE_BATCH=$(CORE_BATCH) \
	  "-DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO)"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The core's static check (.clang-tidy) over src/, with the build's
# compilation database and in its batches (scripts/tidy), JOBS units at a
# time; a finding fails it. A BUILD_DIR not yet configured is configured
# first, and the generated source a batch includes is built (after the
# libraries its target links, as ninja orders it).
tidy: setup
	@test -f $(BUILD_DIR)/build.ninja || $(MAKE) --no-print-directory configure
	python3 scripts/tidy --build $(BUILD_DIR) --jobs $(JOBS)

# The micro-benchmarks, then uploads and listings side by side with rclone
# (crypt remote) and curl multi on moto and Ceph RGW (bench/transfer_compare.py),
# then what commits cost (the host's memory over many commits; the requests,
# round trips and times of a checkout and a check-in, straight and through a
# 40 ms link, and of a batch commit: bench/commit_cost.py),
# then what a connect costs (requests, round trips and time, straight and
# through a 40 ms link: bench/connect_cost.py),
# then what an uncontended upload, delete and clean-up cost in requests
# (bench/late_delete_cost.py),
# then the window's memory over a long stretch of commits (bench/window_memory.py),
# then the local test bucket's start times and memory (bench/local_bucket_bench.py).
# Run by hand (slow), not here: two members racing on one bucket, bench/two_member_race.py --store swift|moto|rgw.
# EARLIER=DIR adds the tavilund-headless of another build (an earlier version)
# beside the new one: make bench EARLIER=../base/build
bench: setup build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/transfer_compare.py"
	python3 bench/transfer_compare.py --build $(BUILD_DIR) $(if $(EARLIER),--earlier $(EARLIER))
	@echo "== bench/commit_cost.py"
	python3 bench/commit_cost.py --build $(BUILD_DIR) $(if $(EARLIER),--earlier $(EARLIER))
	@echo "== bench/connect_cost.py"
	python3 bench/connect_cost.py --build $(BUILD_DIR) $(if $(EARLIER),--earlier $(EARLIER))
	@echo "== bench/late_delete_cost.py"
	python3 bench/late_delete_cost.py --build $(BUILD_DIR) $(if $(EARLIER),--earlier $(EARLIER))
	@echo "== bench/window_memory.py"
	xvfb-run -a dbus-run-session -- python3 bench/window_memory.py --app $(BUILD_DIR)/tavilund-automation
	@echo "== bench/local_bucket_bench.py"
	python3 bench/local_bucket_bench.py

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
