# 墨栈码字 — build, run and test entry points.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps ui build run run-pg test bench fuzz clean package

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	npm run --silent build

build: ui
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh

# Two mz-service instances on a throwaway PostgreSQL cluster (ports 4415 and 4416).
run-pg: build
	@bash scripts/run-instances.sh

test: build
	@bash scripts/run-tests.sh

bench: deps
	@bash scripts/run-bench.sh

fuzz: deps
	@bash scripts/run-fuzz.sh

# Debian packages of the desktop host and mz-service into $(BUILD)/packages/.
package: build
	cmake --build $(BUILD) --target mozhan-writing-system -j$(JOBS)
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) ui/dist test-results
