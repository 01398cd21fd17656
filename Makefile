# make run   installs what is missing, builds, and runs the server in the current folder
# make test  installs what is missing, builds, and runs every test in a normal build
#            and in an AddressSanitizer + UndefinedBehaviorSanitizer build

JOBS    ?= $(shell nproc)
SUDO    := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD   := build
ASAN    := build-asan
TSAN    := build-tsan
RUNDIR  := $(CURDIR)

.PHONY: run test deps build build-asan build-tsan test-normal test-asan test-tsan clean

# Tests of the code that threads share, run once more under ThreadSanitizer.
TSAN_TESTS := config_config_test common_errqueue_test common_thread_test database_holder_test common_gzwriter_test \
              common_stream_test common_readahead_test process_mergeahead_test process_runahead_test \
              common_httpserver_test common_net_test common_dns_test server_request_test server_access_test \
              pages_css_test

deps:
	@missing=$$(grep -v '^\s*#' packages.txt | grep -v '^\s*$$' | while read p; do \
	  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'install ok installed' || echo "$$p"; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=address >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=thread >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TESTS)

run: build
	cd "$(RUNDIR)" && $(CURDIR)/$(BUILD)/qelvora -o

test-normal: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j $(JOBS) --output-on-failure

test-tsan: build-tsan
	@set -e; for t in $(TSAN_TESTS); do \
	  echo "== $$t (ThreadSanitizer)"; \
	  TSAN_OPTIONS=halt_on_error=1 $(TSAN)/tests/$$t --gtest_brief=1 --gtest_filter=-*DeathTest*; \
	done

test: test-normal test-asan test-tsan

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN)
