# The two commands of the README:
#   make run   installs what is missing, builds, and starts pZorvik from build/app/
#   make test  installs what is missing, builds, and runs every test (ctest, all labels)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench deb fuzz format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-app.sh $(BUILD)/app

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# The Debian package build/zorvik-p_<version>_amd64.deb, from the programs only (packaging/build-deb.sh).
deb: configure
	cmake --build $(BUILD) -j $(JOBS) --target deb

# The fuzz targets, FUZZ_SECONDS each (default 60), in their own clang build folder; not part of `test`.
fuzz:
	./scripts/run-fuzz.sh $(BUILD)-fuzz

format:
	cmake --build $(BUILD) --target format

clean:
	rm -rf $(BUILD)
