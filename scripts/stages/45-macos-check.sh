# The macOS compile check: what a compiler can tell about the macOS build on
# a machine without Apple's SDK.
#  1. Every src/macos/ Objective-C++ file is type-checked under ARC against
#     GNUstep's headers in their Apple-only mode (GNUstep's own extensions
#     hidden, a message to an untyped id refused), with tools/macos-check/
#     supplying what GNUstep lacks (Apple's signatures) and the Quartz
#     Event, Accessibility and CFRunLoop declarations, through a shim folder
#     so that the files import only what they import on a Mac; the names
#     Apple deprecated before the deployment target are poisoned. The macOS
#     tests (tests/macos/, run by the hosted workflow) are type-checked too.
#  1b. The same files again for Apple's target with libc++ and its
#     availability marks, as Xcode compiles them: a standard-library call
#     or a declared API that the deployment target lacks is an error.
#  1c. The clang static analyzer's osx checkers over src/macos/, every
#     finding an error (a Core Foundation object created and never
#     released).
#  2. The portable code (and src/macos/'s plain C++) is compiled for Apple's
#     target triple with libc++, its __APPLE__ branches included, and with
#     libc++'s availability marks on, as Apple's SDK has them.
#  2b. Every framework a src/macos/ file imports is linked by backend.cmake,
#     the bundle's Info.plist.in has the keys a recording agent needs and
#     the build's values, and no deprecated method hides in a selector
#     that lives on.
#  2c. The hosted workflow names only files that exist (in the tree, and
#     in the bundle as backend.cmake lays it out), and the bundle
#     tools it runs (tools/macos-bundle/) do their job on a recorded
#     `otool -L` fixture with stand-ins for Apple's tools.
#  3. Every seam entry that the program calls (src/app as the macOS program
#     holds it, with the event-tap run loop and not the listener's; src/core;
#     the back-end itself) is defined by src/macos/: the objects of step 1
#     are compared, symbol by symbol, with what the program's own libraries
#     need; the one part of linking that can be checked here.
#  4. The check is tested: deliberately broken copies of the sources, the
#     build file, the plist, the workflow and the bundle tools, one fault
#     each, must fail, each for its own fault, and so must the seam
#     comparison without one of the files.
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

