# Runs test programs as an ordinary user. CI and the set-up run as root,
# and root passes every permission check, so a test of file modes or of a
# folder the program makes owner-only proves nothing there. Source it.
#
# The test files that must also pass as an ordinary user carry the label
#   // ctest-labels: unprivileged
# and run_unprivileged_tests runs their programs once more as that user.
# The checkout may sit under a home folder the user cannot enter (root's is
# 0700), so the programs and the source files they read are copied into a
# scratch folder of the user's own first, and SAYVEL_TEST_SOURCE_COPY names
# the copied source files.

UNPRIVILEGED_USER="${UNPRIVILEGED_USER:-sayvel-test}"

# The ordinary user, made once (a system account without a home or a login
# shell). Nothing to make when the scripts already run as an ordinary user.
ensure_unprivileged_user() {
  [[ $(id -u) -eq 0 ]] || return 0
  id -u "$UNPRIVILEGED_USER" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --shell /usr/sbin/nologin "$UNPRIVILEGED_USER"
}

# The test programs of a build folder whose source file has the label, one
# path a line.
unprivileged_test_programs() {
  local build="$1" src folder
  for src in "$ROOT"/tests/*/test_*.cpp; do
    grep -Eq '^// ctest-labels:.*\bunprivileged\b' "$src" || continue
    folder="$(basename "$(dirname "$src")")"
    echo "$build/tests/${folder}_$(basename "$src" .cpp)"
  done
}

# run_unprivileged_tests BUILD_DIR: runs every labelled test program as the
# ordinary user, with a home and a temporary folder of its own. Fails when
# any of them fails, or when no program has the label.
run_unprivileged_tests() {
  local build="$1" scratch program status=0
  ensure_unprivileged_user || return 1
  mapfile -t programs < <(unprivileged_test_programs "$build")
  if ((${#programs[@]} == 0)); then
    echo "no test program has the unprivileged label" >&2
    return 1
  fi
  scratch="$(mktemp -d /tmp/sayvel-unprivileged.XXXXXX)"
  mkdir -p "$scratch/bin" "$scratch/source" "$scratch/home" "$scratch/tmp"
  cp "${programs[@]}" "$scratch/bin/"
  cp "$ROOT/config.json.example" "$scratch/source/"
  cp -r "$ROOT/icons" "$scratch/source/"
  local as=()
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$UNPRIVILEGED_USER:" "$scratch"
    as=(setpriv --reuid="$UNPRIVILEGED_USER" --regid="$UNPRIVILEGED_USER" --clear-groups --)
  fi
  for program in "$scratch"/bin/*; do
    echo "--- as $(id -un "$UNPRIVILEGED_USER" 2>/dev/null || id -un): $(basename "$program")"
    if ! (cd "$scratch" && "${as[@]}" env -i PATH=/usr/bin:/bin HOME="$scratch/home" \
      TMPDIR="$scratch/tmp" SAYVEL_TEST_SOURCE_COPY="$scratch/source" \
      "$program" --gtest_brief=1); then
      echo "FAILED as an ordinary user: $(basename "$program")" >&2
      status=1
    fi
  done
  rm -rf "$scratch"
  return $status
}
