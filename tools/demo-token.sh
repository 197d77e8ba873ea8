#!/usr/bin/env bash
# Creates a demo smart card as a SoftHSM2 token, the way a card would carry it:
# an EC P-256 key "SK.CH.SIG" with certificate "C.CH.SIG" (qualified signature) and an
# RSA-2048 key "SK.CH.EKEY" with certificate "C.CH.EKEY" (advanced signature), issued by
# a demo intermediate CA under a demo root CA. The qualified certificate carries the QC
# statements of an EU qualified certificate (QcCompliance, QcSSCD, QcType esign). Also writes
# the qsealp11 configuration, the PIN file (owner-only), CAs.pem with the demo chain and a
# demo trusted list (ETSI TS 119 612) naming the demo signing CA as a granted qualified CA,
# signed with a demo list key (DIR/trusted-list/demo-tl.xml and its signer signer.pem; needs
# xmlsec1, renewed a day before its NextUpdate). Idempotent.
#
# Usage: tools/demo-token.sh [--dir DIR] [--print-env] [--export-keys KEYDIR] [--holder NAME]
#                            [--crowded] [--long-chain]
#                            [--ocsp-url URL] [--root-ocsp-url URL] [--crl-url BASE]
#   DIR defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/Tarvik GmbH/demo-token.
#   --print-env prints only the export lines for QSEALP11_CONF, SOFTHSM2_CONF,
#   QUILL_DEMO_CAS, QUILL_DEMO_TRUSTED_LIST and QUILL_DEMO_TRUSTED_LIST_SIGNER on standard output.
#   --export-keys leaves copies of the two card keys as PEM files in KEYDIR, for
#   benchmarks against signers that take key files; only when the card is made anew.
#   --holder sets the card holder's name (UTF-8; default Erika Mustermann) of a new card.
#   --crowded makes a card like a well-used one: a qualified certificate over 6 KB and
#   ten further keys before the real ones, some labelled with a card key's label as prefix.
#   --long-chain issues the card certificates under four RSA-4096 CAs.
#   --ocsp-url, --root-ocsp-url and --crl-url make a card for revocation tests: the card
#   certificates name URL as their OCSP service, the intermediate names the root's, and the
#   CRL distribution points are BASE/inter.crl (card certificates) and BASE/root.crl (the
#   intermediate). Only then DIR/ca/ keeps the CA keys, `openssl ca` configurations and
#   index files (root.cnf, inter.cnf), a delegated OCSP responder of the intermediate
#   (ocsp.pem, ocsp.key) and the current CRLs as DER (DIR/ca/crl/).
set -euo pipefail

dir=""
print_env=0
export_keys=""
holder="Erika Mustermann"
crowded=0
long_chain=0
ocsp_url=""
root_ocsp_url=""
crl_url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
    --dir=*) dir="${1#--dir=}"; shift ;;
    --print-env) print_env=1; shift ;;
    --export-keys) export_keys="${2:?--export-keys needs a folder}"; shift 2 ;;
    --holder) holder="${2:?--holder needs a name}"; shift 2 ;;
    --crowded) crowded=1; shift ;;
    --long-chain) long_chain=1; shift ;;
    --ocsp-url) ocsp_url="${2:?--ocsp-url needs a URL}"; shift 2 ;;
    --root-ocsp-url) root_ocsp_url="${2:?--root-ocsp-url needs a URL}"; shift 2 ;;
    --crl-url) crl_url="${2:?--crl-url needs a URL}"; crl_url="${crl_url%/}"; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo-token: unknown argument $1" >&2; exit 2 ;;
  esac
done
pki=0
if [ -n "$ocsp_url$root_ocsp_url$crl_url" ]; then pki=1; fi
if [ "$pki" = 1 ] && [ "$long_chain" = 1 ]; then
  echo "demo-token: --long-chain does not go with --ocsp-url, --root-ocsp-url or --crl-url" >&2
  exit 2
fi
if [ -z "$dir" ]; then
  dir="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/Tarvik GmbH/demo-token"
fi

softhsm=""
for m in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so /usr/lib64/pkcs11/libsofthsm2.so /usr/local/lib/softhsm/libsofthsm2.so; do
  [ -e "$m" ] && { softhsm="$m"; break; }