# The Objective-C++ once more, for Apple's target with libc++, as Xcode
# compiles it: the availability marks of libc++ and of our declarations
# (API_AVAILABLE) only bite under an Apple target. GNUstep's headers are
# built for x86_64 Linux, so the target is x86_64-apple-macos13 over glibc's
# x86_64 headers, with the GNUstep 1.9 runtime (the 2.0 ABI is refused for
# Mach-O; nothing is generated, so the runtime only decides what parses).
MAC_MM_FLAGS=(
  -std=c++20 -x objective-c++ -target x86_64-apple-macos13 -fsyntax-only
  -fobjc-runtime=gnustep-1.9 -fobjc-arc -fblocks -fexceptions -fobjc-exceptions
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -D_NATIVE_OBJC_EXCEPTIONS
  -DNO_GNUSTEP=1 -DGS_OPENSTEP_V=130000
  -DSAYVEL_VERSION="\"$(project_version)\"" -DSAYVEL_GROQ_KEYS_URL='"https://console.groq.com/keys"'
  -stdlib=libc++ -nostdinc++ -nostdlibinc
  -isystem "$WORK/libcxx-config" -isystem "$libcxx" -isystem "$CHECK/libcxx-shim"
  -I "$CHECK/shim" -isystem "$WORK" -isystem /usr/include/GNUstep
  -isystem /usr/include/x86_64-linux-gnu -isystem /usr/include
  -U__nonnull -U__nullable -D_GNU_SOURCE -D__NO_CTYPE
  -I "$ROOT/src"
  -Wall -Wextra -Wno-protocol -Werror -Wundeclared-selector -Wobjc-messaging-id
  -Wunguarded-availability
)
ANALYZE_FLAGS=(
  --analyze -Xclang -analyzer-checker=osx -Xclang -analyzer-output=text
  -Xclang -analyzer-werror -o /dev/null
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

# The Objective-C++ for Apple's target (1b), and the static analyzer (1c),
# as many at once as the build has jobs; a file that fails is named.
mac_failed="$WORK/mac-mm-failed"
: >"$mac_failed"
mac_pass() {
  clang++ "${MAC_MM_FLAGS[@]}" -I "$ROOT/tests" -DSAYVEL_BINARY_DIR='"/build"' "$1" ||
    echo "FAILED (Apple target, libc++): ${1#$ROOT/}" >>"$mac_failed"
}
analyzer_pass() {
  clang++ "${MM_FLAGS[@]}" "${ANALYZE_FLAGS[@]}" "$1" ||
    echo "FAILED (static analyzer): ${1#$ROOT/}" >>"$mac_failed"
}
in_parallel() {
  while (($(jobs -rp | wc -l) >= BUILD_JOBS)); do wait -n || true; done
  "$@" &
}
for f in "${mm_files[@]}" "$ROOT"/tests/macos/*.mm; do in_parallel mac_pass "$f"; done
for f in "${mm_files[@]}"; do in_parallel analyzer_pass "$f"; done
wait
echo "Objective-C++ for x86_64-apple-macos13 with libc++, and the static analyzer's osx checkers"
if [[ -s "$mac_failed" ]]; then
  cat "$mac_failed" >&2
  status=1
fi

# ---- the portable code for arm64-apple-macos13 with libc++ ----
# The headers of the libraries the code includes, staged so that the
# build machine's own /usr/include stays out of the check.
cp -r /usr/include/nlohmann "$WORK/staged/"
cp /usr/include/portaudio.h "$WORK/staged/"
cp -r /usr/include/x86_64-linux-gnu/curl "$WORK/staged/" 2>/dev/null || cp -r /usr/include/curl "$WORK/staged/"
# The upload encoder's codecs (the macOS build takes them from Homebrew).
cp -r /usr/include/FLAC /usr/include/ogg /usr/include/opus "$WORK/staged/"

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

# ---- the frameworks linked, the bundle's keys and values ----
BUNDLE_CHECK=(python3 "$CHECK/check_bundle.py" "$ROOT/src/macos" --minimum 13.0
  --project-version "$(project_version)")
if "${BUNDLE_CHECK[@]}"; then
  echo "every imported framework is linked; Info.plist.in has the keys and the build's values"
else
  status=1
fi

# ---- the hosted workflow and the bundle tools it runs ----
WORKFLOW="$ROOT/.github/workflows/macos.yml"
if python3 "$CHECK/check_workflow.py" "$ROOT" "$WORKFLOW"; then
  echo "the macOS workflow names only files that exist"
else
  status=1
fi
if python3 "$CHECK/test_bundle_tools.py" "$CHECK/fixtures/otool-L.txt"; then
  echo "the bundle tools copy every library on the recorded fixture and sign from the inside out"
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
# An Objective-C++ file of src/macos/, for Apple's target with libc++.
mac_mm_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local copy="$WORK/broken-$name.mm"
  broken_copy "$name" "$ROOT/src/macos/$file" "$from" "$to" "$copy" || { status=1; return; }
  refused "$name" "$expected" "$copy.err" clang++ "${MAC_MM_FLAGS[@]}" "$copy"
}
# An Objective-C++ file of src/macos/, through the static analyzer.
analyzer_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local copy="$WORK/broken-$name.mm"
  broken_copy "$name" "$ROOT/src/macos/$file" "$from" "$to" "$copy" || { status=1; return; }
  refused "$name" "$expected" "$copy.err" clang++ "${MM_FLAGS[@]}" -I "$ROOT/src/macos" \
    "${ANALYZE_FLAGS[@]}" "$copy"
}
# backend.cmake, Info.plist.in, or a source file's calls (source:<file>).
bundle_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local base="${file#source:}"
  local copy="$WORK/broken-$name-${base##*/}"
  broken_copy "$name" "$ROOT/src/macos/$base" "$from" "$to" "$copy" || { status=1; return; }
  local option=(--plist "$copy")
  [[ "$file" == backend.cmake ]] && option=(--backend "$copy")
  [[ "$file" == source:* ]] && option=(--source "${base##*/}=$copy")
  refused "$name" "$expected" "$copy.err" "${BUNDLE_CHECK[@]}" "${option[@]}"
}
# The workflow.
workflow_mutant() {
  local name="$1" from="$2" to="$3" expected="$4"
  local copy="$WORK/broken-$name.yml"
  broken_copy "$name" "$WORKFLOW" "$from" "$to" "$copy" || { status=1; return; }
  refused "$name" "$expected" "$copy.err" python3 "$CHECK/check_workflow.py" "$ROOT" "$copy"
}
# A bundle tool of tools/macos-bundle/, run on the fixture.
bundle_tool_mutant() {
  local name="$1" file="$2" from="$3" to="$4" expected="$5"
  local copy="$WORK/broken-$name.py"
  broken_copy "$name" "$ROOT/tools/macos-bundle/$file" "$from" "$to" "$copy" || { status=1; return; }
  local option=--sign
  [[ "$file" == bundle_libraries.py ]] && option=--bundle-libraries
  refused "$name" "$expected" "$copy.err" \
    python3 "$CHECK/test_bundle_tools.py" "$CHECK/fixtures/otool-L.txt" "$option" "$copy"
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
# Faults only a Mac would show before: a standard-library call or an API
# newer than the deployment target in a .mm file, a Create never released.
mac_mm_mutant float-to-chars-in-mm wizard_cocoa.mm '#include <string>' '#include <string>
#include <charconv>
[[maybe_unused]] static char* planted(char* b, double v) {
  return std::to_chars(b, b + 32, v, std::chars_format::fixed, 1).ptr;
}' "'to_chars' is unavailable"
mac_mm_mutant jthread-in-mm event_tap_quartz.mm '#include <thread>' '#include <thread>
[[maybe_unused]] static void planted() { std::jthread t([] {}); }' "no member named 'jthread'"
mac_mm_mutant api-newer-than-target dialog/dialog_main.mm '[NSApp activateIgnoringOtherApps:YES];' \
  '[NSApp activate];' "'activate' is only available on macOS 14.0 or newer"
mac_mm_mutant newer-microphone-request event_tap_quartz.mm \
  '[AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio' \
  '[AVAudioApplication requestRecordPermissionWithCompletionHandler:^(BOOL) {}];
  [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio' \
  "'AVAudioApplication' is only available on macOS 14.0 or newer"
analyzer_mutant create-never-released paste_quartz.mm \
  'cf::Ref<CGEventSourceRef> source(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));' \
  'CGEventSourceRef planted = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  cf::Ref<CGEventSourceRef> source(planted ? CGEventSourceCreate(kCGEventSourceStateHIDSystemState) : nullptr);' \
  'Potential leak of an object'
# Names deprecated before 13.0 that this code is likely to reach for.
planted_call() {  # name file anchor statement
  mm_mutant "$1" "$2" "$3" "$3
    $4" poisoned
}
planted_call deprecated-pasteboard-type tray_cocoa.mm '!= NSControlStateValueOn' \
  '; [[NSPasteboard generalPasteboard] stringForType:NSStringPboardType]'
planted_call deprecated-c-string session_cocoa.mm '@autoreleasepool {' \
  'const char* planted = [@"x" cString]; (void)planted;'
planted_call deprecated-alert-panel dialog/dialog_main.mm '[NSApp activateIgnoringOtherApps:YES];' \
  'NSRunAlertPanel(@"Sayvel", @"x", @"OK", nil, nil);'
planted_call deprecated-launch tray_cocoa.mm '!= NSControlStateValueOn' \
  '&& [[NSWorkspace sharedWorkspace] launchApplication:@"Sayvel"]'
planted_call deprecated-modifier-mask tray_cocoa.mm '!= NSControlStateValueOn' \
  '&& (NSEvent.modifierFlags & NSAlternateKeyMask)'
planted_call deprecated-accessibility-test focus_ax.mm 'if (!front) return false;' \
  'if (!AXAPIEnabled()) return false;'
planted_call deprecated-alert-style dialog/dialog_main.mm '[NSApp activateIgnoringOtherApps:YES];' \
  'NSAlertStyle planted = NSWarningAlertStyle; (void)planted;'
bundle_mutant deprecated-c-string-selector source:session_cocoa.mm '@autoreleasepool {' \
  '@autoreleasepool {
    NSString* planted = [NSString stringWithCString:"x"]; (void)planted;' \
  'stringWithCString: without encoding:'
bundle_mutant executable-not-the-program Info.plist.in '<string>sayvel</string>' \
  '<string>Sayvel</string>' 'CFBundleExecutable is'
bundle_mutant version-not-the-project Info.plist.in '<string>@PROJECT_VERSION@</string>' \
  '<string>1.0.0</string>' "the project's version"
workflow_mutant workflow-names-a-missing-file 'python3 tools/macos-bundle/bundle_libraries.py' \
  'python3 tools/macos-bundle/copy_libraries.py' 'tools/macos-bundle/copy_libraries.py, which does not exist'
workflow_mutant workflow-names-a-missing-bundle-file '"$app/Resources/config.json.example"' \
  '"$app/Resources/config.example.json"' \
  'Sayvel.app/Contents/Resources/config.example.json, which the bundle does not have'
bundle_tool_mutant change-in-the-wrong-file bundle_libraries.py \
  'install_name_tool("-change", ref, FRAMEWORKS_NAME + name, current)' \
  'install_name_tool("-change", ref, FRAMEWORKS_NAME + name, copy)' 'sayvel still loads'
bundle_tool_mutant copies-not-walked bundle_libraries.py '                queue.append(copy)' \
  '                pass' 'libFLAC.14.dylib still loads'
bundle_tool_mutant bundle-signed-first sign_bundle.py \
  '        for path in nested_code(args.app):' \
  '        codesign("--force", "--sign", identity, *options, args.app)
        for path in nested_code(args.app):' 'signed after the bundle'
report_mutants

exit $status
