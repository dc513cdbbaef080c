# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
RELEASE_DIR ?= build-release
DEVNODE_DIR ?= build-devnode
WINDOWS_DIR ?= build-windows
NODE ?= devnode
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1400x1000x24"

.PHONY: run serve test setup build build-asan package format test-format test-types test-unit test-asan test-js test-browser test-window bench clean
.PHONY: build-devnode test-devnode bench-devnode build-windows test-windows

# The Windows build's tests run under wine; `make test` includes them where wine is
# installed (scripts/setup.sh installs it). Looked up when a recipe runs, so after setup.
WINE = $(firstword $(wildcard /usr/lib/wine/wine64) $(shell command -v wine64 wine 2>/dev/null))

# Beside a development node (see README); NODE=none opens the client alone.
run: build $(if $(filter none,$(NODE)),,build-devnode)
	NODE=$(NODE) scripts/run-with-devnode.sh $(BUILD_DIR)/tavix-client $(DEVNODE_DIR)/tavix-devnode

# The interface in the default browser, without the host: served on
# http://127.0.0.1:8190 by the POSIX launcher until interrupted.
serve: setup
	node ui/build.mjs --out $(BUILD_DIR)/serve
	$(BUILD_DIR)/serve/tavix-launcher.sh

test: build build-asan build-devnode package
	$(if $(WINE),$(MAKE) --no-print-directory build-windows)
	$(MAKE) --no-print-directory test-format test-types test-unit test-asan test-js test-browser test-window test-devnode $(if $(WINE),test-windows)

setup:
	@scripts/setup.sh

build: setup
	cmake -S host -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON > /dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Debian package tavix-client_<version>_<arch>.deb in $(RELEASE_DIR)/, from a
# release build with Debian's hardening flags and without the test-only targets.
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: setup
	cmake -S host -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTAVIX_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" > /dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cd $(RELEASE_DIR) && cpack -G DEB

build-asan: setup
	cmake -S host -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=ON -DTAVIX_WITH_WINDOW=OFF -DTAVIX_BUILD_TESTS=ON > /dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

# The C++ sources as .clang-format lays them out (fix with: make format).
CXX_SOURCES = $(shell find host devnode -name '*.cpp' -o -name '*.h')

test-format:
	@echo "clang-format --dry-run --Werror over host/ and devnode/ ($(words $(CXX_SOURCES)) files)"
	@clang-format --dry-run --Werror $(CXX_SOURCES)

format:
	clang-format -i $(CXX_SOURCES)

# The interface sources against the JSDoc types they carry (tsconfig.json).
test-types:
	node_modules/.bin/tsc -p tsconfig.json

build-devnode: setup
	cmake -S devnode -B $(DEVNODE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_DEVNODE_BUILD_TESTS=ON > /dev/null
	cmake --build $(DEVNODE_DIR) -j $(JOBS)

test-unit:
	ctest --test-dir $(BUILD_DIR) -L unit --output-on-failure -j $(JOBS)

test-asan:
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_DIR) -L unit --output-on-failure -j $(JOBS)

test-js:
	node --test tests/unit/*.test.mjs

# The portable core, its unit tests and tavix-client.exe for 64-bit Windows, cross-compiled
# with mingw-w64 into $(WINDOWS_DIR)/. The generated sources (IDNA tables, asset
# catalogue) come from the Linux build in $(BUILD_DIR); brotli from Debian's source package.
build-windows: setup
	scripts/debian-source.sh brotli $(WINDOWS_DIR)/deps/brotli
	cmake -S host -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON > /dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavix_catalog
	cmake -S host -B $(WINDOWS_DIR) --toolchain $(abspath host/windows/mingw-w64-x86_64.cmake) \
	  -DCMAKE_BUILD_TYPE=Release -DTAVIX_BUILD_TESTS=ON \
	  -DTAVIX_NATIVE_BUILD_DIR=$(abspath $(BUILD_DIR)) \
	  -DTAVIX_BROTLI_SOURCE_DIR=$(abspath $(WINDOWS_DIR))/deps/brotli > /dev/null
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# Under wine, headless, in a prefix of the build's own; the message-box test needs the
# X server of xvfb-run. Then the executable's resources, read from the PE file.
WINE_ENV = WINEPREFIX=$(abspath $(WINDOWS_DIR))/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
test-windows:
	@test -n "$(WINE)" || { echo "test-windows: wine is not installed (scripts/setup.sh installs it)"; exit 1; }
	$(WINE_ENV) $(XVFB) sh -c '"$$0" wineboot --init && ctest --test-dir $(WINDOWS_DIR) -L windows --output-on-failure' $(WINE)
	TAVIX_WINDOWS_BUILD_DIR=$(abspath $(WINDOWS_DIR)) node --test tests/windows/*.test.mjs

test-devnode:
	ctest --test-dir $(DEVNODE_DIR) -L devnode --output-on-failure -j $(JOBS)

test-browser:
	node --test --test-concurrency=1 tests/browser/*.test.mjs

test-window:
	TAVIX_BUILD_DIR=$(abspath $(BUILD_DIR)) TAVIX_RELEASE_DIR=$(abspath $(RELEASE_DIR)) TAVIX_DEVNODE_DIR=$(abspath $(DEVNODE_DIR)) $(XVFB) node --test --test-concurrency=1 tests/window/*.test.mjs

bench: build bench-devnode
	$(BUILD_DIR)/catalog_bench
	TAVIX_BUILD_DIR=$(abspath $(BUILD_DIR)) $(XVFB) node bench/startup.mjs
	node bench/transfer.mjs
	TAVIX_BUILD_DIR=$(abspath $(BUILD_DIR)) $(XVFB) node bench/transfer-host.mjs

bench-devnode: build-devnode
	$(DEVNODE_DIR)/chunk_put_bench
	$(DEVNODE_DIR)/hostile_clients_bench

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(RELEASE_DIR) $(DEVNODE_DIR) $(WINDOWS_DIR)
