#!/usr/bin/env bash
# Threaded code under ThreadSanitizer: the simulator's record loop (whole runs on one, two and
# four threads against vorlanth-plain, stops and signals part-way, the depth pieces), the bgzip
# writer's compressing threads, vorlanth-eval's readers and tally, the companions' ordered work
# queue and the record loop under the read model (the tests whose names the tsan preset's filter
# lists), in a build with -fsanitize=thread. A race report goes to the
# program's standard error, which these tests compare exactly, and makes the program's exit
# status 66: either fails the test.
set -euo pipefail
cd "$(dirname "$0")/../.."

.ci/install-missing cmake g++ libgtest-dev pkg-config libhts-dev

jobs=$(nproc)
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j"$jobs"
