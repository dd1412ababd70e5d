# The README's commands. Each installs what it needs first.
.PHONY: deps build run test test-quick test-display test-asan test-tsan test-fuzz bench fuzz clean install package test-package

# Seconds per fuzz target: `make fuzz` runs long, the fuzz pass of `make test` short.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 20
# Leaks of Qt's and fontconfig's own caches, each with its reason.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_init_order=1 \
    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The tests whose code runs on more than one thread (the query window's
# exchange worker, the exchange's abort, the locks), and what they start.
TSAN_TESTS = app/windows/tst_QueryCycle app/tst_QueryMode app/windows/tst_TForm1 app/tst_main \
    $(patsubst tests/%.cpp,%,$(wildcard tests/net/tst_*.cpp)) \
    toolkit/tst_TClientSocket toolkit/tst_TNamedMutex
TSAN_TARGETS = $(subst /,_,$(TSAN_TESTS)) repair-history repair-history-host
empty :=
space := $(empty) $(empty)

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev

run: build
	@scripts/run $(ARGS)

# The whole proof, as CI runs it: the normal suite, the real-display tests, the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests built with ThreadSanitizer, a short fuzz pass, and the install
# and package pass.
test: test-quick test-display test-asan test-tsan test-fuzz test-package

# The normal suite only.
test-quick: build
	@scripts/install-deps test
	ctest --preset dev

# The tests on a real X server with a window manager (tests/display): each
# starts its own Xvfb and openbox; the dev build is what they drive.
test-display: build
	@scripts/install-deps display
	ctest --preset display

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j2
	$(SANITIZER_ENV) ctest --preset asan

# The threaded tests built with ThreadSanitizer (the tsan preset, in
# build-tsan/); any report fails its test. tests/tsan-suppressions.txt holds
# Qt's own internals only, each with its reason.
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j2 --target $(TSAN_TARGETS)
	ctest --preset tsan -R '^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$'

bench:
	@scripts/install-deps bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j2
	@scripts/bench

fuzz:
	@scripts/install-deps fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# Installs the programs, desktop entry, icon, metainfo, man pages and the
# component library, built by the package preset (optimised, hardened).
PREFIX ?= /usr/local
install: deps
	cmake --preset package -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build --preset package -j2
	DESTDIR=$(DESTDIR) cmake --install build-package

# The Debian packages repair-history and repair-history-dev, in build-package/.
package:
	@scripts/install-deps package
	cmake --preset package >/dev/null
	cmake --build --preset package -j2
	rm -f build-package/*.deb
	cpack --preset package

# make install and make package checked: files, validators, man pages, lintian,
# the installed programs, and examples/consumer built against both.
test-package:
	@scripts/install-deps package
	scripts/package-check

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-package