done
[ -n "$softhsm" ] || { echo "demo-token: SoftHSM2 module not found (install softhsm2)" >&2; exit 1; }
for tool in softhsm2-util pkcs11-tool p11tool openssl; do
  command -v "$tool" >/dev/null || { echo "demo-token: $tool is missing" >&2; exit 1; }
done

umask 077
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
token_label="Quillmark Demo"
conf="$dir/qsealp11.conf"
hsm_conf="$dir/softhsm2.conf"
pin_file="$dir/pin"
cas="$dir/CAs.pem"
marker="$dir/.complete"
# What the revocation options asked for; a card made with other ones is made anew.
pki_wanted=""
if [ "$pki" = 1 ]; then pki_wanted="ocsp=$ocsp_url root-ocsp=$root_ocsp_url crl=$crl_url"; fi

exec 9>"$dir/.lock"
flock 9

complete() {
  [ -f "$marker" ] && [ -f "$conf" ] && [ -f "$hsm_conf" ] && [ -f "$pin_file" ] && [ -f "$cas" ] || return 1
  [ -n "$(ls -A "$dir/tokens" 2>/dev/null)" ] || return 1
  [ "$(cat "$dir/.pki" 2>/dev/null || true)" = "$pki_wanted" ] || return 1
  if [ "$pki" = 1 ]; then
    [ -f "$dir/ca/inter.cnf" ] && [ -f "$dir/ca/root.cnf" ] || return 1
  fi
  # Renew the demo card a day before one of its certificates runs out.
  for c in "$dir/certs/"*.pem; do
    openssl x509 -checkend 86400 -noout -in "$c" >/dev/null 2>&1 || return 1
  done
}

