#!/usr/bin/env bash
# The threaded record loop under ThreadSanitizer: the tests that run it (whole runs on one, two
# and four threads against vorlanth-plain, stops and signals part-way, the depth pieces) in a
# build with -fsanitize=thread. A race report goes to the program's standard error, which these
# tests compare exactly, and makes the program's exit status 66: either fails the test.
set -euo pipefail
cd "$(dirname "$0")/../.."

.ci/install-missing cmake g++ libgtest-dev

jobs=$(nproc)
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j"$jobs"
