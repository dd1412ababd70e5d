# The README's commands. Each installs what it needs first.
.PHONY: deps build run test test-quick test-asan test-fuzz bench fuzz clean

# Seconds per fuzz target: `make fuzz` runs long, the fuzz pass of `make test` short.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 20
# Leaks of Qt's and fontconfig's own caches, each with its reason.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_init_order=1 \
    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev

run: build
	@scripts/run $(ARGS)

# The whole proof, as CI runs it: the normal suite, the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzz pass.
test: test-quick test-asan test-fuzz

# The normal suite only.
test-quick: build
	ctest --preset dev

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j2
	$(SANITIZER_ENV) ctest --preset asan

bench:
	@scripts/install-deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j2
	@scripts/bench

fuzz:
	@scripts/install-deps fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

clean:
	rm -rf build build-release build-asan build-fuzz
