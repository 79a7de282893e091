#!/usr/bin/env python3
"""The training setup of `make run` (scripts/run-app.sh): the settings side.

    training-setup.py mode APP_DIR
        prints "training" when the application folder has no national-system endpoints yet, or has the
        training setup of an earlier run; prints "configured" (with the reason on stderr) when
        pSettings.ini names an apiHost of its own: such an installation is never touched.

    training-setup.py apply APP_DIR TRAINING_DIR READY_FILE
        points APP_DIR at the running simulator whose ready line is READY_FILE: [endpoints] of
        pSettings.ini (also the maker's messages, update and error-report services) and of system/Settings.ini,
        [tls] caFile of both, the marker
        [training] enabled=1 in pSettings.ini, and the simulator PKI's doctor.p12 in the certificate store
        TRAINING_DIR/certstore/MY/. Prints the store's root (for ZORVIK_CERTSTORE), then the simulator's
        address, one a line.

    training-setup.py update APP_DIR TRAINING_DIR SOURCE_DIR
        publishes the training update that the simulator serves as its update host (TRAINING_DIR/update): a
        training key pair in TRAINING_DIR/update-key (made once with the maker's tool scripts/make-update.py; the
        private key never leaves that folder), the next version of the program as the maker would publish it — a
        new version of the help page and a database patch that records the new version — with control files
        written and signed by the maker's tool, and the updater's folder of APP_DIR trusting the training key.
        Prints the folder to serve.

The settings files are Windows-style INI files (common/IniFile.h): section and key names compare without
regard to case, and every line this script does not set is kept as it is.
"""

import json
import os
import re
import shutil
import subprocess
import sys

MARKER_SECTION = "training"
MARKER_KEY = "enabled"
# Where the simulator's message namespaces live (DEFAULT_CONFIG of tests/sim/simulator.py; it answers in the
# request's own namespace anyway).
SIM_NAMESPACE = "https://nhis.sim.invalid"
# The password of every PKCS#12 file of the simulator's test PKI (tests/sim/pki.py).
P12_PASSWORD = "secret"


class Ini:
    """A line-preserving INI file: reads values, sets keys in place, appends missing sections and keys."""

    SECTION = re.compile(r"^\s*\[([^\]]*)\]\s*$")

    def __init__(self, path):
        self.path = path
        self.existed = os.path.isfile(path)
        text = ""
        if self.existed:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8-sig", errors="surrogateescape")
        self.newline = "\n" if (self.existed and "\r\n" not in text and "\n" in text) else "\r\n"
        self.lines = text.splitlines() if text else []

    def _find_section(self, section):
        for i, line in enumerate(self.lines):
            m = self.SECTION.match(line)
            if m and m.group(1).strip().lower() == section.lower():
                return i
        return -1

    def _section_end(self, start):
        """The index after the last line of the section starting at start."""
        end = start + 1
        while end < len(self.lines) and not self.SECTION.match(self.lines[end]):
            end += 1
        return end

    def _find_key(self, section, key):
        start = self._find_section(section)
        if start < 0:
            return -1
        for i in range(start + 1, self._section_end(start)):
            name, sep, _ = self.lines[i].partition("=")
            if sep and name.strip().lower() == key.lower():
                return i
        return -1

    def get(self, section, key, default=""):
        i = self._find_key(section, key)
        return self.lines[i].partition("=")[2].strip() if i >= 0 else default

    def get_int(self, section, key, default=0):
        try:
            return int(self.get(section, key, str(default)).strip())
        except ValueError:
            return default

    def set(self, section, key, value):
        i = self._find_key(section, key)
        if i >= 0:
            name = self.lines[i].partition("=")[0]
            self.lines[i] = "%s=%s" % (name.strip(), value)
            return
        start = self._find_section(section)
        if start < 0:
            if self.lines and self.lines[-1].strip():
                self.lines.append("")
            self.lines += ["[%s]" % section, "%s=%s" % (key, value)]
            return
        end = self._section_end(start)
        while end > start + 1 and not self.lines[end - 1].strip():  # before the blank lines closing the section
            end -= 1
        self.lines.insert(end, "%s=%s" % (key, value))

    def save(self):
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        text = self.newline.join(self.lines) + self.newline
        tmp = self.path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(text.encode("utf-8", errors="surrogateescape"))
        os.replace(tmp, self.path)


def settings_path(app_dir):
    return os.path.join(app_dir, "pSettings.ini")


