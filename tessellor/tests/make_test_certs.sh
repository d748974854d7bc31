#!/usr/bin/env bash
# Certificates for the renderer's HTTPS tests, made afresh in DIR:
#   root.pem/.der   the test root, trusted only inside the test's Wine prefix
#   other.pem       a root nobody trusts
#   <kind>.pem/.key server certificates and keys, kind being
#     trusted     for localhost, by the test root, valid now
#     untrusted   for localhost, by the other root
#     wronghost   for tiles.example.org, by the test root
#     expired     for localhost, by the test root, valid only in January 2020
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
for r in root other; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $r.key -out $r.pem -days 2 \
    -subj "/CN=Tessellor test $r" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
done
openssl x509 -in root.pem -outform DER -out root.der
leaf() {  # name issuer host start end
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2>/dev/null
  mkdir -p "ca-$1"
  : >"ca-$1/index"
  echo 01 >"ca-$1/serial"
  cat >"ca-$1/conf" <<CONF
[ca]
default_ca = d
[d]
database = ca-$1/index
serial = ca-$1/serial
new_certs_dir = ca-$1
default_md = sha256
policy = p
x509_extensions = e
unique_subject = no
[p]
commonName = supplied
[e]
basicConstraints = CA:FALSE
subjectAltName = DNS:$3
extendedKeyUsage = serverAuth
keyUsage = digitalSignature,keyEncipherment
CONF
  openssl ca -batch -config "ca-$1/conf" -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$4" -enddate "$5" -notext 2>/dev/null
}
now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d '+2 day' +%Y%m%d%H%M%SZ)
leaf trusted root localhost "$now" "$later"
leaf untrusted other localhost "$now" "$later"
leaf wronghost root tiles.example.org "$now" "$later"
leaf expired root localhost 20200101000000Z 20200201000000Z
