# Set-up and everyday commands. `make demo` and `make test` install what is missing first.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps build demo test install asan bench clean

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
	bash bench/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
