#!/usr/bin/env python3
"""National-system simulator: the counterpart of every exchange test and demonstration.

Serves, on 127.0.0.1 with free ports:
  * an HTTPS listener (client certificate requested, required only where the configuration says so),
  * an HTTPS listener for the authentication service whose TLS handshake requires a client certificate,
  * a plain HTTP listener (the error-report service is addressed over HTTP by default),
all with the same routes. When ready it prints one JSON line on stdout with the ports, base addresses,
the journal file and the CA file. Every request is appended to a JSON-lines journal (tokens masked).

See README.md beside this file for the options, the endpoints, the fault injection and the journal.
"""

import argparse
import base64
import copy
import datetime
import http.server
import json
import os
import re
import secrets
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pki  # noqa: E402
import simxml  # noqa: E402
import wire  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

DEFAULT_CONFIG = {
    # Namespace URIs used in answers when the request does not bring its own.
    "namespace": "https://nhis.sim.invalid",
    "fundNamespace": "https://nhif.sim.invalid",
    "reportNamespace": "https://reports.sim.invalid/",
    # Endpoints that refuse a request without a TLS client certificate (on the listener that only asks for one).
    "clientCertRequired": ["token"],
    # Endpoints that need a valid bearer token.
    "tokenRequired": ["issue", "cancel", "fetchdispense", "practice"],
    # Endpoints whose request body must carry a valid enveloped XML signature.
    "signatureRequired": ["issue", "cancel", "fetchdispense"],
    # Whether e-prescription requests are read by the wire rules (wire.py); a broken rule is answered with SIM410.
    "checkWire": True,
    "token": {
        "mode": "token",  # "token" or "challenge"
        "expiresIn": 3600,  # seconds from now to the announced expiresOn; may be negative
        "enforceExpiry": True,  # the server itself refuses a token after its expiresOn
        "tokenType": "Bearer",
    },
    "issue": {"nrn": None, "status": "1", "warnings": 0},
    "cancel": {"status": "4", "warnings": 0, "requireKnownNrn": False},
    # results: one dict per result; keys nrnPrescription, lrn, status, statusReason, isFulfilled, dispenses (count)
    "fetchdispense": {"foundNumber": None, "results": [{}], "warnings": 0},
    "update": {"acceptRanges": True, "requireAuth": False},
    "download": {"announceFileName": True},
    # The maker's messages service: the notices it hands out, and "garbage", "big", "deep" or an HTTP status.
    "noticor": {"messages": [], "fault": None},
    # Extra or replacing code lists by identifier: {"CL777": {"entries": [...]}}; null removes a list.
    "lists": {},
    # Fault injection by endpoint name ("*" for every endpoint): status, reason, delay, drip, dripBytes, malformed,
    # errors, times, path.
    "faults": {},
}

ENDPOINTS = [
    ("token", r"(?:/.*)?/token", ("GET", "POST")),
    ("issue", r"(?:/.*)?/v3/eprescription/doctor/issue", ("POST",)),
    ("cancel", r"(?:/.*)?/v3/eprescription/doctor/cancel", ("POST",)),
    ("fetchdispense", r"(?:/.*)?/v3/eprescription/pharmacy/fetchdispense", ("POST",)),
    ("nomenclatures", r"(?:/.*)?/v2/nomenclatures/all/get", ("POST",)),
    ("practice", r"(?:/.*)?/v2/nomenclatures/medical-practice-info", ("POST",)),
    ("fund", r"(?:/.*)?/api/nomenclature/v1\.0\.1/(?P<list>[A-Za-z0-9_]+)", ("GET", "POST")),
    ("report", r"(?:/.*)?/ErravoService\.asmx", ("POST",)),
    ("download", r"/files/(?P<name>[^/]+)", ("GET", "POST")),
    ("noticor", r"(?:/.*)?/noticor/v1/messages", ("GET",)),
]
ENDPOINT_RES = [(name, re.compile("^" + rx + "$"), methods) for name, rx, methods in ENDPOINTS]

# Message family of each endpoint: its request type, answer type and error-answer type.
FAMILY = {
    "issue": ("P001", "P002", "P099"),
    "cancel": ("P007", "P008", "P099"),
    "fetchdispense": ("P013", "P014", "P099"),
    "nomenclatures": ("C001", "C002", "C099"),
    "practice": ("C017", "C018", "C099"),
    "token": (None, None, "A099"),
}

HTTP_REASONS = {c.value: c.phrase for c in http.HTTPStatus}


def mask_token(token):
    return token[:8] + "…" if len(token) > 8 else "…"


def deep_merge(base, override):
    for k, v in override.items():
        if isinstance(v, dict) and isinstance(base.get(k), dict) and k not in ("faults", "lists"):
            deep_merge(base[k], v)
        elif k in ("faults", "lists") and isinstance(v, dict):
            for name, rule in v.items():
                if rule is None:
                    base[k].pop(name, None)
                else:
                    base[k][name] = rule
        else:
            base[k] = v
    return base


class Answer:
    def __init__(self, status=200, body=b"", content_type="application/xml; charset=utf-8", headers=None, note=""):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.headers = list(headers or [])
        if content_type and self.body is not None:
            self.headers.insert(0, ("Content-Type", content_type))
        self.note = note
        self.delay = 0.0
        self.drip = 0.0  # seconds between pieces of the body (0: the body leaves in one write)
        self.drip_bytes = 1
        self.drop = False
        self.cut = None  # bytes of the body sent before the connection is closed (the full length is announced)


