#!/usr/bin/env bash
# What verifying a signed manifest adds to a run (it must stay under 1 ms).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bench_build signature_bench
"$build/bench/signature_bench"
