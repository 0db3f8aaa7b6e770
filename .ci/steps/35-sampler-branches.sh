#!/usr/bin/env bash
# The golden runs reach every rare branch of the Poisson sampler: a counting build
# (-DVORLANTH_COUNT_SAMPLER_BRANCHES=ON) has vorlanth report the branches it took, and its golden
# tests hold each golden run to the branches it is recorded to reach (tests/golden_test.cpp);
# the recorded draws of tests/poisson_test.cpp are checked against the branches they take.
set -euo pipefail
cd "$(dirname "$0")/../.."

.ci/install-missing cmake g++ libgtest-dev

jobs=$(nproc)
cmake -S . -B build-count -DCMAKE_BUILD_TYPE=Release -DVORLANTH_COUNT_SAMPLER_BRANCHES=ON \
  -DVORLANTH_VCF=OFF -DVORLANTH_WERROR=ON
cmake --build build-count -j"$jobs" --target vorlanth_tests vorlanth vorlanth-population
build-count/tests/vorlanth_tests --gtest_filter='Golden*:PoissonDraw.*'
