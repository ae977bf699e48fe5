# The README's two commands: `make run` and `make test`. Each installs what is
# missing, configures and builds.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
CMAKE_GEN := -G Ninja

# The fuzz targets (tests/fuzz), built with clang and libFuzzer. `make fuzz` runs each for
# FUZZ_SECONDS on a corpus of its own that grows in $(FUZZ)/corpus; `make test` builds
# them and runs each seed corpus once. An input that takes more than 2 GB or 10 s counts
# as a failure.
FUZZ_TARGETS := fuzz_bmp fuzz_jpeg fuzz_mjpeg fuzz_video fuzz_sumdata fuzz_numbers
FUZZ_SECONDS ?= 60
FUZZ_LIMITS := -rss_limit_mb=2048 -timeout=10

.PHONY: deps configure build run test test-release test-asan test-fuzz-seeds fuzz fuzz-build bench clean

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

$(FUZZ)/build.ninja: | deps
	cmake -S tests/fuzz -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

fuzz-build: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)
	rm -rf $(FUZZ)/seeds
	$(FUZZ)/make_fuzz_seeds $(FUZZ)/seeds

# Each seed once: quick, and it keeps the targets from rotting.
test-fuzz-seeds: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "fuzz seeds: $$t"; \
	  $(FUZZ)/$$t $(FUZZ_LIMITS) $(FUZZ)/seeds/$$t/* > $(FUZZ)/$$t.seeds.log 2>&1 \
	    || { tail -40 $(FUZZ)/$$t.seeds.log; exit 1; }; \
	done

fuzz: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ)/corpus/$$t $(FUZZ)/findings/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ)/$$t $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ)/findings/$$t/ $(FUZZ)/corpus/$$t $(FUZZ)/seeds/$$t; \
	done

test: test-release test-asan test-fuzz-seeds

# The kernel benchmarks; whole runs are measured with bench/run_scenarios.sh.
bench: build
	$(RELEASE)/bench/kernels_bench

clean:
	rm -rf build

# ThreadSanitizer on the threaded parts: the work pool, the MJPEG source and the video
# reader that decode ahead, the deblurring, the processing runs (which use them all) and
# every window test (label "window"); part of `make test`. FFmpeg and Qt are built
# without ThreadSanitizer, so tools/tsan.supp leaves out what happens inside them.
TSAN := build/tsan
TSAN_TESTS := ^(WorkPool|WorkPoolClaims|WorkPoolStart|MJpegSource|FolderReadAhead|RefusedThreads|FFMpegPlayerTest|VideoSourceTest|HostileVideo|ProcessorTest)\.|^Deblur|^EveryMode/FastRuns\.
TSAN_ENV := QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tools/tsan.supp"

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None -DKORVI_TSAN=ON

.PHONY: test-tsan
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target core_tests sources_tests engine_tests app_tests
	cd $(TSAN) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
	cd $(TSAN) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -L window

test: test-tsan
