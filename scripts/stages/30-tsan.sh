# The concurrency tests (files labelled "// ctest-labels: concurrency")
# built with ThreadSanitizer and run on their own. Only those targets are
# built, so the stage stays short on a small machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

dir="$BUILD_DIR/tsan"
# -O1 and line tables only: what the sanitizer's reports need, a fifth less
# compile time than -O2 with full debug information.
configure_tree "$dir" -DSAYVEL_SANITIZE=thread -DSAYVEL_TESTS=ON -DSAYVEL_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

targets=()
for src in "$ROOT"/tests/*/test_*.cpp; do
  grep -Eq '^// ctest-labels:.*\bconcurrency\b' "$src" || continue
  folder="$(basename "$(dirname "$src")")"
  targets+=("${folder}_$(basename "$src" .cpp)")
done
if ((${#targets[@]} == 0)); then
  echo "no concurrency tests"
  exit 0
fi
cmake --build "$dir" -j "$BUILD_JOBS" --target "${targets[@]}"

# Debian's cpp-httplib (the loopback servers of the tests) is a compiled
# library without instrumentation: its atomics are invisible to the
# sanitizer, which then reports races inside it that are not there.
cat > "$dir/tsan.supp" <<'SUPP'
called_from_lib:libcpp-httplib.so
SUPP
# halt_on_error makes a race fail its test instead of only being printed.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$dir/tsan.supp ${TSAN_OPTIONS:-}"
cd "$dir"
ctest --output-on-failure -j "$JOBS" -L concurrency --timeout 300
