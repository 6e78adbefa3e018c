# The macOS compile check: what a compiler can tell about the macOS build on
# a machine without Apple's SDK.
#  1. Every src/macos/ Objective-C++ file is type-checked under ARC against
#     GNUstep's headers, with tools/macos-check/ supplying what GNUstep lacks
#     (Apple's signatures) and the Quartz Event, Accessibility and CFRunLoop
#     declarations, through a shim folder so that the files import only what
#     they import on a Mac.
#  2. The portable code (and src/macos/'s plain C++) is compiled for Apple's
#     target triple with libc++, its __APPLE__ branches included.
#  3. Every seam entry that the program calls (src/app, src/core and the
#     back-end itself) is defined by src/macos/: the objects of step 1 are
#     compared, symbol by symbol, with what the program's own libraries
#     need; the one part of linking that can be checked here.
#  4. The check is tested: deliberately broken copies of a .mm file must
#     fail, and so must the seam comparison without one of the files.
# It never links and never runs anything: see tools/macos-check/README.md.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

CHECK="$ROOT/tools/macos-check"
WORK="$BUILD_DIR/macos-check"
rm -rf "$WORK"
mkdir -p "$WORK/objc" "$WORK/staged" "$WORK/obj"

# gcc's Objective-C runtime headers (GNUstep on Debian is built on them),
# linked into a folder of their own: the gcc version in the path varies.
# runtime.h's inline object_getClass reads a field that ARC rejects; the
# copy declares it instead.
gcc_objc=$(ls -d /usr/lib/gcc/x86_64-linux-gnu/*/include/objc | sort -V | tail -1)
for h in "$gcc_objc"/*.h; do
  ln -s "$h" "$WORK/objc/$(basename "$h")"
done
rm "$WORK/objc/runtime.h"
sed '/^static inline Class$/,/^}$/c\Class object_getClass (id object);' \
  "$gcc_objc/runtime.h" >"$WORK/objc/runtime.h"
grep -q '^Class object_getClass (id object);' "$WORK/objc/runtime.h"

MM_FLAGS=(
  -std=c++20 -x objective-c++
  -fobjc-runtime=gnustep-2.0 -fobjc-arc -fblocks -fexceptions -fobjc-exceptions
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -D_NATIVE_OBJC_EXCEPTIONS
  -DSAYVEL_VERSION="\"$(project_version)\"" -DSAYVEL_GROQ_KEYS_URL='"https://console.groq.com/keys"'
  -I "$CHECK/shim" -isystem "$WORK" -isystem /usr/include/GNUstep
  -I "$ROOT/src"
  -Wall -Wextra -Wno-protocol -Werror -Wundeclared-selector
)

status=0
mapfile -t mm_files < <(find "$ROOT/src/macos" -name '*.mm' | sort)
if ((${#mm_files[@]} == 0)); then
  echo "no Objective-C++ files in src/macos" >&2
  exit 1
fi
echo "Objective-C++ against GNUstep: ${#mm_files[@]} files"
# Compiled to objects (for step 3) in parallel; a file that fails is named.
mm_failed="$WORK/mm-failed"
: >"$mm_failed"
printf '%s\n' "${mm_files[@]}" |
  xargs -P "$JOBS" -I{} sh -c 'f="$1"; shift
    o="'"$WORK"'/obj/$(echo "${f#'"$ROOT"'/}" | tr / _).o"
    clang++ "$@" -c "$f" -o "$o" || echo "$f" >>'"$mm_failed" _ {} "${MM_FLAGS[@]}"
if [[ -s "$mm_failed" ]]; then
  sed "s|^$ROOT/|FAILED: |" "$mm_failed" >&2
  status=1
fi

# ---- the portable code for arm64-apple-macos13 with libc++ ----
# The headers of the libraries the code includes, staged so that the
# build machine's own /usr/include stays out of the check.
cp -r /usr/include/nlohmann "$WORK/staged/"
cp /usr/include/portaudio.h "$WORK/staged/"
cp -r /usr/include/x86_64-linux-gnu/curl "$WORK/staged/" 2>/dev/null || cp -r /usr/include/curl "$WORK/staged/"

CXX_FLAGS=(
  -std=c++20 -stdlib=libc++ -target arm64-apple-macos13 -fsyntax-only
  -nostdinc++ -nostdlibinc
  -isystem /usr/lib/llvm-14/include/c++/v1
  -isystem "$CHECK/libcxx-shim" -isystem "$WORK/staged"
  -isystem /usr/aarch64-linux-gnu/include
  -U__nonnull -U__nullable -D_GNU_SOURCE -D__NO_CTYPE
  -DSAYVEL_VERSION="\"$(project_version)\"" -DSAYVEL_SOURCE_DIR='"/src"'
  -DSAYVEL_DEFAULT_GROQ_BASE_URL='"https://api.groq.com"'
  -DSAYVEL_GROQ_KEYS_URL='"https://console.groq.com/keys"'
  -I "$ROOT/src"
  -Wall -Wextra -Werror
)
mapfile -t cxx_files < <(
  find "$ROOT/src/core" "$ROOT/src/posix" "$ROOT/src/io" "$ROOT/src/app" "$ROOT/src/macos" \
    -name '*.cpp' | sort
  echo "$ROOT/src/main.cpp"
)
echo "portable code for arm64-apple-macos13 with libc++: ${#cxx_files[@]} files"
failed_list="$WORK/cxx-failed"
: >"$failed_list"
printf '%s\n' "${cxx_files[@]}" |
  xargs -P "$JOBS" -I{} sh -c 'clang++ "$@" {} || echo {} >>'"$failed_list" _ "${CXX_FLAGS[@]}"
if [[ -s "$failed_list" ]]; then
  sed "s|^$ROOT/|FAILED: |" "$failed_list" >&2
  status=1
fi

# ---- every seam entry the program calls is defined in src/macos/ ----
# The program's own libraries, as the native build makes them (stage 10
# has built them in a full run; on its own the stage configures the tree).
configure_tree "$BUILD_DIR" -DSAYVEL_WERROR=ON -DSAYVEL_TESTS=ON
if ! cmake --build "$BUILD_DIR" --target sayvel_app sayvel_core sayvel_posix >"$WORK/libs.log" 2>&1; then
  cat "$WORK/libs.log" >&2
  exit 1
fi
SEAM='^sayvel::(keys|paste|focus|cues|dialogs|browser|tray|platform)::'
# Prints the seam entries that the program needs and the given objects
# do not define.
missing_entries() {
  comm -23 \
    <(nm -C --undefined-only "$BUILD_DIR/libsayvel_app.a" "$BUILD_DIR/libsayvel_core.a" "$@" \
        2>/dev/null | sed -n 's/^ *U //p' | grep -E "$SEAM" | sort -u) \
    <(nm -C --defined-only "$@" | sed -n 's/^[0-9a-f]* [TWV] //p' | sort -u)
}
if [[ ! -s "$mm_failed" ]]; then
  # src/posix/ (Restart's relaunch) serves macOS as it serves Linux.
  missing=$(missing_entries "$WORK"/obj/*.o "$BUILD_DIR/libsayvel_posix.a")
  if [[ -n "$missing" ]]; then
    echo "seam entries that src/macos/ does not define:" >&2
    echo "$missing" >&2
    status=1
  else
    echo "every seam entry the program calls is defined in src/macos/"
  fi
  # Without the key back-end's file, its entries must show as missing.
  mapfile -t others < <(ls "$WORK"/obj/*.o | grep -v keys_quartz)
  others+=("$BUILD_DIR/libsayvel_posix.a")
  if missing_entries "${others[@]}" | grep -q 'sayvel::keys::create_event_tap'; then
    echo "seam comparison without keys_quartz.mm refused, as it must be"
  else
    echo "seam comparison without keys_quartz.mm did not notice" >&2
    status=1
  fi
fi

# ---- the check itself must catch faults ----
# Each broken copy has one fault; the check must refuse each of them.
subject="$ROOT/src/macos/tray_cocoa.mm"
mutant() {
  local name="$1" from="$2" to="$3"
  local copy="$WORK/broken-$name.mm"
  sed "s/$from/$to/" "$subject" >"$copy"
  if cmp -s "$subject" "$copy"; then
    echo "broken copy '$name': the pattern no longer matches ${subject#$ROOT/}" >&2
    status=1
  elif clang++ "${MM_FLAGS[@]}" -fsyntax-only "$copy" 2>"$copy.err"; then
    echo "broken copy '$name' passed the check" >&2
    status=1
  elif ! grep -qF -- "$to" "$copy.err"; then
    # Refused, but not for its fault: the check would not have seen it.
    echo "broken copy '$name' refused for another reason:" >&2
    cat "$copy.err" >&2
    status=1
  else
    echo "broken copy '$name' refused, as it must be"
  fi
}
mutant misspelt-selector 'initWithTitle:' 'initWithTitel:'
mutant wrong-argument-type 'statusItemWithLength:NSVariableStatusItemLength' \
  'statusItemWithLength:@"wide"'

exit $status
