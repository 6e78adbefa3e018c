# The macOS compile check: what a compiler can tell about the macOS build on
# a machine without Apple's SDK.
#  1. Every src/macos/ Objective-C++ file is type-checked under ARC against
#     GNUstep's headers in their Apple-only mode (GNUstep's own extensions
#     hidden, a message to an untyped id refused), with tools/macos-check/
#     supplying what GNUstep lacks (Apple's signatures) and the Quartz
#     Event, Accessibility and CFRunLoop declarations, through a shim folder
#     so that the files import only what they import on a Mac; the names
#     Apple deprecates at the deployment target are poisoned. The macOS
#     tests (tests/macos/, run by the hosted workflow) are type-checked too.
#  2. The portable code (and src/macos/'s plain C++) is compiled for Apple's
#     target triple with libc++, its __APPLE__ branches included, and with
#     libc++'s availability marks on, as Apple's SDK has them.
#  2b. Every framework a src/macos/ file imports is linked by backend.cmake,
#     and the bundle's Info.plist.in has the keys a recording agent needs.
#  3. Every seam entry that the program calls (src/app as the macOS program
#     holds it, with the event-tap run loop and not the listener's; src/core;
#     the back-end itself) is defined by src/macos/: the objects of step 1
#     are compared, symbol by symbol, with what the program's own libraries
#     need; the one part of linking that can be checked here.
#  4. The check is tested: deliberately broken copies of the sources, the
#     build file and the plist, one fault each, must fail, each for its
#     own fault, and so must the seam comparison without one of the files.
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
  -DNO_GNUSTEP=1 -DGS_OPENSTEP_V=130000
  -DSAYVEL_VERSION="\"$(project_version)\"" -DSAYVEL_GROQ_KEYS_URL='"https://console.groq.com/keys"'
  -I "$CHECK/shim" -isystem "$WORK" -isystem /usr/include/GNUstep
  -I "$ROOT/src"
  -Wall -Wextra -Wno-protocol -Werror -Wundeclared-selector -Wobjc-messaging-id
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
  xargs -P "$BUILD_JOBS" -I{} sh -c 'f="$1"; shift
    o="'"$WORK"'/obj/$(echo "${f#'"$ROOT"'/}" | tr / _).o"
    clang++ "$@" -c "$f" -o "$o" || echo "$f" >>'"$mm_failed" _ {} "${MM_FLAGS[@]}"
if [[ -s "$mm_failed" ]]; then
  sed "s|^$ROOT/|FAILED: |" "$mm_failed" >&2
  status=1
fi

# The back-end's own tests (run on a Mac by the hosted workflow), type-checked.
for f in "$ROOT"/tests/macos/*.mm; do
  [[ -e "$f" ]] || continue
  if ! clang++ "${MM_FLAGS[@]}" -I "$ROOT/tests" -DSAYVEL_BINARY_DIR='"/build"' -fsyntax-only "$f"; then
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
# The upload encoder's codecs (the macOS build takes them from Homebrew).
cp -r /usr/include/FLAC /usr/include/ogg /usr/include/opus "$WORK/staged/"

# libc++'s configuration as Apple ships it: Debian's turns the
# availability marks off, which hides a standard-library call that the
# deployment target does not have (floating-point to_chars before 13.3).
libcxx=/usr/lib/llvm-14/include/c++/v1
mkdir -p "$WORK/libcxx-config"
if ! grep -q '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site"; then
  echo "$libcxx/__config_site no longer turns the availability marks off: review the staging" >&2
  exit 1
fi
grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site" \
  >"$WORK/libcxx-config/__config_site"

CXX_FLAGS=(
  -std=c++20 -stdlib=libc++ -target arm64-apple-macos13 -fsyntax-only
  -nostdinc++ -nostdlibinc
  -isystem "$WORK/libcxx-config" -isystem "$libcxx"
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
  xargs -P "$BUILD_JOBS" -I{} sh -c 'clang++ "$@" {} || echo {} >>'"$failed_list" _ "${CXX_FLAGS[@]}"
if [[ -s "$failed_list" ]]; then
  sed "s|^$ROOT/|FAILED: |" "$failed_list" >&2
  status=1
fi

# ---- the frameworks linked, the bundle's keys ----
if python3 "$CHECK/check_bundle.py" "$ROOT/src/macos" --minimum 13.0; then
  echo "every imported framework is linked; Info.plist.in has the keys it needs"
else
  status=1
fi

# ---- every seam entry the program calls is defined in src/macos/ ----
# The program's own libraries, as the native build makes them (stage 10
# has built them in a full run; on its own the stage configures the tree).
# The app library's objects are those the macOS program links, which the
# native tree lists (app-objects-macos.txt).
configure_tree "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
if ! cmake --build "$BUILD_DIR" --target sayvel_app_parts sayvel_run_loop_tap sayvel_core \
  sayvel_posix >"$WORK/libs.log" 2>&1; then
  cat "$WORK/libs.log" >&2
  exit 1
fi
mapfile -t app_objects <"$BUILD_DIR/app-objects-macos.txt"
SEAM='^sayvel::(keys|event_tap|paste|focus|cues|dialogs|browser|tray|platform)::'
# Prints the seam entries that the program needs and the given objects
# do not define.
missing_entries() {
  comm -23 \
    <(nm -C --undefined-only "${app_objects[@]}" "$BUILD_DIR/libsayvel_core.a" "$@" \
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
  # Without the event-tap back-end's file, its entries must show as missing.
  mapfile -t others < <(ls "$WORK"/obj/*.o | grep -v event_tap_quartz)
  others+=("$BUILD_DIR/libsayvel_posix.a")
  if missing_entries "${others[@]}" | grep -q 'sayvel::event_tap::create_event_tap'; then
    echo "seam comparison without event_tap_quartz.mm refused, as it must be"
  else
    echo "seam comparison without event_tap_quartz.mm did not notice" >&2
    status=1
  fi
fi

# ---- the check itself must catch faults ----
# Each broken copy has one fault (a literal replacement in a copy of the
# file); the check must refuse each of them, and for that fault: its
# message must hold the expected text.
broken_copy() {
  local name="$1" subject="$2" from="$3" to="$4" copy="$5"
  local text
  text=$(<"$subject")
  if [[ "$text" != *"$from"* ]]; then
    echo "broken copy '$name': '$from' is no longer in ${subject#$ROOT/}" >&2
    return 1
  fi
  printf '%s\n' "${text/"$from"/"$to"}" >"$copy"
}
# Runs one broken copy's check in the background (as many at once as the
# build has jobs); its lines are printed, in the order the copies were
# made, by report_mutants.
mutant_count=0
refused() {
  local out
  out="$WORK/mutant-$(printf '%02d' "$mutant_count")"
  mutant_count=$((mutant_count + 1))
  while (($(jobs -rp | wc -l) >= BUILD_JOBS)); do wait -n || true; done
  (refused_now "$@" >"$out.txt" 2>&1 || touch "$out.failed") &
}
refused_now() {
  local name="$1" expected="$2" err="$3"
  shift 3
  if "$@" 2>"$err" >/dev/null; then
    echo "broken copy '$name' passed the check"
    return 1
  elif ! grep -qF -- "$expected" "$err"; then
    # Refused, but not for its fault: the check would not have seen it.
    echo "broken copy '$name' refused for another reason:"
    cat "$err"
    return 1
  fi
  echo "broken copy '$name' refused, as it must be"
}
report_mutants() {
  wait
  local out
  for out in "$WORK"/mutant-*.txt; do
    [[ -e "$out" ]] || continue
    if [[ -e "${out%.txt}.failed" ]]; then
      cat "$out" >&2
      status=1
    else
      cat "$out"
    fi
  done
}
# An Objective-C++ file of src/macos/.
mm_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="${5:-$4}"
  local copy="$WORK/broken-$name.mm"
  broken_copy "$name" "$ROOT/src/macos/$file" "$from" "$to" "$copy" || { status=1; return; }
  refused "$name" "$expected" "$copy.err" clang++ "${MM_FLAGS[@]}" -fsyntax-only "$copy"
}
# A portable source file.
cxx_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local copy="$WORK/broken-$name.cpp"
  broken_copy "$name" "$ROOT/src/$file" "$from" "$to" "$copy" || { status=1; return; }
  refused "$name" "$expected" "$copy.err" clang++ "${CXX_FLAGS[@]}" "$copy"
}
# backend.cmake or Info.plist.in.
bundle_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local copy="$WORK/broken-$name-$file"
  broken_copy "$name" "$ROOT/src/macos/$file" "$from" "$to" "$copy" || { status=1; return; }
  local option=--plist
  [[ "$file" == backend.cmake ]] && option=--backend
  refused "$name" "$expected" "$copy.err" \
    python3 "$CHECK/check_bundle.py" "$ROOT/src/macos" --minimum 13.0 "$option" "$copy"
}
mm_mutant misspelt-selector tray_cocoa.mm 'initWithTitle:' 'initWithTitel:'
mm_mutant wrong-argument-type tray_cocoa.mm 'statusItemWithLength:NSVariableStatusItemLength' \
  'statusItemWithLength:@"wide"'
mm_mutant undeclared-selector tray_cocoa.mm '@selector(onRetry:)' '@selector(onRetyr:)' \
  'onRetyr:'
mm_mutant std-string-for-nsstring dialogs_cocoa.mm 'alert.messageText = ns(title);' \
  'alert.messageText = title;'
mm_mutant release-under-arc dialogs_cocoa.mm '[alert runModal];' '[alert runModal]; [alert release];' \
  'release'
mm_mutant missing-bridge session_cocoa.mm '(__bridge CFDictionaryRef)options' \
  '(CFDictionaryRef)options'
mm_mutant enum-as-int paste_quartz.mm 'CGEventPost(kCGAnnotatedSessionEventTap,' 'CGEventPost(1,'
mm_mutant wrong-block-signature dialogs_cocoa.mm 'completionHandler:^(BOOL granted, NSError* error)' \
  'completionHandler:^(NSError* error, BOOL granted)'
mm_mutant gnustep-only-method dialogs_cocoa.mm 'return s ? s : @"";' \
  'return s ? [s stringByTrimmingSpaces] : @"";' 'stringByTrimmingSpaces'
mm_mutant alert-window-as-id dialog/dialog_main.mm '[alert_window setInitialFirstResponder:key_field];' \
  '[[alert window] setInitialFirstResponder:key_field];' 'messaging unqualified id'
mm_mutant deprecated-state-name tray_cocoa.mm '!= NSControlStateValueOn' '!= NSOnState' 'poisoned'
mm_mutant deprecated-button-type dialog/dialog_main.mm 'setButtonType:NSButtonTypeSwitch]' \
  'setButtonType:NSSwitchButton]' 'poisoned'
cxx_mutant float-to-chars core/audio/recorder.cpp '#include <atomic>' '#include <atomic>
#include <charconv>
[[maybe_unused]] static char* planted(char* b, double v) {
  return std::to_chars(b, b + 32, v, std::chars_format::fixed, 1).ptr;
}' "'to_chars' is unavailable"
bundle_mutant framework-not-linked backend.cmake '"-framework UserNotifications"' '' \
  'imports UserNotifications'
bundle_mutant no-agent Info.plist.in '<key>LSUIElement</key>' '<key>LSUIElementRemoved</key>' \
  'LSUIElement is not set'
bundle_mutant no-microphone-description Info.plist.in '<key>NSMicrophoneUsageDescription</key>' \
  '<key>NSMicrophoneUsage</key>' 'NSMicrophoneUsageDescription is missing'
bundle_mutant wrong-minimum Info.plist.in '<string>13.0</string>' '<string>13.3</string>' \
  'LSMinimumSystemVersion'
report_mutants

exit $status