def library_settings_path(app_dir):
    return os.path.join(app_dir, "system", "Settings.ini")


def is_loopback_host(host):
    """Whether an endpoint (host[:port][/path]) names this machine's loopback (what the script writes)."""
    name = host.split("/", 1)[0]
    name = re.sub(r":\d+$", "", name).strip("[]").lower()
    return name in ("localhost", "::1") or name.startswith("127.")


def mode(app_dir):
    ini = Ini(settings_path(app_dir))
    api_host = ini.get("endpoints", "apiHost")
    if not api_host:
        return "training", "no [endpoints] apiHost in %s" % ini.path
    if ini.get_int(MARKER_SECTION, MARKER_KEY) > 0 and is_loopback_host(api_host):
        return "training", "the training setup of an earlier run (refreshed)"
    return "configured", "%s names apiHost=%s" % (ini.path, api_host)


def apply(app_dir, training_dir, ready_file):
    with open(ready_file, encoding="utf-8") as f:
        ready = json.load(f)
    with open(ready["pki"], encoding="utf-8") as f:
        manifest = json.load(f)

    api = "127.0.0.1:%d" % ready["port"]
    auth = "127.0.0.1:%d" % ready["authPort"]

    ini = Ini(settings_path(app_dir))
    if not ini.existed:
        ini.set("debug", "trace", "0")  # what the program writes at its first start
    for key in ("apiHost", "apiHostTest", "fundApiHost", "fundApiHostTest"):
        ini.set("endpoints", key, api)
    ini.set("endpoints", "namespace", SIM_NAMESPACE)
    ini.set("endpoints", "fundNamespace", SIM_NAMESPACE)
    # The maker's services: its messages, its update host and its error-report service are simulated too.
    for key in ("noticorHost", "noticorHostTest", "updateHost"):
        ini.set("endpoints", key, api)
    ini.set("endpoints", "errorReport", "127.0.0.1:%d/ErravoService.asmx" % ready["httpPort"])
    ini.set("tls", "caFile", os.path.abspath(ready["ca"]))
    ini.set(MARKER_SECTION, MARKER_KEY, "1")
    ini.save()

    lib = Ini(library_settings_path(app_dir))
    if not lib.existed:
        lib.set("debug", "trace", "0")
    for key in ("authHost", "authHostTest", "fundAuthHost", "fundAuthHostTest"):
        lib.set("endpoints", key, auth)
    lib.set("endpoints", "namespace", SIM_NAMESPACE)
    lib.set("endpoints", "fundNamespace", SIM_NAMESPACE)
    lib.set("tls", "caFile", os.path.abspath(ready["ca"]))
    lib.save()
    point_updater(app_dir, ready)

    # The doctor's identity as the program finds it in a store: <root>/MY/*.p12 (password asked at first use).
    store = os.path.abspath(os.path.join(training_dir, "certstore"))
    my = os.path.join(store, "MY")
    os.makedirs(my, exist_ok=True)
    target = os.path.join(my, "doctor.p12")
    shutil.copyfile(manifest["identities"]["doctor"]["p12"], target + ".tmp")
    os.chmod(target + ".tmp", 0o600)
    os.replace(target + ".tmp", target)
    return store, ready["base"]


