#!/usr/bin/env bash
# Makes a code-signing certificate of a CA of its own, for the signing
# check of scripts/stages/42-windows-package.sh (no network, valid for two
# days): make-test-certificate.sh DIR writes DIR/ca.pem (the CA, for
# `osslsigncode verify -CAfile`), DIR/sign.p12 (the certificate and its
# key) and DIR/password (the PKCS#12 file's password).
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
cat >ext.cnf <<'CNF'
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Sayvel Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr \
  -subj "/CN=Sayvel developers" >/dev/null 2>&1
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out sign.pem -days 2 \
  -extfile ext.cnf -extensions leaf >/dev/null 2>&1
openssl rand -hex 12 >password
openssl pkcs12 -export -out sign.p12 -inkey sign.key -in sign.pem \
  -passout "file:password" >/dev/null 2>&1
rm -f sign.csr sign.key ca.key ext.cnf ca.srl
