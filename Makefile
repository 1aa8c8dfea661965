# The two commands a new machine needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PORT ?=

.PHONY: run test build deps bench fuzz sanitize screenshot format clean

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

bench: build
	scripts/bench.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD)
