# The README's two commands: `make run` and `make test`. Each installs what is
# missing, configures and builds.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
CMAKE_GEN := -G Ninja

.PHONY: deps configure build run test test-release test-asan bench clean

deps:
	@bash tools/install-deps

$(RELEASE)/build.ninja: | deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None

$(ASAN)/build.ninja: | deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None -DKORVI_SANITIZE=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/src/korvi

test-release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)
	cd $(RELEASE) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

# The kernel benchmarks; whole runs are measured with bench/run_scenarios.sh.
bench: build
	$(RELEASE)/bench/kernels_bench

clean:
	rm -rf build

# ThreadSanitizer on the threaded parts: the work pool, the MJPEG source that decodes
# ahead, and the processing runs (which use both); part of `make test`.
TSAN := build/tsan
TSAN_TESTS := ^(WorkPool|WorkPoolClaims|MJpegSource|ProcessorTest)\.|^EveryMode/FastRuns\.

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None -DKORVI_TSAN=ON

.PHONY: test-tsan
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target core_tests sources_tests engine_tests
	cd $(TSAN) && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

test: test-tsan
