#!/usr/bin/env bash
# Signs one Windows program or installer in place with osslsigncode:
#   sign-windows.sh FILE
# with the PKCS#12 certificate SAYVEL_SIGN_PKCS12, its password
# SAYVEL_SIGN_PASSWORD (may be empty) and, when SAYVEL_SIGN_TIMESTAMP_URL
# is set, a timestamp from that server. scripts/package-windows runs it on
# the programs and makensis on the uninstaller and the installer
# (!uninstfinalize, !finalize). The password goes to osslsigncode in a
# file of its own, never on a command line that other users can read.
set -euo pipefail

file="$1"
[[ -n "${SAYVEL_SIGN_PKCS12:-}" && -f "$SAYVEL_SIGN_PKCS12" ]] || {
  echo "sign-windows: no certificate file at '${SAYVEL_SIGN_PKCS12:-}'" >&2
  exit 1
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
printf '%s' "${SAYVEL_SIGN_PASSWORD:-}" >"$work/password"
args=(sign -pkcs12 "$SAYVEL_SIGN_PKCS12" -readpass "$work/password" -h sha256 -n Sayvel)
if [[ -n "${SAYVEL_SIGN_TIMESTAMP_URL:-}" ]]; then
  args+=(-ts "$SAYVEL_SIGN_TIMESTAMP_URL")
fi
if ! osslsigncode "${args[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "sign-windows: could not sign $file" >&2
  exit 1
fi
cat "$work/signed" >"$file"
