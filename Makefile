# The two commands a new machine needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PORT ?=

.PHONY: run test test-busy build deps bench fuzz sanitize screenshot package package-test \
	boot-test fresh-test clean

deps:
	scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Plays on PORT when one is named, else on a virtual lamp started for the purpose.
run: build
	scripts/run.sh $(BUILD)/bin "$(PORT)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The suite again with one busy loop a core beside it.
test-busy: build
	scripts/test-busy.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)/bin

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLAMP_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The pattern fuzzer for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The Debian packages lamp-player and lamp-play, in build-package/.
package:
	scripts/package.sh

# Both packages installed, removed and purged in a fresh Debian 12 root (needs root; the root is
# built once and kept in /var/cache/lamp-player-packages).
package-test: package
	tests/packages/run.sh

# The lamp-play package in a Debian guest booted under QEMU with systemd (needs root; the guest
# is built once and kept in /var/cache/lamp-player-boot).
boot-test: package
	tests/boot/run.sh

# `make test` and `make run` as a new user meets them: in a fresh Debian 12 root, as root and as a
# user with sudo (needs root; the root is built once and kept in /var/cache/lamp-player-fresh).
fresh-test:
	tests/fresh/run.sh

screenshot: build
	scripts/screenshot.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-package build-package-test build-boot build-fresh
