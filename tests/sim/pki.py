#!/usr/bin/env python3
"""Test PKI for the simulator and the exchange tests, made with the openssl command-line tool.

Generates into one folder: a test CA, a TLS server certificate for localhost / 127.0.0.1, two server
certificates a client must refuse (`wrongname`: the test CA's, for wrong.invalid only; `rogueserver`: for
localhost / 127.0.0.1, from a CA nobody trusts), and client /
signing identities in several states (valid, expired, not yet valid, self-signed, issued by an unrelated
CA), each as PEM certificate + PEM key (PKCS#8) + PKCS#12, plus one PKCS#12 in the legacy (RC2) format.
A manifest `pki.json` lists every identity with its files, password, serial number and validity.

Nothing here is ever committed: keys are made at test time. A second call reuses what is there when the
manifest is complete and of this layout version, so a test run pays for key generation once.

Command line:  python3 pki.py DIR [--force]   (prints the manifest as JSON)
"""

import argparse
import datetime
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile

LAYOUT_VERSION = 4
PASSWORD = "secret"
MANIFEST = "pki.json"

# Serial numbers are fixed so that a test can find a certificate by number (upper-case hexadecimal).
SERIALS = {
    "server": "5A0001",
    "doctor": "5A1001A1B2C3D4E5",
    "doctor2": "5A1002",
    "expired": "5A1003",
    "notyet": "5A1004",
    "selfsigned": "5A1005",
    "rogue": "5A1006",
    "wrongname": "5A0002",
    "rogueserver": "5A0003",
}

LEAF_EXT = """
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

SERVER_EXT = """
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

WRONG_NAME_EXT = SERVER_EXT.replace("subjectAltName = DNS:localhost,IP:127.0.0.1", "subjectAltName = DNS:wrong.invalid")

CA_CONF = """
[ ca ]
default_ca = sim_ca
[ sim_ca ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = sim_policy
unique_subject = no
preserve = yes
copy_extensions = none
email_in_dn = no
[ sim_policy ]
commonName = supplied
organizationName = optional
countryName = optional
serialNumber = optional
[ leaf ]
{leaf}
[ server ]
{server}
[ wrongname ]
{wrongname}
"""


class PkiError(RuntimeError):
    pass


def _run(args, cwd=None):
    proc = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise PkiError("%s failed (%d): %s" % (" ".join(args[:3]), proc.returncode, proc.stderr.strip()))
    return proc.stdout


def _gen_key(path):
    _run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path])
    os.chmod(path, 0o600)


def _stamp(dt):
    return dt.strftime("%Y%m%d%H%M%SZ")


