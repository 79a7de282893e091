#!/usr/bin/env python3
"""The maker's tool for publishing an update of Zorvik-P or of the updater itself.

  make-update.py --generate-key KEYDIR
      Makes an Ed25519 key pair: KEYDIR/maker-private.pem (mode 0600; keep it off the repository and off the update
      host) and KEYDIR/maker-public.pem. Prints the line "PublicKey=..." for the [Novaup] section of Novaup.ini.

  make-update.py --public-key PRIVATE.pem
      Prints the "PublicKey=..." line that belongs to a private key.

  make-update.py --key PRIVATE.pem --release DIR --output FILE.inf [--template FILE.inf] [--set SECTION.KEY=VALUE]...
                 [--unrar PATH]
      Writes the control file FILE.inf and its detached signature FILE.inf.sig for the release files in DIR (the
      folder that the update host serves as "{URL}/"). Without a [files] section in the template every file of DIR
      is listed (url "{URL}/<path>", targetsubdir "<folder of path>", RAR archives as compressed files). Every listed
      file gets the SHA-256 of its content in "checksum"; a RAR archive gets "archivechecksum" (the archive as
      published), "entries" and "entry1".."entryN" ("<SHA-256> <path inside the archive>", read by unpacking it with
      the UnRAR companion), and "checksum" of its entry named like the archive without ".rar" when it has one.

The signature is raw Ed25519 over the exact bytes of the control file; the updater refuses a control file whose
signature does not verify with the key of its Novaup.ini. The private key is read only from the path given on the
command line and never written anywhere by this tool.
"""

import argparse
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

URL_PREFIXES = ("{URL}/", "{URL}\\", "{NovaupUpdateControlFileLocation}/", "{NovaupUpdateControlFileLocation}\\")


class ToolError(Exception):
    pass


def run_openssl(args, data=None):
    try:
        done = subprocess.run(["openssl"] + args, input=data, capture_output=True, check=False)
    except FileNotFoundError as e:
        raise ToolError("the openssl command is not installed") from e
    if done.returncode != 0:
        raise ToolError("openssl %s failed: %s" % (args[0], done.stderr.decode(errors="replace").strip()))
    return done.stdout


def public_key_line(private_key):
    der = run_openssl(["pkey", "-in", private_key, "-pubout", "-outform", "DER"])
    return "PublicKey=" + base64.b64encode(der).decode()


def generate_key(folder):
    os.makedirs(folder, exist_ok=True)
    private = os.path.join(folder, "maker-private.pem")
    public = os.path.join(folder, "maker-public.pem")
    if os.path.exists(private):
        raise ToolError("%s exists already; a new key would orphan every installation that trusts it" % private)
    old = os.umask(0o077)
    try:
        run_openssl(["genpkey", "-algorithm", "ed25519", "-out", private])
    finally:
        os.umask(old)
    os.chmod(private, 0o600)
    run_openssl(["pkey", "-in", private, "-pubout", "-out", public])
    return public_key_line(private)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class ControlFile:
    """An INI text as the updater reads it: sections and keys compare without regard to case, order is kept."""

    def __init__(self):
        self.sections = []  # [name, [[key, value], ...]]

    @staticmethod
    def parse(text):
        control = ControlFile()
        current = None
        for raw in text.splitlines():
            line = raw.strip()
            if not line or line.startswith(";") or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = control.section(line[1:-1].strip(), create=True)
                continue
            if current is None or "=" not in line:
                raise ToolError("the template line %r is neither a section nor key=value" % raw)
            key, value = line.split("=", 1)
            control.set(current[0], key.strip(), value.strip())
        return control

    def section(self, name, create=False):
        for s in self.sections:
            if s[0].lower() == name.lower():
                return s
        if not create:
            return None
        s = [name, []]
        self.sections.append(s)
        return s

    def get(self, section, key, default=""):
        s = self.section(section)
        if s:
            for k, v in s[1]:
                if k.lower() == key.lower():
                    return v
        return default

    def set(self, section, key, value):
        s = self.section(section, create=True)
        for pair in s[1]:
            if pair[0].lower() == key.lower():
                pair[1] = value
                return
        s[1].append([key, value])

    def remove(self, section, key):
        s = self.section(section)
        if s:
            s[1] = [pair for pair in s[1] if pair[0].lower() != key.lower()]

    def text(self):
        out = []
        for name, pairs in self.sections:
            out.append("[%s]" % name)
            out.extend("%s=%s" % (k, v) for k, v in pairs)
            out.append("")
        return "\r\n".join(out).encode("utf-8")


def release_path(release, url):
    for prefix in URL_PREFIXES:
        if url.startswith(prefix):
            relative = url[len(prefix):].replace("\\", "/")
            break
    else:
        raise ToolError('the address %r does not start with "{URL}/"; the tool cannot tell its release file' % url)
    parts = [p for p in relative.split("/") if p]
    if not parts or any(p in (".", "..") for p in parts):
        raise ToolError("the address %r does not name a file below the release folder" % url)
    path = os.path.join(release, *parts)
    if not os.path.isfile(path):
        raise ToolError("the release file %s is missing" % path)
    return path


