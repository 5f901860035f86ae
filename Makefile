# The two commands of the README. Both install what they need first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: test demo build build-asan bootstrap clean

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DVELMORA_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

# The bootstrap installed s3rver: tests that need it fail rather than skip when it is missing.
test: build build-asan
	VELMORA_REQUIRE_S3RVER=1 ctest --test-dir build -j $(JOBS) --output-on-failure
	VELMORA_REQUIRE_S3RVER=1 ctest --test-dir build-asan -j $(JOBS) --output-on-failure
	bash scripts/run-fuzz.sh

demo: build
	bash scripts/demo.sh

clean:
	rm -rf build build-asan build-fuzz
