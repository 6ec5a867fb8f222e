# The front door: make build | check | test | demo | bench | install | package.
BUILD := build
ASAN := build-asan
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: deps build asan check unit e2e sim-test test format-check format tidy demo bench install-build install package clean fuzz-build fuzz

deps:
	@scripts/bootstrap.sh base

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

asan: deps
	@cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKDV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN)

# Every C++ file as .clang-format lays it out (`make format` rewrites them).
format-check: deps
	@git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-19 --dry-run -Werror

format: deps
	@git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-19 -i

# clang-tidy's checks (.clang-tidy) over every source of the release build,
# all of them errors; sources that passed are remembered by content, so a
# second run checks only what changed.
tidy: build
	@scripts/tidy.sh $(BUILD)

# The inner loop: the release build and its unit tests (a few minutes warm).
check: unit

unit: build
	@cd $(BUILD) && ctest -L unit --output-on-failure -j2

# The program against the simulated network.
e2e: build
	@cd $(BUILD) && ctest -L e2e --output-on-failure -j2

# The simulated network's own checks.
sim-test:
	@python3 -m unittest discover -s tools/kestrel-sim -p '*_test.py' -q

# Every test: the layout gate and clang-tidy's checks, the simulated network's
# own checks, the unit tests under the sanitizers, then unit and end-to-end tests of the release build (the window
# among them, on a virtual display), the fuzz targets over their seeds and a
# few thousand runs each, then the desktop page in headless Chromium.
test: format-check build asan
	@scripts/tidy.sh $(BUILD)
	@scripts/bootstrap.sh base window
	@$(MAKE) --no-print-directory sim-test
	@cd $(ASAN) && ctest -L unit --output-on-failure -j2
	@cd $(BUILD) && ctest --output-on-failure -j2
	@$(MAKE) --no-print-directory fuzz-build
	@fuzz/run.sh $(FUZZ) smoke
	@scripts/bootstrap.sh page
	@cd tests/page && node --test *.test.js

# The fuzz targets, a clang build of their own; `make fuzz` runs each for
# FUZZ_SECONDS (see fuzz/run.sh).
FUZZ := build-fuzz
FUZZ_SECONDS ?= 600
fuzz-build:
	@scripts/bootstrap.sh base fuzz
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 -DKDV_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" >/dev/null
	@cmake --build $(FUZZ) --target fuzz

fuzz: fuzz-build
	@fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

demo: build
	@scripts/demo.sh $(BUILD)/kestrel-duduzezo-dazu

bench:
	@scripts/bootstrap.sh base bench
	@cmake -S . -B $(BUILD)-bench $(CMAKE_FLAGS) -DKDV_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench
	@bench/run.sh $(BUILD)-bench

# The program, its window, manual page, bash completion and desktop entry,
# below PREFIX (default /usr/local), staged below DESTDIR when that is set:
# built in a folder of their own without the tests, hardened, and installed
# stripped. Only the packages the program itself needs are installed first
# (none when they are there: no root then).
INSTALL_BUILD := build-install
INSTALL_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDV_TESTS=OFF -DKDV_HARDEN=ON
install-build:
	@scripts/bootstrap.sh program
	@cmake -S . -B $(INSTALL_BUILD) $(INSTALL_FLAGS) >/dev/null
	@cmake --build $(INSTALL_BUILD)

install: install-build
	@DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)" --strip

# Two Debian packages of the same files below /usr, in $(INSTALL_BUILD)/package/:
# kestrel-dude-vazadevori (the command line) and kestrel-dude-vazadevori-window.
package: install-build
	@scripts/bootstrap.sh program package
	@cd $(INSTALL_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN) $(BUILD)-bench $(FUZZ) $(INSTALL_BUILD)