def _make_ca(folder, name, cn):
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    _gen_key(key)
    _run(["openssl", "req", "-x509", "-new", "-key", key, "-out", crt, "-days", "3650", "-sha256",
          "-subj", "/O=Zorvik Test/CN=" + cn,
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return key, crt


def _issue(folder, work, ca_key, ca_crt, name, subject, serial, start, end, section="leaf"):
    """Issues a certificate with explicit validity dates (openssl ca is the only 3.0 tool that takes them)."""
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    csr = os.path.join(work, name + ".csr")
    _gen_key(key)
    _run(["openssl", "req", "-new", "-utf8", "-key", key, "-out", csr, "-subj", subject])
    with open(os.path.join(work, "serial"), "w") as f:
        f.write(serial + "\n")
    open(os.path.join(work, "index.txt"), "w").close()
    conf = os.path.join(work, "ca.cnf")
    with open(conf, "w") as f:
        f.write(CA_CONF.format(dir=work, leaf=LEAF_EXT, server=SERVER_EXT, wrongname=WRONG_NAME_EXT))
    _run(["openssl", "ca", "-batch", "-utf8", "-notext", "-config", conf, "-cert", ca_crt, "-keyfile", ca_key,
          "-preserveDN", "-in", csr, "-out", crt, "-extensions", section, "-startdate", _stamp(start), "-enddate", _stamp(end)])
    return key, crt


def _self_signed(folder, name, subject):
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    _gen_key(key)
    ext = os.path.join(folder, name + ".ext.tmp")
    with open(ext, "w") as f:
        f.write("[v3]\n" + LEAF_EXT.replace("authorityKeyIdentifier = keyid", ""))
    try:
        _run(["openssl", "req", "-x509", "-new", "-utf8", "-key", key, "-out", crt, "-days", "825", "-sha256",
              "-subj", subject, "-set_serial", "0x" + SERIALS[name], "-extensions", "v3", "-config", ext])
    finally:
        os.remove(ext)
    return key, crt


def _p12(folder, name, key, crt, chain, legacy=False, suffix=""):
    out = os.path.join(folder, name + suffix + ".p12")
    args = ["openssl", "pkcs12", "-export", "-inkey", key, "-in", crt, "-name", name,
            "-passout", "pass:" + PASSWORD, "-out", out]
    if chain:
        args += ["-certfile", chain]
    if legacy:
        args.append("-legacy")
    _run(args)
    os.chmod(out, 0o600)
    return out


def _cert_facts(crt):
    text = _run(["openssl", "x509", "-in", crt, "-noout", "-serial", "-startdate", "-enddate",
                 "-subject", "-nameopt", "utf8,sep_comma_plus,lname"])
    facts = {}
    for line in text.splitlines():
        k, _, v = line.partition("=")
        facts[k.strip()] = v.strip()
    return {"serial": facts.get("serial", "").upper(), "notBefore": facts.get("notBefore", ""),
            "notAfter": facts.get("notAfter", ""), "subject": facts.get("subject", "")}


def _generate(folder):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    day = datetime.timedelta(days=1)
    ids = {}
    with tempfile.TemporaryDirectory(dir=folder) as work:
        ca_key, ca_crt = _make_ca(folder, "ca", "Zorvik Test CA")
        rogue_ca_key, rogue_ca_crt = _make_ca(folder, "rogue-ca", "Unrelated Test CA")

        def leaf(name, subject, start, end, ca=(ca_key, ca_crt), section="leaf"):
            key, crt = _issue(folder, work, ca[0], ca[1], name, subject, SERIALS[name], start, end, section)
            entry = {"cert": crt, "key": key, "p12": _p12(folder, name, key, crt, ca[1]), "password": PASSWORD}
            entry.update(_cert_facts(crt))
            ids[name] = entry
            return entry

        leaf("server", "/O=Zorvik Test/CN=localhost", now - day, now + 825 * day, section="server")
        leaf("wrongname", "/O=Zorvik Test/CN=wrong.invalid", now - day, now + 825 * day, section="wrongname")
        leaf("rogueserver", "/O=Elsewhere/CN=localhost", now - day, now + 825 * day, ca=(rogue_ca_key, rogue_ca_crt),
             section="server")
        leaf("doctor", "/C=BG/O=Zorvik Test/CN=Д-р Иван Петров Тестов/serialNumber=PNOBG-0000000000",
             now - day, now + 1825 * day)
        ids["doctor"]["p12Legacy"] = _p12(folder, "doctor", ids["doctor"]["key"], ids["doctor"]["cert"], ca_crt,
                                          legacy=True, suffix="-legacy")
        leaf("doctor2", "/C=BG/O=Zorvik Test/CN=Maria Georgieva Test", now - day, now + 1825 * day)
        leaf("expired", "/C=BG/O=Zorvik Test/CN=Expired Doctor", now - 800 * day, now - 400 * day)
        leaf("notyet", "/C=BG/O=Zorvik Test/CN=Future Doctor", now + 400 * day, now + 800 * day)
        leaf("rogue", "/C=BG/O=Elsewhere/CN=Rogue Doctor", now - day, now + 825 * day,
             ca=(rogue_ca_key, rogue_ca_crt))

        key, crt = _self_signed(folder, "selfsigned", "/C=BG/O=Nobody/CN=Self Signed Doctor")
        entry = {"cert": crt, "key": key, "p12": _p12(folder, "selfsigned", key, crt, None), "password": PASSWORD}
        entry.update(_cert_facts(crt))
        ids["selfsigned"] = entry

    return {
        "layout": LAYOUT_VERSION,
        "folder": folder,
        "password": PASSWORD,
        "ca": {"cert": ca_crt, "key": ca_key},
        "rogueCa": {"cert": rogue_ca_crt, "key": rogue_ca_key},
        "identities": ids,
    }


def _complete(manifest):
    if manifest.get("layout") != LAYOUT_VERSION:
        return False
    paths = [manifest["ca"]["cert"], manifest["rogueCa"]["cert"]]
    for entry in manifest["identities"].values():
        paths += [entry["cert"], entry["key"], entry["p12"]] + ([entry["p12Legacy"]] if "p12Legacy" in entry else [])
    if not all(os.path.isfile(p) for p in paths):
        return False
    # Regenerate before a certificate that must be valid runs out.
    soon = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + datetime.timedelta(days=1)
    for name in ("server", "doctor", "doctor2", "wrongname", "rogueserver"):
        not_after = datetime.datetime.strptime(" ".join(manifest["identities"][name]["notAfter"].split()),
                                               "%b %d %H:%M:%S %Y GMT")
        if not_after < soon:
            return False
    return True


def ensure_pki(folder, force=False):
    """Returns the manifest of the PKI in folder, generating it when missing, incomplete or forced."""
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    manifest_path = os.path.join(folder, MANIFEST)
    # Several test processes may share one folder: one generates, the others wait and reuse.
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not force and os.path.isfile(manifest_path):
            try:
                with open(manifest_path, encoding="utf-8") as f:
                    manifest = json.load(f)
                if manifest.get("folder") == folder and _complete(manifest):
                    return manifest
            except (OSError, ValueError, KeyError):
                pass
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name != ".lock" and os.path.isfile(path):
                os.remove(path)
            elif os.path.isdir(path):
                shutil.rmtree(path)
        manifest = _generate(folder)
        tmp = manifest_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(manifest, f, ensure_ascii=False, indent=2)
        os.replace(tmp, manifest_path)
        return manifest


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generate the test PKI (idempotent).")
    parser.add_argument("folder")
    parser.add_argument("--force", action="store_true", help="regenerate even when a complete PKI is there")
    args = parser.parse_args(argv)
    try:
        manifest = ensure_pki(args.folder, args.force)
    except PkiError as e:
        print("pki: " + str(e), file=sys.stderr)
        return 1
    json.dump(manifest, sys.stdout, ensure_ascii=False, indent=2)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
