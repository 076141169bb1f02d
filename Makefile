# Set-up and everyday commands. `make demo` and `make test` install what is missing first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CI_RUNS ?= 2000
# The targets of the CI's fuzz run: every target.
FUZZ_CI_TARGETS ?= ipynb percent light hydrogen nomarker sphinx spin md rmd header yaml cell_options chunk_options \
  format_string format_list config_toml config_yaml config_json config_pyproject paired_paths notebook_percent \
  notebook_hydrogen notebook_light notebook_md notebook_rmd
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps build demo test install asan bench fuzz fuzz-build fuzz-ci clean

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@echo "== nbweaver --to py:percent examples/analysis.ipynb -o -"
	@$(BUILD)/nbweaver --to py:percent -o - examples/analysis.ipynb

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The program, its man page and bash completion under $(PREFIX) (bin/, share/man/man1/,
# share/bash-completion/completions/).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNBWEAVER_SANITIZE=ON -DNBWEAVER_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/install-deps bench
	bash bench/run

# libFuzzer targets, built with clang and both sanitizers in their own folder; each runs for
# FUZZ_SECONDS (fuzz/run says how). `make fuzz-ci` is the short run of the CI: FUZZ_CI_RUNS inputs
# per target from a fixed seed, the same run every time, so that the CI never fails on luck.
fuzz-build:
	@bash scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNBWEAVER_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run $(FUZZ_BUILD)

fuzz-ci: fuzz-build
	FUZZ_RUNS=$(FUZZ_CI_RUNS) bash fuzz/run $(FUZZ_BUILD) $(FUZZ_CI_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