def archive_entries(unrar, archive):
    """(relative path, SHA-256) of every file the archive unpacks to, as the updater's UnRAR unpacks it."""
    if not unrar or not os.access(unrar, os.X_OK):
        raise ToolError("%s is a RAR archive; give the UnRAR companion with --unrar" % archive)
    scratch = tempfile.mkdtemp(prefix="make-update-")
    try:
        done = subprocess.run([unrar, "x", "-o+", archive, scratch + "/"], capture_output=True, check=False)
        if done.returncode != 0:
            raise ToolError("UnRAR cannot unpack %s (exit code %d): %s"
                            % (archive, done.returncode, done.stderr.decode(errors="replace").strip()))
        entries = []
        for folder, _, files in os.walk(scratch):
            for name in files:
                full = os.path.join(folder, name)
                entries.append((os.path.relpath(full, scratch).replace(os.sep, "/"), sha256_file(full)))
        if not entries:
            raise ToolError("the archive %s holds no file" % archive)
        return sorted(entries)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def list_release(control, release, skip):
    files = []
    for folder, dirs, names in os.walk(release):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            if os.path.abspath(full) in skip:
                continue
            files.append(os.path.relpath(full, release).replace(os.sep, "/"))
    if not files:
        raise ToolError("the release folder %s holds no file" % release)
    control.set("files", "count", str(len(files)))
    for i, relative in enumerate(files, 1):
        section = "file%d" % i
        control.set(section, "url", "{URL}/" + relative)
        subdir = os.path.dirname(relative)
        if subdir:
            control.set(section, "targetsubdir", subdir)
        if relative.lower().endswith(".rar"):
            control.set(section, "compressed", "1")


def fill_checksums(control, release, unrar):
    try:
        count = int(control.get("files", "count", "0") or "0")
    except ValueError as e:
        raise ToolError("[files] count is not a number") from e
    for i in range(1, count + 1):
        section = "file%d" % i
        url = control.get(section, "url")
        if not url:
            continue
        path = release_path(release, url)
        if control.get(section, "compressed") == "1":
            entries = archive_entries(unrar, path)
            control.set(section, "archivechecksum", sha256_file(path))
            control.set(section, "entries", str(len(entries)))
            for n, (name, digest) in enumerate(entries, 1):
                if "\n" in name or "\r" in name:
                    raise ToolError("the archive %s holds a name with a line break" % path)
                control.set(section, "entry%d" % n, "%s %s" % (digest, name))
            main = os.path.basename(url.replace("\\", "/"))
            main = main[:-4] if main.lower().endswith(".rar") else main
            named = [d for n, d in entries if n == main]
            if named:
                control.set(section, "checksum", named[0])
            else:
                control.remove(section, "checksum")
        else:
            control.set(section, "checksum", sha256_file(path))


def make_update(args):
    if not os.path.isfile(args.key):
        raise ToolError("the private key %s cannot be read" % args.key)
    if not os.path.isdir(args.release):
        raise ToolError("the release folder %s does not exist" % args.release)
    if args.template:
        with open(args.template, encoding="utf-8-sig") as f:
            control = ControlFile.parse(f.read())
    else:
        control = ControlFile()
    for assignment in args.set or []:
        m = re.match(r"^([^.=]+)\.([^=]+)=(.*)$", assignment)
        if not m:
            raise ToolError("--set wants SECTION.KEY=VALUE, not %r" % assignment)
        control.set(m.group(1), m.group(2), m.group(3))
    if not control.get("files", "count"):
        output = os.path.abspath(args.output)
        list_release(control, args.release, {output, output + ".sig"})
    fill_checksums(control, args.release, args.unrar)
    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    with open(args.output, "wb") as f:
        f.write(control.text())
    try:
        signature = run_openssl(["pkeyutl", "-sign", "-rawin", "-inkey", args.key, "-in", args.output])
        if len(signature) != 64:
            raise ToolError("the key %s is not an Ed25519 key" % args.key)
    except ToolError:
        os.remove(args.output)
        raise
    with open(args.output + ".sig", "wb") as f:
        f.write(signature)


def default_unrar():
    here = os.path.dirname(os.path.abspath(__file__))
    built = os.path.join(here, "..", "build", "app", "tools", "Novaup", "UnRAR")
    return os.environ.get("ZORVIK_UNRAR") or (built if os.path.exists(built) else "")


def main(argv):
    parser = argparse.ArgumentParser(description="Publish a signed update for the updater Novaup.")
    parser.add_argument("--generate-key", metavar="KEYDIR", help="make an Ed25519 key pair in KEYDIR")
    parser.add_argument("--public-key", metavar="PRIVATE", help="print the Novaup.ini line of a private key")
    parser.add_argument("--key", metavar="PRIVATE", help="the maker's private key (PEM)")
    parser.add_argument("--release", metavar="DIR", help="folder of the release files, served as {URL}/")
    parser.add_argument("--output", metavar="FILE", help="the control file to write (FILE.sig beside it)")
    parser.add_argument("--template", metavar="FILE", help="control file to start from")
    parser.add_argument("--set", action="append", metavar="SECTION.KEY=VALUE", help="a value of the control file")
    parser.add_argument("--unrar", default=default_unrar(), help="the UnRAR companion, for listed RAR archives")
    args = parser.parse_args(argv)
    try:
        if args.generate_key:
            print(generate_key(args.generate_key))
        elif args.public_key:
            print(public_key_line(args.public_key))
        elif args.key and args.release and args.output:
            make_update(args)
        else:
            parser.error("give --generate-key, --public-key, or --key with --release and --output")
    except (ToolError, OSError) as e:
        print("make-update: " + str(e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
