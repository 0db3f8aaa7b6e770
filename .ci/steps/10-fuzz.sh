#!/usr/bin/env bash
# Fuzzing: every fuzz target for about 30 s under AddressSanitizer and UndefinedBehaviorSanitizer,
# so that a regression of a reader is caught. Needs clang and its sanitizer and libFuzzer runtime.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! dpkg -s clang-14 libclang-rt-14-dev >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev
fi
fuzz/run "${FUZZ_SECONDS:-30}"
