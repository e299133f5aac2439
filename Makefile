# The two commands of the README: `make run` and `make test`; `make fuzz`
# runs every fuzz target for FUZZ_SECONDS (a minute by default); `make bench` prints the
# benchmarks' table; `make install-desktop` makes the desktop offer the share
# extension for pictures.
PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Further options of the local server for `make run` (see devserver/main.cpp).
DEVSERVER_ARGS ?=
export DEVSERVER_ARGS

# What `make run` starts: the application, the share extension and the local server.
PROGRAMS := Pictora PictoraShareExtension devserver_app

.PHONY: run test setup configure build programs install-desktop clean fuzz bench

setup:
	bash scripts/setup

configure: setup
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

programs: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target $(PROGRAMS)

run: programs
	bash scripts/run $(BUILD_DIR)

install-desktop: programs
	bash scripts/install-desktop $(BUILD_DIR)

fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Benchmarks on the release build: one table of project against peer.
bench: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sculptmesh_bench gfx_bench photo_prepare launch_bench bare_window first_frame_probe Pictora slider_bench ui_bench video_bench face_bench
	bash scripts/bench build-release

clean:
	rm -rf build build-asan build-release build-fuzz