class Request:
    """What a handler needs of one HTTP request, independent of the listener."""

    def __init__(self, method, target, headers, body, listener, client_cert, tls_version):
        parsed = urllib.parse.urlsplit(target)
        self.method = method
        self.path = urllib.parse.unquote(parsed.path)
        self.query = urllib.parse.parse_qs(parsed.query)
        self.headers = headers
        self.body = body
        self.listener = listener
        self.client_cert = client_cert
        self.tls_version = tls_version
        self.facts = {}  # what the handler learned (signature, token), journaled with the request

    def header(self, name):
        return self.headers.get(name)

    def text(self):
        return self.body.decode("utf-8", errors="replace")


class Simulator:
    def __init__(self, args):
        self.args = args
        self.pki = pki.ensure_pki(args.pki)
        self.ca_file = self.pki["ca"]["cert"]
        self.fixtures = os.path.abspath(args.fixtures)
        self.update_dir = os.path.abspath(args.update_dir or os.path.join(self.fixtures, "update"))
        self.download_dir = os.path.abspath(args.download_dir or os.path.join(self.fixtures, "downloads"))
        self.initial_config = copy.deepcopy(DEFAULT_CONFIG)
        if args.config:
            with open(args.config, encoding="utf-8") as f:
                deep_merge(self.initial_config, json.load(f))
        for item in args.set or []:
            key, _, value = item.partition("=")
            deep_merge(self.initial_config, self._dotted(key, self._parse_value(value)))
        self.journal_path = os.path.abspath(args.journal)
        os.makedirs(os.path.dirname(self.journal_path), exist_ok=True)
        open(self.journal_path, "w").close()
        self.lock = threading.RLock()
        self.servers = []
        self.seq = 0  # survives resets, so journal entries stay ordered
        self.reset()

    # ----- state -----

    @staticmethod
    def _parse_value(text):
        try:
            return json.loads(text)
        except ValueError:
            return text

    @staticmethod
    def _dotted(key, value):
        out = value
        for part in reversed(key.split(".")):
            out = {part: out}
        return out

    def reset(self):
        with self.lock:
            self.config = copy.deepcopy(self.initial_config)
            self.tokens = {}  # token -> {"expires": epoch or None, "serial": client certificate serial}
            self.prescriptions = {}  # nrn -> {"lrn", "status", "medications"}
            self.nrn_by_lrn = {}
            self.reports = []
            self.fault_uses = {}
            self.nrn_counter = 0

    def clear_journal(self):
        with self.lock:
            open(self.journal_path, "w").close()

    def journal(self, entry):
        with self.lock:
            self.seq += 1
            entry = dict(seq=self.seq, time=simxml.now_iso(), **entry)
            with open(self.journal_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    # ----- listeners -----

    def _tls_context(self, client_cert):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        if self.args.tls_max == "1.2":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        server = self.pki["identities"][self.args.server_identity]
        ctx.load_cert_chain(server["cert"], server["key"])
        ctx.load_verify_locations(self.ca_file)
        ctx.verify_mode = client_cert
        return ctx

    def start(self):
        client_mode = {"optional": ssl.CERT_OPTIONAL, "none": ssl.CERT_NONE}[self.args.client_cert]
        plan = [("https", self._tls_context(client_mode), self.args.port),
                ("auth", self._tls_context(ssl.CERT_REQUIRED), self.args.auth_port),
                ("http", None, self.args.http_port)]
        for name, ctx, port in plan:
            server = SimServer((self.args.bind, port), SimHandler, self, name, ctx)
            threading.Thread(target=server.serve_forever, name="sim-" + name, daemon=True).start()
            self.servers.append(server)
        ports = {s.listener: s.server_address[1] for s in self.servers}
        host = self.args.bind
        return {
            "port": ports["https"], "base": "https://%s:%d" % (host, ports["https"]),
            "authPort": ports["auth"], "authBase": "https://%s:%d" % (host, ports["auth"]),
            "httpPort": ports["http"], "httpBase": "http://%s:%d" % (host, ports["http"]),
            "journal": self.journal_path, "ca": self.ca_file, "pki": os.path.join(self.pki["folder"], pki.MANIFEST),
            "pid": os.getpid(),
        }

    def stop(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()

    # ----- dispatch -----

    def route(self, path, method):
        for name, rx, methods in ENDPOINT_RES:
            m = rx.match(path)
            if m:
                return name, m.groupdict(), method in methods or (method == "HEAD" and "GET" in methods)
        return None, {}, True

    def handle(self, req):
        if req.path.startswith("/__"):
            answer = self.control(req)
            endpoint = "control"
        else:
            endpoint, params, allowed = self.route(req.path, req.method)
            if endpoint is None:
                endpoint = "update" if req.method in ("GET", "HEAD") else None
            answer = self.serve(endpoint, params, allowed, req)
        if endpoint != "control":
            self.journal(self.journal_entry(req, endpoint, answer))
        return answer

    def serve(self, endpoint, params, allowed, req):
        if endpoint is None:
            return self.error_answer(None, 404, "SIM404", "No such endpoint: " + req.path, req)
        if not allowed:
            return self.error_answer(endpoint, 405, "SIM405", "Method %s is not allowed here" % req.method, req)
        fault = self.take_fault(endpoint, req.path)
        if fault and not fault.get("malformed") and (fault.get("status") or fault.get("errors")):
            # The request is still checked so that the journal tells whether it was signed and authorised.
            self.admission(endpoint, req)
            answer = self.error_answer(endpoint, int(fault.get("status", 400)), "SIM500",
                                       fault.get("reason", "Simulated error"), req, errors=fault.get("errors"))
        else:
            try:
                answer = self.checked(endpoint, params, req, fault or {})
            except ET.ParseError as e:
                answer = self.error_answer(endpoint, 400, "SIM400", "The request is not well-formed XML: %s" % e, req)
            if fault:
                answer = self.corrupt(answer, fault, endpoint)
        if fault and fault.get("delay"):
            answer.delay = float(fault["delay"])
        if fault and fault.get("drip"):
            answer.drip = float(fault["drip"])
            answer.drip_bytes = max(1, int(fault.get("dripBytes", 1)))
        return answer

    def take_fault(self, endpoint, path=""):
        with self.lock:
            faults = self.config["faults"]
            name = endpoint if endpoint in faults else ("*" if "*" in faults else None)
            if name is None:
                return None
            rule = faults[name]
            # A rule for one path leaves the other requests of the endpoint alone and is not used up by them.
            if rule.get("path") and path.split("?")[0].lstrip("/") != rule["path"].lstrip("/"):
                return None
            if "times" in rule:
                used = self.fault_uses.get(name, 0) + 1
                self.fault_uses[name] = used
                if used >= int(rule["times"]):
                    faults.pop(name)
                    self.fault_uses.pop(name)
            return dict(rule)

    def checked(self, endpoint, params, req, fault):
        """Runs the admission checks an endpoint has, then the endpoint itself."""
        refused = self.admission(endpoint, req)
        if refused:
            return refused
        handler = getattr(self, "ep_" + endpoint)
        return handler(req, params, fault)

    def admission(self, endpoint, req):
        """The refusal for a request that lacks a client certificate, token or signature it needs; else None."""
        cfg = self.config
        if endpoint in cfg["clientCertRequired"] and not req.client_cert:
            return self.error_answer(endpoint, 401, "SIM403", "A client certificate is required", req)
        if endpoint in cfg["tokenRequired"]:
            problem = self.token_problem(req)
            if problem:
                return self.error_answer(endpoint, 401, "SIM401", problem, req)
        if endpoint in cfg["signatureRequired"]:
            problem = self.signature_problem(req)
            if problem:
                return self.error_answer(endpoint, 400, "SIM402", problem, req)
        return None

    # ----- checks -----

    def token_problem(self, req):
        auth = req.header("Authorization") or ""
        if not auth.startswith("Bearer ") or not auth[7:].strip():
            req.facts["token"] = {"present": False}
            return "No access token (Authorization: Bearer) was sent"
        token = auth[7:].strip()
        with self.lock:
            info = self.tokens.get(token)
        req.facts["token"] = {"present": True, "known": info is not None, "value": mask_token(token)}
        if info is None:
            return "The access token is not valid"
        if info.get("challenge"):
            return "A challenge is not an access token"
        if self.config["token"]["enforceExpiry"] and info["expires"] <= time.time():
            req.facts["token"]["expired"] = True
            return "The access token has expired"
        return None

    def signature_problem(self, req):
        body = req.body
        try:
            shape = simxml.signature_shape_problem(body)
        except ET.ParseError as e:
            req.facts["signature"] = {"valid": False, "detail": "not XML"}
            return "The request is not well-formed XML: %s" % e
        signer = None
        pem = simxml.signer_certificate_pem(body)
        if pem:
            signer = certificate_facts(pem)
        if shape:
            req.facts["signature"] = {"valid": False, "detail": shape, "signer": signer}
            return "Invalid signature: " + shape
        with tempfile.NamedTemporaryFile(suffix=".xml") as f:
            f.write(body)
            f.flush()
            proc = subprocess.run(["xmlsec1", "--verify", "--enabled-key-data", "x509", "--trusted-pem",
                                   self.ca_file, f.name], capture_output=True, text=True)
        detail = _xmlsec_detail(proc.returncode, proc.stdout, proc.stderr)
        req.facts["signature"] = {"valid": proc.returncode == 0, "detail": detail, "signer": signer}
        if proc.returncode != 0:
            return "Invalid signature: " + detail
        return None

    # ----- answers -----

    def ns_for(self, req, fund=False):
        if req.body and req.body.lstrip().startswith(b"<"):
            try:
                ns = simxml.namespace_of(ET.fromstring(req.body).tag)
                if ns:
                    return ns
            except ET.ParseError:
                pass
        return self.config["fundNamespace" if fund else "namespace"]

    def answer_header(self, req, msg):
        header = {}
        if msg is not None:
            header["recipient"] = msg.header("sender") or "1"
            header["recipientId"] = msg.header("senderId") or ""
        return header

    def error_list(self, code, reason, errors):
        if isinstance(errors, list):
            out = []
            for i, e in enumerate(errors):
                e = e if isinstance(e, dict) else {"reason": str(e)}
                out.append({"type": e.get("type", "SIM1%02d" % (i + 1)), "reason": e.get("reason", reason),
                            "description": e.get("description", ""), "faultyAttribute": e.get("faultyAttribute", "")})
            return out
        if isinstance(errors, int) and errors > 0:
            return [{"type": "SIM1%02d" % (i + 1), "reason": "%s (%d)" % (reason, i + 1),
                     "description": "Симулирана грешка %d" % (i + 1), "faultyAttribute": "contents"}
                    for i in range(errors)]
        return [{"type": code, "reason": reason, "description": "", "faultyAttribute": ""}]

    def error_answer(self, endpoint, status, code, reason, req, errors=None, faulty=""):
        """An error answer of the endpoint's family; its first reason is where clients read it from."""
        errs = self.error_list(code, reason, errors)
        if faulty and errs:
            errs[0]["faultyAttribute"] = faulty
        if endpoint == "fund":
            body = json.dumps({"contents": {"error": errs}}, ensure_ascii=False, indent=2)
            return Answer(status, body, "application/json; charset=utf-8", note=reason)
        if endpoint == "report":
            return Answer(status, simxml.soap_fault(reason), "text/xml; charset=utf-8", note=reason)
        if endpoint in ("update", "download") or endpoint is None:
            body = simxml.envelope("mavu", self.config["namespace"], "9999", {"error": errs})
            return Answer(status, body, note=reason)
        msg_type = FAMILY.get(endpoint, (None, None, "9999"))[2]
        msg = _try_parse(req.body)
        body = simxml.envelope("mavu", self.ns_for(req), msg_type, {"error": errs},
                               header=self.answer_header(req, msg))
        return Answer(status, body, note=reason)

    def family_answer(self, endpoint, req, msg, contents, warnings=0):
        msg_type = FAMILY[endpoint][1]
        return Answer(200, simxml.envelope("mavu", self.ns_for(req), msg_type, contents,
                                           warnings=self.warning_list(warnings, contents),
                                           header=self.answer_header(req, msg)))

    @staticmethod
    def warning_list(warnings, contents):
        nrn = (contents or {}).get("nrnPrescription", "")
        if isinstance(warnings, list):
            return [dict({"code": "W%03d" % (i + 1), "description": "", "source": "", "nrnTarget": nrn},
                         **(w if isinstance(w, dict) else {"description": str(w)})) for i, w in enumerate(warnings)]
        return [{"code": "W%03d" % (i + 1), "description": "Симулирано предупреждение %d" % (i + 1),
                 "source": "NHIS simulator", "nrnTarget": nrn} for i in range(int(warnings or 0))]

    def corrupt(self, answer, fault, endpoint):
        kind = fault.get("malformed")
        if not kind:
            return answer
        status = int(fault.get("status", answer.status))
        body = answer.body
        ctype = dict(answer.headers).get("Content-Type", "application/xml; charset=utf-8")
        if kind == "notxml" or kind == "notjson":
            out = Answer(status, "<html><body>Service temporarily unavailable</body></html>"
                         if kind == "notjson" else "Service temporarily unavailable", "text/plain; charset=utf-8")
        elif kind == "truncated":
            out = Answer(status, body[:len(body) // 2], ctype)
        elif kind == "wrongroot":
            out = Answer(status, body.replace(b":message", b":response").replace(b"<message", b"<response")
                         .replace(b"</message", b"</response"), ctype)
        elif kind == "empty":
            out = Answer(status, b"", ctype)
        elif kind == "drop":
            out = Answer(status, b"", None)
            out.drop = True
        elif kind == "cut":
            out = Answer(status, body, None, answer.headers)
            out.cut = len(body) // 2
        else:
            out = Answer(500, "unknown malformed kind " + kind, "text/plain")
        out.note = "malformed answer: " + kind
        return out

    # ----- endpoints -----

    def ep_token(self, req, params, fault):
        cfg = self.config["token"]
        serial = (req.client_cert or {}).get("serial", "")
        now = datetime.datetime.now(datetime.timezone.utc)
        ns = self.config["namespace"]
        if cfg["mode"] == "challenge":
            challenge = secrets.token_urlsafe(24)
            with self.lock:
                self.tokens[challenge] = {"expires": None, "serial": serial, "challenge": True}
            return Answer(200, simxml.envelope("mavu", ns, "H001", {"challenge": challenge}))
        token = secrets.token_urlsafe(32)
        expires_in = int(cfg["expiresIn"])
        expires = now + datetime.timedelta(seconds=expires_in)
        with self.lock:
            self.tokens[token] = {"expires": expires.timestamp(), "serial": serial}
        req.facts["token"] = {"issued": mask_token(token), "expiresOn": simxml.utc_iso(expires)}
        contents = {
            "accessToken": token,
            "tokenType": cfg.get("tokenType", "Bearer"),
            "expiresIn": str(expires_in),
            "issuedOn": simxml.utc_iso(now),
            "expiresOn": cfg.get("expiresOn") or simxml.utc_iso(expires),
            "refreshToken": secrets.token_urlsafe(16),
        }
        return Answer(200, simxml.envelope("mavu", ns, "H002", contents))

    def _request_message(self, endpoint, req):
        msg = simxml.Message(req.body)
        expected = FAMILY[endpoint][0]
        if msg.message_type != expected:
            return msg, self.error_answer(endpoint, 400, "SIM400", "Expected a %s message, got %r" % (
                expected, msg.message_type), req, faulty="header.messageType")
        if expected in wire.CLASSES and self.config.get("checkWire", True):
            broken = wire.check(msg.root, req.body)
            if broken:
                req.facts["wire"] = {"problem": broken[0]}
                return msg, self.error_answer(endpoint, 400, "SIM410", "Wire rule broken: " + broken[0], req,
                                              faulty=broken[1])
        return msg, None

    def _missing(self, endpoint, req, msg, paths):
        for path in paths:
            if not msg.value("contents/" + path):
                return self.error_answer(endpoint, 400, "SIM400", "Missing value: " + path, req,
                                         faulty="contents." + path.replace("/", "."))
        return None

    def ep_issue(self, req, params, fault):
        msg, bad = self._request_message("issue", req)
        bad = bad or self._missing("issue", req, msg, ["prescription/lrn", "subject/identifier", "requester/pmi"])
        if bad:
            return bad
        meds = msg.children("contents/prescription/group/medication")
        if not meds:
            return self.error_answer("issue", 400, "SIM400", "The prescription has no medication", req,
                                     faulty="contents.prescription.group.medication")
        lrn = msg.value("contents/prescription/lrn")
        cfg = self.config["issue"]
        with self.lock:
            nrn = cfg.get("nrn") or self.nrn_by_lrn.get(lrn)
            if not nrn:
                self.nrn_counter += 1
                nrn = "%s%06d" % (datetime.date.today().strftime("%y%j") + "A", self.nrn_counter)
            self.nrn_by_lrn[lrn] = nrn
            self.prescriptions[nrn] = {
                "lrn": lrn, "status": str(cfg["status"]),
                "medications": [{"code": msg.value("medicationCode", m), "form": msg.value("form", m),
                                 "quantity": msg.value("quantityValue", m)} for m in meds],
            }
        return self.family_answer("issue", req, msg, {"nrnPrescription": nrn, "lrn": lrn, "status": str(cfg["status"])},
                                  cfg.get("warnings"))

    def ep_cancel(self, req, params, fault):
        msg, bad = self._request_message("cancel", req)
        bad = bad or self._missing("cancel", req, msg, ["nrnPrescription", "revokeReason"])
        if bad:
            return bad
        nrn = msg.value("contents/nrnPrescription")
        cfg = self.config["cancel"]
        with self.lock:
            known = self.prescriptions.get(nrn)
            if known is None and cfg.get("requireKnownNrn"):
                return self.error_answer("cancel", 400, "SIM404", "Unknown prescription " + nrn, req,
                                         faulty="contents.nrnPrescription")
            if known is not None:
                known["status"] = str(cfg["status"])
        return self.family_answer("cancel", req, msg, {"nrnPrescription": nrn, "status": str(cfg["status"])},
                                  cfg.get("warnings"))

    def ep_fetchdispense(self, req, params, fault):
        msg, bad = self._request_message("fetchdispense", req)
        bad = bad or self._missing("fetchdispense", req, msg, ["nrnPrescription"])
        if bad:
            return bad
        nrn = msg.value("contents/nrnPrescription")
        cfg = self.config["fetchdispense"]
        results = []
        for i, rule in enumerate(cfg.get("results") or []):
            results.append(self._dispense_result(nrn if i == 0 else "%s-%d" % (nrn, i + 1), rule))
        found = cfg.get("foundNumber")
        contents = {"foundNumber": str(len(results) if found is None else found), "results": results}
        return self.family_answer("fetchdispense", req, msg, contents, cfg.get("warnings"))

    def _dispense_result(self, default_nrn, rule):
        nrn = rule.get("nrnPrescription") or default_nrn
        with self.lock:
            known = copy.deepcopy(self.prescriptions.get(nrn) or {})
        fulfilled = str(rule.get("isFulfilled", "false")).lower()
        count = int(rule.get("dispenses", 1 if fulfilled == "true" else 0))
        meds = known.get("medications") or [{"code": "SIM0001", "form": "1", "quantity": "1"}]
        today = datetime.date.today().isoformat()
        dispenses = []
        for d in range(count):
            med = meds[d % len(meds)]
            dispenses.append({
                "nrnDispense": "%sD%02d" % (nrn, d + 1),
                "fulfilDate": today,
                "isInternationalFulfil": "false",
                "group": {"groupIdentifier": "1", "medication": {
                    "sequenceId": "1", "medicationCode": med["code"], "form": med["form"],
                    "verification": {"ppn": "0000000000", "gtin": "03800000000000", "sn": "SIM%06d" % (d + 1),
                                     "lot": "LOT1", "exp": "2030-12-31"},
                    "quantityValue": med["quantity"], "isQuantityByForm": "false",
                    "whenPrepared": today, "whenHandedOver": today,
                    "paidByPatient": "1.50", "paidByNhif": "0",
                    "substitution": {"wasSubstituted": "false"},
                }},
                "isPatientReceiver": "true",
                "receiver": {"identifierType": "1", "identifier": "0000000000",
                             "name": {"given": "Иван", "family": "Тестов"}},
            })
        return {
            "prescription": {
                "nrnPrescription": nrn,
                "lrn": rule.get("lrn", known.get("lrn", "")),
                "status": str(rule.get("status", known.get("status", "1"))),
                "statusReason": rule.get("statusReason", ""),
                "isFulfilled": fulfilled,
            },
            "dispense": dispenses,
        }

    def load_list(self, list_id, folder):
        """A code list by identifier: the configured override, else the fixture file; None when unknown."""
        with self.lock:
            lists = self.config["lists"]
            if list_id in lists:
                rule = copy.deepcopy(lists[list_id])
                return dict(rule, nomenclatureId=rule.get("nomenclatureId", list_id))
        if not re.fullmatch(r"[A-Za-z0-9_]+", list_id):
            return None
        if folder == "nomenclatures" and self.args.code_list_samples:
            sample = os.path.join(self.args.code_list_samples, list_id.lower() + ".json")
            if os.path.isfile(sample):
                return _from_sample(list_id, sample)
        path = os.path.join(self.fixtures, folder, list_id + ".json")
        if not os.path.isfile(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def ep_nomenclatures(self, req, params, fault):
        msg, bad = self._request_message("nomenclatures", req)
        if bad:
            return bad
        ids = [i.strip() for i in msg.values("contents/nomenclatureId") if i.strip()]
        if not ids:
            return self.error_answer("nomenclatures", 400, "SIM400", "No nomenclatureId was asked for", req,
                                     faulty="contents.nomenclatureId")
        lists = []
        for list_id in ids:
            data = self.load_list(list_id, "nomenclatures")
            if data is None:
                continue
            lists.append({"nomenclatureId": data.get("nomenclatureId", list_id), "entry": [
                {"key": e.get("key", ""), "description": e.get("description", ""),
                 "meta": [{"name": k, "value": v} for k, v in (e.get("meta") or {}).items()]}
                for e in data.get("entries", [])]})
        req.facts["lists"] = {"asked": ids, "answered": [x["nomenclatureId"] for x in lists]}
        return Answer(200, simxml.envelope("mavu", self.ns_for(req), "C002", {"nomenclature": lists},
                                           header=self.answer_header(req, msg)))

    def ep_practice(self, req, params, fault):
        msg, bad = self._request_message("practice", req)
        bad = bad or self._missing("practice", req, msg, ["practiceNumber"])
        if bad:
            return bad
        number = msg.value("contents/practiceNumber")
        with open(os.path.join(self.fixtures, "practices.json"), encoding="utf-8") as f:
            practices = json.load(f)
        practices.update(self.config.get("practices") or {})
        practice = practices.get(number)
        if practice is None:
            return self.error_answer("practice", 400, "SIM404", "Unknown medical practice " + number, req,
                                     faulty="contents.practiceNumber")
        contents = {"practiceNumber": number, "name": practice.get("name", ""), "ward": practice.get("ward", [])}
        return self.family_answer("practice", req, msg, contents)

    def ep_fund(self, req, params, fault):
        list_id = params["list"]
        data = self.load_list(list_id, "fund")
        if data is None:
            return self.error_answer("fund", 404, "NCE099", "Unknown nomenclature " + list_id, req)
        entries = []
        for e in data.get("entries", []):
            flat = {"key": e.get("key", ""), "description": e.get("description", "")}
            flat.update(e.get("meta") or {})
            entries.append(flat)
        req.facts["lists"] = {"asked": [list_id], "answered": [list_id]}
        content_type = (req.header("Content-Type") or "").lower()
        if "xml" in content_type:
            nested = [{"key": x["key"], "description": x["description"],
                       "meta": [{"name": k, "value": v} for k, v in x.items() if k not in ("key", "description")]}
                      for x in entries]
            return Answer(200, simxml.envelope("nhif", self.config["fundNamespace"], "C002",
                                               {"nomenclature": {"nomenclatureId": list_id, "entry": nested}},
                                               schema_ns=False))
        body = {"contents": {"nomenclature": [{"nomenclatureId": data.get("nomenclatureId", list_id),
                                               "entry": entries}]}}
        return Answer(200, json.dumps(body, ensure_ascii=False, indent=2), "application/json; charset=utf-8")

    def ep_report(self, req, params, fault):
        try:
            root = ET.fromstring(req.body)
        except ET.ParseError as e:
            return Answer(400, simxml.soap_fault("Not XML: %s" % e), "text/xml; charset=utf-8")
        record = None
        ns = self.config["reportNamespace"]
        for node in root.iter():
            if simxml.local(node.tag).lower() == "error" and len(node):
                record = {simxml.local(c.tag): (c.text or "") for c in node}
                ns = simxml.namespace_of(node.tag) or ns
                break
        if record is None:
            return Answer(500, simxml.soap_fault("No error record in the request"), "text/xml; charset=utf-8")
        with self.lock:
            self.reports.append({"soapAction": req.header("SOAPAction"), "error": record})
        if fault.get("soapFault"):
            return Answer(500, simxml.soap_fault(fault["soapFault"]), "text/xml; charset=utf-8")
        return Answer(200, simxml.soap_response(ns, "ReportError"), "text/xml; charset=utf-8")

    def ep_download(self, req, params, fault):
        path = _inside(self.download_dir, params["name"])
        if path is None:
            return self.error_answer("download", 404, "SIM404", "No such file: " + params["name"], req)
        with open(path, "rb") as f:
            body = f.read()
        headers = []
        if self.config["download"]["announceFileName"] and "noname" not in req.query:
            headers.append(("Content-Disposition", 'attachment; filename="%s"' % os.path.basename(path)))
        return Answer(200, body, "application/octet-stream", headers)

    def ep_update(self, req, params, fault):
        cfg = self.config["update"]
        if cfg.get("requireAuth"):
            auth = req.header("Authorization") or ""
            if not auth.startswith("Basic "):
                return Answer(401, "authentication required", "text/plain",
                              [("WWW-Authenticate", 'Basic realm="updates"')])
        path = _inside(self.update_dir, req.path.lstrip("/"))
        if path is None:
            return self.error_answer("update", 404, "SIM404", "No such file: " + req.path, req)
        with open(path, "rb") as f:
            data = f.read()
        headers = [("Last-Modified", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(os.path.getmtime(path))))]
        if not cfg.get("acceptRanges", True):
            return Answer(200, data, "application/octet-stream", headers)
        headers.append(("Accept-Ranges", "bytes"))
        rng = req.header("Range")
        if not rng:
            return Answer(200, data, "application/octet-stream", headers)
        span = _parse_range(rng, len(data))
        if span is None:
            return Answer(416, b"", "application/octet-stream", headers + [("Content-Range", "bytes */%d" % len(data))])
        start, end = span
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, len(data))))
        return Answer(206, data[start:end + 1], "application/octet-stream", headers)

    def ep_noticor(self, req, params, fault):
        cfg = self.config["noticor"]
        kind = cfg.get("fault")
        if kind == "garbage":
            return Answer(200, "<html>Service temporarily unavailable</html>", "application/json")
        if kind == "big":  # a list that never ends within any sane limit: 50 MB
            return Answer(200, b'{"messages": [], "pad": "' + b"x" * (50 << 20) + b'"}', "application/json")
        if kind == "deep":
            return Answer(200, b'{"messages": ' + b"[" * 100000 + b"]" * 100000 + b"}", "application/json")
        if isinstance(kind, int):
            return Answer(kind, "simulated failure", "text/plain")
        return Answer(200, json.dumps({"messages": cfg.get("messages", [])}, ensure_ascii=False),
                      "application/json; charset=utf-8")

    # ----- control -----

    def control(self, req):
        path = req.path.rstrip("/")
        if path == "/__control" and req.method == "GET":
            with self.lock:
                return Answer(200, json.dumps(self.config, ensure_ascii=False, indent=2), "application/json")
        if path == "/__control" and req.method == "POST":
            try:
                change = json.loads(req.text() or "{}")
                if not isinstance(change, dict):
                    raise ValueError("a JSON object is expected")
            except ValueError as e:
                return Answer(400, json.dumps({"error": str(e)}), "application/json")
            with self.lock:
                if change.pop("reset", False):
                    self.reset()
                if change.pop("clearJournal", False):
                    self.clear_journal()
                if change.pop("revokeTokens", False):
                    self.tokens.clear()
                deep_merge(self.config, change)
                return Answer(200, json.dumps(self.config, ensure_ascii=False, indent=2), "application/json")
        if path == "/__journal" and req.method == "GET":
            with open(self.journal_path, "rb") as f:
                return Answer(200, f.read(), "application/x-ndjson")
        if path == "/__journal" and req.method == "DELETE":
            self.clear_journal()
            return Answer(200, "{}", "application/json")
        if path == "/__reports" and req.method == "GET":
            with self.lock:
                return Answer(200, json.dumps(self.reports, ensure_ascii=False, indent=2), "application/json")
        if path == "/__state" and req.method == "GET":
            with self.lock:
                state = {"prescriptions": self.prescriptions, "tokens": len(self.tokens)}
                return Answer(200, json.dumps(state, ensure_ascii=False, indent=2), "application/json")
        return Answer(404, json.dumps({"error": "unknown control path"}), "application/json")

    # ----- journal -----

    def journal_entry(self, req, endpoint, answer):
        headers = {}
        for k, v in req.headers.items():
            if k.lower() == "authorization":
                scheme, _, value = v.partition(" ")
                v = scheme + " " + mask_token(value.strip()) if value.strip() else scheme
            headers[k] = v
        try:
            body, encoding = req.body.decode("utf-8"), None
        except UnicodeDecodeError:
            body, encoding = base64.b64encode(req.body).decode("ascii"), "base64"
        entry = {
            "listener": req.listener, "tls": req.tls_version, "clientCert": req.client_cert,
            "method": req.method, "path": req.path, "query": req.query, "endpoint": endpoint,
            "headers": headers, "body": body, "status": answer.status,
        }
        if encoding:
            entry["bodyEncoding"] = encoding
        if answer.note:
            entry["note"] = answer.note
        entry.update(req.facts)
        return entry


def _from_sample(list_id, path):
    """A published code-list sample ({"nom": {key: name}, "nomPlural": {key: plural}}) as a fixture list."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    plurals = data.get("nomPlural") or {}
    entries = []
    for key, name in (data.get("nom") or {}).items():
        entry = {"key": key, "description": name}
        if key in plurals:
            entry["meta"] = {"plural": plurals[key]}
        entries.append(entry)
    return {"nomenclatureId": list_id, "entries": entries}


def _try_parse(body):
    try:
        return simxml.Message(body) if body else None
    except ET.ParseError:
        return None


def _inside(folder, relative):
    """The file at relative below folder, or None when it is missing or would lie outside the folder."""
    path = os.path.realpath(os.path.join(folder, relative))
    if not path.startswith(os.path.realpath(folder) + os.sep) or not os.path.isfile(path):
        return None
    return path


def _parse_range(header, size):
    """(first, last) of a single byte range, or None when it cannot be satisfied."""
    m = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*(?:,.*)?", header)
    if not m or (not m.group(1) and not m.group(2)) or size == 0:
        return None
    if not m.group(1):
        length = int(m.group(2))
        return (max(0, size - length), size - 1) if length else None
    start = int(m.group(1))
    end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
    return (start, end) if start <= end and start < size else None


def _xmlsec_detail(returncode, stdout, stderr):
    """One line that says why xmlsec1 refused a signature."""
    if returncode == 0:
        return "OK"
    for line in stderr.splitlines():
        m = re.search(r"msg=([^;]+)$", line.strip())
        if m:
            return "certificate refused: " + m.group(1).strip()
    if "data and digest do not match" in stderr:
        return "data and digest do not match"
    if "FAIL" in stdout:
        return "signature value does not match"
    lines = [l.strip() for l in stderr.splitlines() if l.strip() and not l.startswith("func=")]
    return (lines[-1] if lines else "xmlsec1 exit code %d" % returncode)[-200:]


def certificate_facts(pem):
    proc = subprocess.run(["openssl", "x509", "-noout", "-serial", "-subject", "-nameopt", "utf8,sep_comma_plus"],
                          input=pem, capture_output=True, text=True)
    facts = {}
    for line in proc.stdout.splitlines():
        k, _, v = line.partition("=")
        facts[k.strip()] = v.strip()
    return {"serial": facts.get("serial", "").upper(), "subject": facts.get("subject", "")}


def _peer_facts(sock):
    if not isinstance(sock, ssl.SSLSocket):
        return None, None
    cert = sock.getpeercert()
    version = sock.version()
    if not cert:
        return None, version
    subject = ",".join("%s=%s" % pair for rdn in cert.get("subject", ()) for pair in rdn)
    return {"serial": cert.get("serialNumber", "").upper(), "subject": subject}, version


class SimServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, sim, listener, ssl_context):
        self.sim = sim
        self.listener = listener
        self.ssl_context = ssl_context
        super().__init__(address, handler)

    def server_bind(self):
        # HTTPServer.server_bind would look the host name up, which can stall without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread so a slow or failing client cannot stall accept().
        # Headers and body leave in separate writes; without this the peer's delayed ACK adds ~40 ms each.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ssl_context is not None:
            request.settimeout(15)
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.sim.journal({"listener": self.listener, "event": "tls-error", "error": str(e)})
                return
            request.settimeout(None)
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        pass


class SimHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZorvikSim/1"

    def log_message(self, fmt, *args):
        if self.server.sim.args.verbose:
            sys.stderr.write("sim %s: %s\n" % (self.server.listener, fmt % args))

    def handle(self):
        # A client that refuses the server's certificate after its own checks (the host name, for one) completes
        # the handshake and leaves without a request: that is recorded, so a test can tell a refusal from a server
        # that was never reached.
        self.requests_seen = 0
        error = ""
        try:
            super().handle()
        except (ssl.SSLError, OSError) as e:
            error = str(e)
        if self.server.ssl_context is not None and self.requests_seen == 0:
            self.server.sim.journal({"listener": self.server.listener, "event": "closed-without-request",
                                     "error": error})

    def _dispatch(self):
        self.requests_seen += 1
        body = self._read_body()
        cert, version = _peer_facts(self.connection)
        req = Request(self.command, self.path, {k: v for k, v in self.headers.items()}, body,
                      self.server.listener, cert, version)
        try:
            answer = self.server.sim.handle(req)
        except Exception as e:  # a simulator bug must show up as an answer, not as a hung client
            answer = Answer(500, "simulator failure: %s: %s" % (type(e).__name__, e), "text/plain")
            self.server.sim.journal({"listener": self.server.listener, "event": "simulator-error", "error": repr(e),
                                     "path": req.path})
        if answer.delay:
            time.sleep(answer.delay)
        if answer.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.send_response(answer.status, HTTP_REASONS.get(answer.status, "Status"))
        for k, v in answer.headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if answer.cut is not None:
            # The line breaks in the middle of the body: the client has been promised more than it gets.
            try:
                self.wfile.write(answer.body[:answer.cut])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True
            return
        if not answer.drip:
            self.wfile.write(answer.body)
            return
        # A slow line: the body in pieces with a pause between them (none after the last).
        try:
            for at in range(0, len(answer.body), answer.drip_bytes):
                if at:
                    time.sleep(answer.drip)
                self.wfile.write(answer.body[at:at + answer.drip_bytes])
        except OSError:  # the client gave up (a timeout): nothing more to send
            self.close_connection = True

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():  # trailers
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _dispatch


def parse_args(argv):
    p = argparse.ArgumentParser(description="National-system simulator (HTTPS on loopback).")
    tmp = os.environ.get("ZORVIK_TEST_TMP") or os.path.join(tempfile.gettempdir(), "zorvik-sim")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="HTTPS port (0: a free one)")
    p.add_argument("--auth-port", type=int, default=0, help="HTTPS port whose handshake requires a client certificate")
    p.add_argument("--http-port", type=int, default=0, help="plain HTTP port")
    p.add_argument("--pki", default=os.path.join(tmp, "sim-pki"), help="folder of the test PKI (made when missing)")
    p.add_argument("--config", help="JSON file merged over the defaults")
    p.add_argument("--set", action="append", metavar="KEY=JSON",
                   help="one setting by dotted key, e.g. token.expiresIn=5 or faults.issue={\"status\":503}")
    p.add_argument("--journal", default=None, help="JSON-lines journal file (default: in the PKI's parent folder)")
    p.add_argument("--fixtures", default=os.path.join(HERE, "fixtures"))
    p.add_argument("--code-list-samples", metavar="DIR",
                   help="serve national lists from published samples (clNNN.json with nom / nomPlural) first")
    p.add_argument("--update-dir", help="folder served as the update server (default: fixtures/update)")
    p.add_argument("--download-dir", help="folder served under /files/ (default: fixtures/downloads)")
    p.add_argument("--client-cert", choices=["optional", "none"], default="optional",
                   help="whether the main HTTPS listener asks for a client certificate")
    p.add_argument("--tls-max", choices=["1.2", "1.3"], default="1.3")
    p.add_argument("--server-identity", choices=["server", "wrongname", "rogueserver"], default="server",
                   help="the certificate the HTTPS listeners present (wrongname: the test CA's, for wrong.invalid; "
                        "rogueserver: for this host, from an unrelated CA)")
    p.add_argument("--ready-file", help="also write the ready line to this file")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="stop when standard input closes")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    if args.journal is None:
        args.journal = os.path.join(os.path.dirname(os.path.abspath(args.pki)), "sim-journal-%d.jsonl" % os.getpid())
    return args


def main(argv=None):
    args = parse_args(argv)
    try:
        sim = Simulator(args)
        ready = sim.start()
    except (pki.PkiError, OSError, ValueError) as e:
        print("simulator: cannot start: %s" % e, file=sys.stderr)
        return 2
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write(json.dumps(ready) + "\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    sys.stdout.write(json.dumps(ready) + "\n")
    sys.stdout.flush()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    while not stop.wait(0.5):
        pass
    sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
