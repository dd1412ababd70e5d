# The README's commands. Each installs what it needs first.
.PHONY: deps build run test bench fuzz clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev

run: build
	@scripts/run $(ARGS)

test: build
	ctest --preset dev

bench:
	@scripts/install-deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	@scripts/bench

fuzz:
	@echo "make fuzz: no fuzz targets yet"

clean:
	rm -rf build build-release build-asan build-fuzz