def program_version(source_dir):
    """The version of the built program (project VERSION of the top CMakeLists.txt) as (major, minor)."""
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\s*\(\s*\w+\s+VERSION\s+(\d+)\.(\d+)", f.read())
    if not m:
        raise SystemExit("training-setup: no project VERSION in %s/CMakeLists.txt" % source_dir)
    return int(m.group(1)), int(m.group(2))


def version_text(major, minor):
    return "%d.%02d" % (major, minor)


def maker_tool(source_dir, args):
    done = subprocess.run([sys.executable, os.path.join(source_dir, "scripts", "make-update.py")] + args,
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit("training-setup: the maker's tool failed: %s" % done.stderr.strip())
    return done.stdout


# The date of the training update and of the updater's own "nothing new" file, in the updater's date format
# (dd/mm/yyyy).
TRAINING_DATE = "01/12/2026"
UPDATER_DATE = "01/01/2026"


def publish_update(app_dir, training_dir, source_dir):
    key_dir = os.path.join(training_dir, "update-key")
    private = os.path.join(key_dir, "maker-private.pem")
    if not os.path.isfile(private):
        maker_tool(source_dir, ["--generate-key", key_dir])
    public_line = maker_tool(source_dir, ["--public-key", private]).strip()

    served = os.path.join(training_dir, "update")
    host = os.path.join(served, "novaup")
    shutil.rmtree(served, ignore_errors=True)
    major, minor = program_version(source_dir)
    new = version_text(major, minor + 1)

    # The product's next version: the help page with a note on top, and the database patch.
    release = os.path.join(host, "Zorvik-P")
    os.makedirs(os.path.join(release, "help"))
    os.makedirs(os.path.join(release, "tools"))
    with open(os.path.join(source_dir, "resources", "help", "zorvik.html"), encoding="utf-8") as f:
        help_page = f.read()
    note = ('<p style="background:#ffffe0;border:1px solid #c0c000;padding:6px">'
            "Учебно обновяване: тази страница дойде с версия %s на Zorvik-P.</p>" % new)
    body = re.search(r"<body[^>]*>", help_page, re.IGNORECASE)
    help_page = (help_page[:body.end()] + "\n" + note + help_page[body.end():]) if body else note + help_page
    with open(os.path.join(release, "help", "zorvik.html"), "w", encoding="utf-8") as f:
        f.write(help_page)
    with open(os.path.join(release, "tools", "Schemora.sql"), "w", encoding="utf-8") as f:
        f.write("UPDATE INI SET INI_VALUE = '%s' WHERE INI_SECTION = 'Version' AND INI_KEY = 'ProgramVersion';\n"
                % new)
    maker_tool(source_dir, [
        "--key", private, "--release", release, "--output", os.path.join(host, "Zorvik-P.inf"),
        "--set", "update.newversion=" + new,
        "--set", "update.newdate=" + TRAINING_DATE,
        "--set", "update.localINFversion={ProgramLocalAppPath}\\tools\\Novaup\\download\\tools\\Novaup\\Zorvik-P.inf",
        "--set", "update.downloaddir={ProgramLocalAppPath}\\tools\\Novaup\\download",
    ])

    # The updater itself has nothing new: its control file carries the date of the copy it keeps.
    updater_release = os.path.join(host, "Novaup")
    os.makedirs(updater_release)
    template = os.path.join(training_dir, "Novaup-template.inf")
    with open(template, "w", encoding="utf-8") as f:
        f.write("[update]\r\nnewversion=%s\r\nnewdate=%s\r\nlocalINFversion={ProgramLocalAppPath}Novaup.inf\r\n"
                "downloaddir={ProgramLocalAppPath}download\r\n[files]\r\ncount=0\r\n"
                % (version_text(major, minor), UPDATER_DATE))
    maker_tool(source_dir, ["--key", private, "--release", updater_release, "--template", template,
                            "--output", os.path.join(host, "Novaup.inf")])
    os.remove(template)
    updater_dir = os.path.join(app_dir, "tools", "Novaup")
    kept = os.path.join(updater_dir, "Novaup.inf")
    with open(kept, "w", encoding="utf-8") as f:
        f.write("[update]\r\nnewversion=%s\r\nnewdate=%s\r\n" % (version_text(major, minor), UPDATER_DATE))

    # The build's updater trusts the training key (the simulator's address follows in apply).
    novaup = Ini(os.path.join(updater_dir, "Novaup.ini"))
    novaup.set("Novaup", "PublicKey", public_line.partition("=")[2])
    novaup.save()
    return served


def point_updater(app_dir, ready):
    """The build's updater fetches from the simulator's update host, over its CA."""
    novaup = Ini(os.path.join(app_dir, "tools", "Novaup", "Novaup.ini"))
    if not novaup.existed:
        return
    novaup.set("Novaup", "NovaupUpdateType", "http")
    novaup.set("Novaup", "NovaupUpdateControlFileLocationURL", "https://127.0.0.1:%d/novaup" % ready["port"])
    novaup.set("endpoints", "updateHost", "127.0.0.1:%d" % ready["port"])
    novaup.set("tls", "caFile", os.path.abspath(ready["ca"]))
    novaup.save()


def main(argv):
    if len(argv) == 3 and argv[1] == "mode":
        word, why = mode(argv[2])
        print(word)
        print("training-setup: %s: %s" % (word, why), file=sys.stderr)
        return 0
    if len(argv) == 5 and argv[1] == "apply":
        store, base = apply(argv[2], argv[3], argv[4])
        print(store)
        print(base)
        return 0
    if len(argv) == 5 and argv[1] == "update":
        print(publish_update(argv[2], argv[3], argv[4]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
