# The macOS compile check: what a compiler can tell about the macOS build on
# a machine without Apple's SDK.
#  1. Every src/macos/ Objective-C++ file is type-checked under ARC against
#     GNUstep's headers, with tools/macos-check/ supplying what GNUstep lacks
#     (Apple's signatures) and the Quartz Event, Accessibility and CFRunLoop
#     declarations, through a shim folder so that the files import only what
#     they import on a Mac.
#  2. The portable code (and src/macos/'s plain C++) is compiled for Apple's
#     target triple with libc++, its __APPLE__ branches included.
#  3. The check is tested: deliberately broken copies of a .mm file must fail.
# It never links and never runs anything: see tools/macos-check/README.md.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$ROOT/scripts/lib/common.sh"

CHECK="$ROOT/tools/macos-check"
WORK="$BUILD_DIR/macos-check"
rm -rf "$WORK"
mkdir -p "$WORK/objc" "$WORK/staged"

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
  -std=c++20 -fsyntax-only -x objective-c++
  -fobjc-runtime=gnustep-2.0 -fobjc-arc -fblocks -fexceptions -fobjc-exceptions
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -D_NATIVE_OBJC_EXCEPTIONS
  -DSAYVEL_VERSION='"1.0.2"' -DSAYVEL_GROQ_KEYS_URL='"https://console.groq.com/keys"'
  -I "$CHECK/shim" -isystem "$WORK" -isystem /usr/include/GNUstep
  -I "$ROOT/src"
  -Wall -Wextra -Wno-protocol -Werror -Wundeclared-selector
)

check_mm() {
  clang++ "${MM_FLAGS[@]}" "$1"
}

status=0
mapfile -t mm_files < <(find "$ROOT/src/macos" -name '*.mm' | sort)
if ((${#mm_files[@]} == 0)); then
  echo "no Objective-C++ files in src/macos" >&2
  exit 1
fi
echo "Objective-C++ against GNUstep: ${#mm_files[@]} files"
for f in "${mm_files[@]}"; do
  if ! check_mm "$f"; then
    echo "FAILED: ${f#$ROOT/}" >&2
    status=1
  fi
done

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
  -DSAYVEL_VERSION='"1.0.2"' -DSAYVEL_SOURCE_DIR='"/src"'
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
  elif clang++ "${MM_FLAGS[@]}" "$copy" 2>"$copy.err"; then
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