create() {
  rm -rf "$dir/tokens" "$dir/certs" "$dir/work" "$dir/ca" "$dir/.pki" "$dir/trusted-list" "$marker"
  mkdir -p "$dir/tokens" "$dir/certs" "$dir/work"
  local w="$dir/work"
  trap 'rm -rf "$w"' RETURN

  cat >"$hsm_conf" <<CONF
# SoftHSM2 configuration of the Quillmark demo card.
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
# Card readers are removable devices.
slots.removable = true
CONF
  export SOFTHSM2_CONF="$hsm_conf"

  local pin so_pin
  pin="$(od -An -N4 -tu4 /dev/urandom | tr -dc 0-9 | cut -c1-8)"
  while [ ${#pin} -lt 6 ]; do pin="${pin}0"; done
  so_pin="$(openssl rand -hex 16)"
  printf '%s\n' "$pin" >"$pin_file"
  chmod 600 "$pin_file"

  softhsm2-util --init-token --free --label "$token_label" --pin "$pin" --so-pin "$so_pin" >/dev/null

  local org="/C=DE/O=Tarvik GmbH Demo"
  cat >"$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[mid]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[inter]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[sig]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
# qcStatements (ETSI EN 319 412-5): QcCompliance, QcSSCD, QcType esign.
1.3.6.1.5.5.7.1.3 = DER:30293008060604008E4601013008060604008E4601043013060604008E4601063009060704008E46010601
[ekey]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ocsp]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
  # Where the revocation services of a test PKI answer.
  add_ext() { sed -i "/^\[$1\]\$/a $2" "$w/ext.cnf"; }
  local sect
  for sect in sig ekey; do
    if [ -n "$ocsp_url" ]; then add_ext "$sect" "authorityInfoAccess = OCSP;URI:$ocsp_url"; fi
    if [ -n "$crl_url" ]; then add_ext "$sect" "crlDistributionPoints = URI:$crl_url/inter.crl"; fi
  done
  if [ -n "$root_ocsp_url" ]; then add_ext inter "authorityInfoAccess = OCSP;URI:$root_ocsp_url"; fi
  if [ -n "$crl_url" ]; then add_ext inter "crlDistributionPoints = URI:$crl_url/root.crl"; fi
  local ca_alg=(-algorithm EC -pkeyopt ec_paramgen_curve:P-256)
  [ "$long_chain" = 1 ] && ca_alg=(-algorithm RSA -pkeyopt rsa_keygen_bits:4096)
  openssl genpkey "${ca_alg[@]}" -out "$w/root.key" 2>/dev/null
  openssl req -new -x509 -key "$w/root.key" -subj "$org/CN=Quillmark Demo Root CA" -days 3650 \
    -set_serial "0x$(openssl rand -hex 8)" -config "$w/ext.cnf" -extensions root -out "$dir/certs/root.pem" 2>/dev/null
  # The issuing CA is "inter"; a long chain has further CAs between it and the root.
  local parent=root cas_list=("$dir/certs/root.pem") middle=()
  [ "$long_chain" = 1 ] && middle=(mid1 mid2)
  for ca in "${middle[@]}" inter; do
    local ext=inter cn="Quillmark Demo Signing CA"
    [ "$ca" != inter ] && { ext=mid; cn="Quillmark Demo Policy CA ${ca#mid}"; }
    openssl genpkey "${ca_alg[@]}" -out "$w/$ca.key" 2>/dev/null
    openssl req -new -key "$w/$ca.key" -subj "$org/CN=$cn" -out "$w/$ca.csr" 2>/dev/null
    openssl x509 -req -in "$w/$ca.csr" -CA "$dir/certs/$parent.pem" -CAkey "$w/$parent.key" -days 1825 \
      -set_serial "0x$(openssl rand -hex 8)" -extfile "$w/ext.cnf" -extensions "$ext" -out "$dir/certs/$ca.pem" 2>/dev/null
    cas_list+=("$dir/certs/$ca.pem")
    parent=$ca
  done
  if [ "$crowded" = 1 ]; then
    # A certificate as large as some issuers make them.
    sed -i "/^\[sig\]\$/a nsComment = $(head -c 6200 /dev/zero | tr '\0' 'Q')" "$w/ext.cnf"
  fi

  # Keys a used card may carry besides the two it signs with.
  decoys() {
    local i
    for i in $(seq 1 10); do
      local label="SK.CH.SIG.$i"
      [ $((i % 2)) = 0 ] && label="SK.CH.EKEY.OLD$i"
      [ $((i % 5)) = 0 ] && label="SK.CH.SI"
      openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$w/decoy.key" 2>/dev/null
      softhsm2-util --import "$w/decoy.key" --token "$token_label" --label "$label" --id "$(printf 'a0%02d' "$i")" --pin "$pin" >/dev/null
    done
  }
  [ "$crowded" = 1 ] && decoys

  issue() { # name label keyalg... subject
    local name="$1" label="$2" id="$3"; shift 3
    openssl genpkey "$@" -out "$w/$name.key" 2>/dev/null
    openssl req -new -utf8 -key "$w/$name.key" -subj "$org/CN=${holder//\//\\/}/serialNumber=DEMO-4711" -out "$w/$name.csr" 2>/dev/null
    openssl x509 -req -in "$w/$name.csr" -CA "$dir/certs/inter.pem" -CAkey "$w/inter.key" -days 730 \
      -set_serial "0x$(openssl rand -hex 16)" -extfile "$w/ext.cnf" -extensions "$name" -out "$dir/certs/$name.pem" 2>/dev/null
    openssl x509 -in "$dir/certs/$name.pem" -outform DER -out "$w/$name.der"
    softhsm2-util --import "$w/$name.key" --token "$token_label" --label "$label" --id "$id" --pin "$pin" >/dev/null
    if [ "$(stat -c %s "$w/$name.der")" -lt 4096 ]; then
      pkcs11-tool --module "$softhsm" --token-label "$token_label" --login --pin "$pin" \
        --write-object "$w/$name.der" --type cert --label "C.${label#SK.}" --id "$id" >/dev/null 2>&1
    else
      # pkcs11-tool writes no objects over 5000 bytes; GnuTLS' tool has no such limit.
      GNUTLS_PIN="$pin" p11tool --provider "$softhsm" --login --write --load-certificate "$dir/certs/$name.pem" \
        --label "C.${label#SK.}" --id "$id" "pkcs11:token=${token_label// /%20}" >/dev/null 2>&1
    fi
  }
  issue sig SK.CH.SIG 01 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
  issue ekey SK.CH.EKEY 02 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
  pin=""
  if [ -n "$export_keys" ]; then
    mkdir -p "$export_keys"
    cp "$w/sig.key" "$w/ekey.key" "$export_keys/"
  fi

  cat "${cas_list[@]}" >"$cas"
  if [ "$pki" = 1 ]; then keep_ca "$w"; fi
  cat >"$conf" <<CONF
# qsealp11 configuration for the Quillmark demo card (SoftHSM2).
module = $softhsm
# Demo tokens only: real cards take the PIN from a pinentry program instead, e.g.
# pinentry = /usr/bin/pinentry-curses
pin-file = $pin_file
CONF
  if [ -n "$pki_wanted" ]; then printf '%s\n' "$pki_wanted" >"$dir/.pki"; fi
  date -u +%Y-%m-%dT%H:%M:%SZ >"$marker"
}

# The CAs of a revocation test PKI: keys, `openssl ca` state with every issued certificate
# listed, a delegated OCSP responder for the intermediate, and the first CRLs.
keep_ca() {
  local w="$1" ca="$dir/ca" name
  mkdir -p "$ca/crl"
  for name in root inter; do
    cp "$w/$name.key" "$ca/$name.key"
    : >"$ca/$name.index"
    echo "unique_subject = no" >"$ca/$name.index.attr"
    echo 01 >"$ca/$name.crlnumber"
    cat >"$ca/$name.cnf" <<CONF
[ca]
default_ca = this
[this]
database = $ca/$name.index
certificate = $dir/certs/$name.pem
private_key = $ca/$name.key
new_certs_dir = $ca
serial = $ca/$name.serial
crlnumber = $ca/$name.crlnumber
default_md = sha256
default_crl_days = 1
policy = any
[any]
commonName = supplied
CONF
  done
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$ca/ocsp.key" 2>/dev/null
  openssl req -new -key "$ca/ocsp.key" -subj "/C=DE/O=Tarvik GmbH Demo/CN=Quillmark Demo OCSP Responder" -out "$w/ocsp.csr" 2>/dev/null
  openssl x509 -req -in "$w/ocsp.csr" -CA "$dir/certs/inter.pem" -CAkey "$ca/inter.key" -days 730 \
    -set_serial "0x$(openssl rand -hex 16)" -extfile "$w/ext.cnf" -extensions ocsp -out "$ca/ocsp.pem" 2>/dev/null
  openssl ca -config "$ca/root.cnf" -valid "$dir/certs/inter.pem" >/dev/null 2>&1
  for name in sig ekey; do
    openssl ca -config "$ca/inter.cnf" -valid "$dir/certs/$name.pem" >/dev/null 2>&1
  done
  openssl ca -config "$ca/inter.cnf" -valid "$ca/ocsp.pem" >/dev/null 2>&1
  for name in root inter; do
    openssl ca -config "$ca/$name.cnf" -gencrl -out "$w/$name.crl.pem" >/dev/null 2>&1
    openssl crl -in "$w/$name.crl.pem" -outform DER -out "$ca/crl/$name.crl"
  done
}

# The demo trusted list: the signing CA as a granted qualified CA service (CA/QC) that
# issues certificates for e-signatures, signed (enveloped XML-DSig) with a demo list key.
tl_dir="$dir/trusted-list"
tl_file="$tl_dir/demo-tl.xml"
tl_signer="$tl_dir/signer.pem"
trusted_list_current() {
  [ -f "$tl_file" ] && [ -f "$tl_signer" ] || return 1
  local next
  next="$(sed -n 's|.*<NextUpdate><dateTime>\([^<]*\)</dateTime>.*|\1|p' "$tl_file")"
  [ -n "$next" ] && [ "$(date -u -d "$next" +%s)" -gt "$(( $(date -u +%s) + 86400 ))" ]
}
write_trusted_list() {
  local w
  w="$(mktemp -d)"
  mkdir -p "$tl_dir"
  if [ ! -f "$tl_dir/signer.key" ] || [ ! -f "$tl_signer" ]; then
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tl_dir/signer.key" 2>/dev/null
    openssl req -new -x509 -key "$tl_dir/signer.key" -subj "/C=DE/O=Tarvik GmbH Demo/CN=Quillmark Demo Trusted List Signer" \
      -days 3650 -set_serial "0x$(openssl rand -hex 8)" -out "$tl_signer" 2>/dev/null
  fi
  local ca_b64 since issued next
  ca_b64="$(openssl x509 -in "$dir/certs/inter.pem" -outform DER | base64 -w0)"
  since="$(date -u -d "$(openssl x509 -in "$dir/certs/inter.pem" -noout -startdate | cut -d= -f2)" +%Y-%m-%dT%H:%M:%SZ)"
  issued="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  next="$(date -u -d '+180 days' +%Y-%m-%dT%H:%M:%SZ)"
  cat >"$w/tl.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<TrustServiceStatusList xmlns="http://uri.etsi.org/02231/v2#" TSLTag="http://uri.etsi.org/19612/TSLTag" Id="TrustServiceStatusList">
<SchemeInformation>
<TSLVersionIdentifier>5</TSLVersionIdentifier>
<TSLSequenceNumber>1</TSLSequenceNumber>
<TSLType>http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric</TSLType>
<SchemeOperatorName><Name xml:lang="de">Quillmark Demo (keine Aufsichtsstelle)</Name></SchemeOperatorName>
<SchemeTerritory>DE</SchemeTerritory>
<ListIssueDateTime>$issued</ListIssueDateTime>
<NextUpdate><dateTime>$next</dateTime></NextUpdate>
</SchemeInformation>
<TrustServiceProviderList><TrustServiceProvider>
<TSPInformation><TSPName><Name xml:lang="de">Tarvik GmbH Demo</Name></TSPName></TSPInformation>
<TSPServices><TSPService><ServiceInformation>
<ServiceTypeIdentifier>http://uri.etsi.org/TrstSvc/Svctype/CA/QC</ServiceTypeIdentifier>
<ServiceName><Name xml:lang="de">Quillmark Demo Signing CA</Name></ServiceName>
<ServiceDigitalIdentity><DigitalId><X509Certificate>$ca_b64</X509Certificate></DigitalId></ServiceDigitalIdentity>
<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted</ServiceStatus>
<StatusStartingTime>$since</StatusStartingTime>
<ServiceInformationExtensions><Extension Critical="false"><AdditionalServiceInformation>
<URI xml:lang="en">http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/ForeSignatures</URI>
</AdditionalServiceInformation></Extension></ServiceInformationExtensions>
</ServiceInformation></TSPService></TSPServices>
</TrustServiceProvider></TrustServiceProviderList>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="signature"><ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/>
<ds:Reference URI=""><ds:Transforms>
<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>
<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms>
<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>
</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>
</ds:Signature>
</TrustServiceStatusList>
XML
  if xmlsec1 --sign --privkey-pem "$tl_dir/signer.key,$tl_signer" --output "$w/signed.xml" "$w/tl.xml" >/dev/null 2>&1; then
    mv "$w/signed.xml" "$tl_file"
  else
    echo "demo-token: the demo trusted list could not be signed (xmlsec1)" >&2
  fi
  rm -rf "$w"
}

if ! complete; then
  create
elif [ -n "$export_keys" ]; then
  echo "demo-token: the card in $dir exists already; its keys can no longer be exported" >&2
  exit 1
fi

if ! trusted_list_current; then
  if command -v xmlsec1 >/dev/null; then
    write_trusted_list
  else
    echo "demo-token: xmlsec1 is missing (Debian package xmlsec1); no demo trusted list" >&2
  fi
fi

if [ "$print_env" = 1 ]; then
  printf 'export QSEALP11_CONF=%q\n' "$conf"
  printf 'export SOFTHSM2_CONF=%q\n' "$hsm_conf"
  printf 'export QUILL_DEMO_CAS=%q\n' "$cas"
  if [ -f "$tl_file" ]; then
    printf 'export QUILL_DEMO_TRUSTED_LIST=%q\n' "$tl_file"
    printf 'export QUILL_DEMO_TRUSTED_LIST_SIGNER=%q\n' "$tl_signer"
  fi
else
  echo "Demo card ready in $dir" >&2
fi
