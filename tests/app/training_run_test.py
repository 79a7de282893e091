"""The training setup of `make run` (scripts/run-app.sh with scripts/training-setup.py), with a stand-in program.

The stand-in `pZorvik` records what it was started with (environment, settings, a connection to the simulator)
and ends with the exit code the test asks for, or waits to be interrupted. Checked: a fresh folder gets the
simulator, its endpoints, its CA, the marker and the doctor's certificate; a later run refreshes them and keeps
every other line; a configured installation is left alone and gets no simulator; the simulator never outlives
the script (normal end, failing program, Ctrl+C, the script killed).
"""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
RUN_APP = os.path.join(SOURCE, "scripts", "run-app.sh")
TMP = os.environ.get("ZORVIK_TEST_TMP") or os.path.join(tempfile.gettempdir(), "zorvik-training-test")

STUB = r"""#!/usr/bin/env bash
# Stand-in for pZorvik: records its start in $here/run.json, then exits with $here/exit-code or waits.
here=$(cd "$(dirname "$0")" && pwd)
ready=$(dirname "$here")/training/simulator-ready.json
port=""
reached=0
if [[ -f "$ready" ]]; then
    cp "$ready" "$here/ready-seen.json"
    port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$ready")
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then reached=1; exec 3>&-; fi 2>/dev/null
fi
fds=$(ls /proc/$$/fd | wc -l)
python3 - "$here/run.json" "$reached" "$fds" "$@" <<'EOF'
import json, os, sys
json.dump({"certstore": os.environ.get("ZORVIK_CERTSTORE"), "online": "--assume-online" in sys.argv[4:],
           "qpa": os.environ.get("QT_QPA_PLATFORM"), "reached": sys.argv[2] == "1", "fds": int(sys.argv[3])},
          open(sys.argv[1], "w"))
EOF
if [[ -f "$here/wait" ]]; then
    touch "$here/waiting"
    while :; do sleep 0.1; done
fi
exit "$(cat "$here/exit-code" 2>/dev/null || echo 0)"
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is as good as gone (it is not our child to reap).
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_gone(pid, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not alive(pid):
            return True
        time.sleep(0.05)
    return False


def group_gone(pgid, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        members = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if fields[0] != "Z" and int(fields[2]) == pgid:
                    members.append(entry)
        if not members:
            return True
        time.sleep(0.05)
    return False


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


class TrainingRun(unittest.TestCase):
    def setUp(self):
        self.build = os.path.join(TMP, "build-" + uuid.uuid4().hex[:10])
        self.app = os.path.join(self.build, "app")
        os.makedirs(os.path.join(self.app, "system"))
        stub = os.path.join(self.app, "pZorvik")
        with open(stub, "w") as f:
            f.write(STUB)
        os.chmod(stub, 0o755)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("ZORVIK_")}
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        if os.environ.get("ZORVIK_SIM_PKI"):
            self.env["ZORVIK_TRAINING_PKI"] = os.environ["ZORVIK_SIM_PKI"]

    def file(self, relative):
        return os.path.join(self.app, relative)

    def run_app(self, exit_code=0):
        with open(self.file("exit-code"), "w") as f:
            f.write(str(exit_code))
        return subprocess.run(["bash", RUN_APP, self.app], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=180)

    def run_record(self):
        with open(self.file("run.json")) as f:
            return json.load(f)

    def sim_pid(self):
        with open(self.file("ready-seen.json")) as f:
            return json.load(f)["pid"]

    def test_fresh_folder_gets_the_training_setup(self):
        done = self.run_app()
        self.assertEqual(done.returncode, 0, done.stderr)
        run = self.run_record()
        self.assertTrue(run["reached"], "the simulator was not listening while the program ran")
        self.assertTrue(run["online"], "the program was not told to assume it is on-line")
        self.assertEqual(run["qpa"], "offscreen")
        self.assertIn("Учебна среда", done.stderr)
        self.assertIn("password: secret", done.stderr)
        self.assertTrue(wait_gone(self.sim_pid()), "the simulator outlived the program")

        ready = json.loads(read(self.file("ready-seen.json")))
        settings = read(self.file("pSettings.ini"))
        api = "127.0.0.1:%d" % ready["port"]
        for key in ("apiHost", "apiHostTest", "fundApiHost", "fundApiHostTest", "noticorHost", "noticorHostTest",
                    "updateHost"):
            self.assertIn("%s=%s\r\n" % (key, api), settings)
        self.assertIn("errorReport=127.0.0.1:%d/ErravoService.asmx\r\n" % ready["httpPort"], settings)
        self.assertIn("caFile=%s\r\n" % ready["ca"], settings)
        self.assertIn("[training]\r\nenabled=1\r\n", settings)
        self.assertIn("[debug]\r\ntrace=0\r\n", settings)
        library = read(self.file("system/Settings.ini"))
        auth = "127.0.0.1:%d" % ready["authPort"]
        for key in ("authHost", "authHostTest", "fundAuthHost", "fundAuthHostTest"):
            self.assertIn("%s=%s\r\n" % (key, auth), library)
        self.assertIn("caFile=%s\r\n" % ready["ca"], library)
        self.assertTrue(os.path.isfile(ready["ca"]))

        store = run["certstore"]
        self.assertEqual(store, os.path.join(self.build, "training", "certstore"))
        p12 = os.path.join(store, "MY", "doctor.p12")
        self.assertTrue(os.path.isfile(p12))
        self.assertEqual(os.stat(p12).st_mode & 0o777, 0o600)
        self.assertTrue(os.path.isfile(os.path.join(self.build, "training", "journal.jsonl")))
        self.assertFalse(os.path.exists(os.path.join(self.build, "training", "simulator-ready.json")))

    def test_a_later_run_refreshes_the_setup_and_keeps_other_lines(self):
        with open(self.file("pSettings.ini"), "w") as f:
            f.write("[debug]\ntrace=1\n[database]\nlocation=data/OTHER.FDB\n")
        with open(self.file("system/Settings.ini"), "w") as f:
            f.write("[debug]\ntrace=0\ntimeout=30\n")
        self.assertEqual(self.run_app().returncode, 0)
        first = json.loads(read(self.file("ready-seen.json")))
        # A program start may move keys about; the script finds them whatever their case.
        text = read(self.file("pSettings.ini")).replace("apiHost=", "APIHOST=")
        with open(self.file("pSettings.ini"), "w", newline="") as f:
            f.write(text)
        done = self.run_app()
        self.assertEqual(done.returncode, 0, done.stderr)
        second = json.loads(read(self.file("ready-seen.json")))
        self.assertNotEqual(first["pid"], second["pid"])
        settings = read(self.file("pSettings.ini"))
        self.assertIn("APIHOST=127.0.0.1:%d\n" % second["port"], settings)
        self.assertEqual(settings.count("[endpoints]"), 1)
        self.assertEqual(len(re.findall(r"(?mi)^apihost=", settings)), 1)
        self.assertIn("[debug]\ntrace=1\n[database]\nlocation=data/OTHER.FDB\n", settings)
        library = read(self.file("system/Settings.ini"))
        self.assertIn("timeout=30\n", library)
        self.assertIn("authHost=127.0.0.1:%d\n" % second["authPort"], library)
        self.assertTrue(wait_gone(second["pid"]))

    def check_untouched(self, settings_text):
        with open(self.file("pSettings.ini"), "w") as f:
            f.write(settings_text)
        done = self.run_app()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.file("pSettings.ini")), settings_text)
        self.assertFalse(os.path.exists(self.file("system/Settings.ini")))
        self.assertFalse(os.path.exists(self.file("ready-seen.json")), "a simulator was started")
        self.assertFalse(os.path.exists(os.path.join(self.build, "training")))
        self.assertIsNone(self.run_record()["certstore"])

    def test_a_configured_installation_is_never_touched(self):
        self.check_untouched("[debug]\ntrace=0\n[endpoints]\napiHost=nhis.example.invalid/api\n")

    def test_a_marker_beside_a_real_host_is_not_a_training_setup(self):
        self.check_untouched("[endpoints]\napiHost=nhis.example.invalid\n[training]\nenabled=1\n")

    def test_the_program_exit_code_is_kept_and_the_simulator_stopped(self):
        done = self.run_app(exit_code=3)
        self.assertEqual(done.returncode, 3)
        self.assertTrue(wait_gone(self.sim_pid()))

    def start_waiting(self):
        open(self.file("wait"), "w").close()
        proc = subprocess.Popen(["bash", RUN_APP, self.app], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        end = time.monotonic() + 120
        while not os.path.exists(self.file("waiting")):
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else "")
            self.assertLess(time.monotonic(), end, "the program was not started")
            time.sleep(0.05)
        return proc

    def test_ctrl_c_stops_program_and_simulator(self):
        proc = self.start_waiting()
        pid = self.sim_pid()
        self.assertTrue(alive(pid))
        # Ctrl+C in a terminal: SIGINT to the whole foreground process group.
        os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(timeout=20)
        finally:
            proc.stderr.close()
        self.assertNotEqual(proc.returncode, 0)
        self.assertTrue(wait_gone(pid), "the simulator outlived Ctrl+C")
        self.assertTrue(group_gone(proc.pid), "a process of the run outlived Ctrl+C")

    def test_a_killed_script_leaves_no_simulator(self):
        proc = self.start_waiting()
        pid = self.sim_pid()
        proc.kill()  # no trap runs: the simulator ends on the end of its standard input
        proc.wait(timeout=20)
        proc.stderr.close()
        try:
            self.assertTrue(wait_gone(pid), "the simulator outlived the killed script")
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the waiting stand-in
            except ProcessLookupError:
                pass


if __name__ == "__main__":
    unittest.main()
