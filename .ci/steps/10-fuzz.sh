#!/usr/bin/env bash
# Fuzzing: every fuzz target for about 30 s under AddressSanitizer and UndefinedBehaviorSanitizer,
# so that a regression of a reader is caught. Needs clang and its sanitizer and libFuzzer runtime.
set -euo pipefail
cd "$(dirname "$0")/../.."
.ci/install-missing clang-14 libclang-rt-14-dev
fuzz/run "${FUZZ_SECONDS:-30}"
