# `make run`: install what is missing, build, start Tev.
# `make package`: the update package (tar.gz) and the .deb; `make install-user`: install for this user.
# `make test`: install what is missing, build, run every test (C++ and pages) inside scripts/test-env.
.PHONY: all deps web build build-release build-asan build-services run test test-cpp test-asan \
	test-web test-capture clean \
	package install-user

JOBS ?= $(shell nproc)

all: build

deps:
	scripts/timed deps scripts/install-deps

# The CMake build makes the pages itself when their sources changed; this is for the pages alone.
web: deps
	@if [ -f web/package.json ]; then cd web && npm run build; fi

build: deps
	cmake --preset dev
	scripts/timed build-dev cmake --build --preset dev -j $(JOBS)

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The updater's tar.gz and the .deb, in build/release/packages.
package: build-release
	cmake --build --preset release --target package

# A per-user installation that updates itself (~/.local/lib/tev); no root needed.
install-user: build-release
	scripts/install-user build/release

# The unit tests run in the sanitizer tree only, so it builds only those (and what they link), and
# the development tree builds for `make test` only the application and the tests that need the
# services or the display.
build-services: deps
	cmake --preset dev
	scripts/timed build-dev cmake --build --preset dev -j $(JOBS) --target tev tests-integration tests-gui

build-asan: deps
	cmake --preset asan
	scripts/timed build-asan cmake --build --preset asan -j $(JOBS) --target tests-unit

run: build
	./build/dev/tev

# The capture's integration tests run a second time on PipeWire's PulseAudio server, which most
# desktops run. After the others, not beside them: their clocks are judged within tens of
# milliseconds, and on a two-core machine the gui tests beside them take the processors they wait on.
test: build-services build-asan
	scripts/test-env $(MAKE) --no-print-directory test-cpp test-asan test-web
	TEV_TEST_SOUND_SERVER=pipewire scripts/test-env $(MAKE) --no-print-directory test-capture

test-cpp:
	scripts/timed test-dev ctest --preset dev -j 4 --label-exclude unit

# The capture's integration tests: the sound system, the engine against the server and the system
# track's graph, then the server's restarts and stops, last, so that a server they leave hurt
# cannot fail the others. One at a time: they wait on the server far more than they compute, and
# PipeWire's one graph carries them all.
CAPTURE_TESTS = ^(pulse|pulse_devices|engine|engine_devices|engine_outputs|engine_stalled|system_track)\.
test-capture:
	scripts/timed test-capture-$(TEV_TEST_SOUND_SERVER) ctest --preset dev -j 1 -R '$(CAPTURE_TESTS)'
	scripts/timed test-capture-server-$(TEV_TEST_SOUND_SERVER) ctest --preset dev -j 1 -R '^engine_server\.'

test-asan:
	scripts/timed test-asan ctest --preset asan -j 4

test-web:
	@if [ -f web/package.json ]; then cd web && ../scripts/timed test-web npm test; fi

clean:
	rm -rf build web/dist
