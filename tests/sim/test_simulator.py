"""Self-tests of the national-system simulator, driven with the real tools: curl, openssl and xmlsec1.

One simulator process serves the whole module; each test resets its configuration and journal first.
"""

import functools
import json
import os
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pki  # noqa: E402

SIM = {}


def setUpModule():
    root = os.environ.get("ZORVIK_TEST_TMP") or os.path.join(tempfile.gettempdir(), "zorvik-sim-selftest")
    os.makedirs(root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=root)
    SIM["work"] = work
    SIM["manifest"] = pki.ensure_pki(os.environ.get("ZORVIK_SIM_PKI") or os.path.join(root, "pki"))
    update = os.path.join(work, "update")
    os.makedirs(os.path.join(update, "novaup"))
    SIM["update_bytes"] = bytes(range(256)) * 4
    with open(os.path.join(update, "novaup", "Zorvik-P.inf"), "wb") as f:
        f.write(SIM["update_bytes"])
    with open(os.path.join(work, "outside.txt"), "w") as f:
        f.write("must not be served")
    # stderr goes to a file: an unread pipe could fill up and stall the simulator.
    SIM["stderr"] = open(os.path.join(work, "sim.stderr"), "wb")
    proc = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "simulator.py"), "--pki", SIM["manifest"]["folder"],
         "--journal", os.path.join(work, "journal.jsonl"), "--update-dir", update, "--exit-on-stdin-eof"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=SIM["stderr"])
    SIM["proc"] = proc
    ready, _, _ = select.select([proc.stdout], [], [], 30)
    if not ready:
        proc.kill()
        raise RuntimeError("the simulator did not report ready")
    line = proc.stdout.readline()
    if not line:
        with open(os.path.join(work, "sim.stderr"), encoding="utf-8", errors="replace") as f:
            raise RuntimeError("the simulator ended: " + f.read())
    SIM.update(json.loads(line))
    SIM["ctx"] = ssl.create_default_context(cafile=SIM["ca"])


def tearDownModule():
    proc = SIM.get("proc")
    try:
        if proc:
            proc.stdin.close()
            proc.stdout.close()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise AssertionError("the simulator did not stop when its standard input closed")
    finally:
        if SIM.get("stderr"):
            SIM["stderr"].close()
        if SIM.get("work"):
            shutil.rmtree(SIM["work"], ignore_errors=True)


# ----- helpers -----

def ident(name):
    return SIM["manifest"]["identities"][name]


def control(change):
    req = urllib.request.Request(SIM["base"] + "/__control", data=json.dumps(change).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, context=SIM["ctx"], timeout=10) as r:
        return json.load(r)


def journal():
    with open(SIM["journal"], encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def requests_to(endpoint):
    return [e for e in journal() if e.get("endpoint") == endpoint]


class Reply:
    def __init__(self, rc, status, headers, body, stderr):
        self.rc, self.status, self.headers, self.body, self.stderr = rc, status, headers, body, stderr

    @property
    def text(self):
        return self.body.decode("utf-8")

    def xml(self):
        return ET.fromstring(self.body)


def curl(path, cert="doctor", data=None, headers=(), base="base", method=None, extra=()):
    """One request with the curl tool; cert is an identity name or None."""
    with tempfile.TemporaryDirectory(dir=SIM["work"]) as tmp:
        hdr, out = os.path.join(tmp, "h"), os.path.join(tmp, "b")
        args = ["curl", "-sS", "--max-time", "15", "--cacert", SIM["ca"], "-D", hdr, "-o", out,
                "-w", "%{http_code}", SIM[base] + path]
        if cert:
            args += ["--cert", ident(cert)["cert"], "--key", ident(cert)["key"]]
        if data is not None:
            body = os.path.join(tmp, "req")
            with open(body, "wb") as f:
                f.write(data.encode("utf-8") if isinstance(data, str) else data)
            args += ["--data-binary", "@" + body]
        for h in headers:
            args += ["-H", h]
        if method:
            args += ["-X", method]
        args += list(extra)
        proc = subprocess.run(args, capture_output=True, text=True)
        hdrs = {}
        if os.path.exists(hdr):
            with open(hdr, encoding="latin-1") as f:
                for line in f.read().splitlines()[1:]:
                    k, _, v = line.partition(":")
                    if v:
                        hdrs[k.strip().lower()] = v.strip()
        body = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                body = f.read()
        return Reply(proc.returncode, int(proc.stdout or 0), hdrs, body, proc.stderr)


def get_token(cert="doctor"):
    reply = curl("/token", cert=cert)
    assert reply.status == 200, reply.text
    return reply.xml().find(".//{*}accessToken").get("value")


NS = "https://nhis.sim.invalid"


def message(msg_type, contents, header=None):
    values = dict([("sender", "1"), ("senderId", "0123456789"), ("senderISName", "Zorvik-P ver 2.03"),
                   ("recipient", "4"), ("recipientId", "MAVU"), ("messageId", "0F8FAD5B-D9CB-469F-A165-70867728950E"),
                   ("messageType", msg_type), ("createdOn", "2024-03-10T10:00:00.000+02:00")])
    values.update(header or {})
    head = "".join('<mavu:%s value="%s"/>' % (k, v) for k, v in values.items() if v is not None)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<mavu:message xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:mavu="%s" '
            'xsi:schemaLocation="%s %s/api/v1/MAVU-%s.xsd"><mavu:header>%s</mavu:header>'
            '<mavu:contents>%s</mavu:contents></mavu:message>' % (NS, NS, NS, msg_type, head, contents))


P001 = message("P001", '<mavu:prescription Id="p"><mavu:lrn value="Z0123456789ABCDEF"/><mavu:authoredOn value="2024-03-10"/>'
               '<mavu:group><mavu:medication><mavu:sequenceId value="1"/><mavu:medicationCode value="1001"/>'
               '<mavu:form value="10"/><mavu:quantityValue value="2"/><mavu:dosageInstruction>'
               '<mavu:sequence value="1"/><mavu:asNeeded value="false"/><mavu:doseQuantityValue value="0.5"/>'
               '<mavu:doseQuantityCode value="78"/><mavu:frequency value="3"/><mavu:period value="1"/>'
               '<mavu:periodUnit value="d"/><mavu:when value="19"/><mavu:when value="8"/>'
               '<mavu:interpretation value="0.5 таблетка 3 пъти на ден"/></mavu:dosageInstruction>'
               '</mavu:medication></mavu:group>'
               '</mavu:prescription><mavu:subject><mavu:identifierType value="1"/>'
               '<mavu:identifier value="0041010101"/><mavu:name><mavu:given value="Иван"/></mavu:name></mavu:subject>'
               '<mavu:requester><mavu:pmi value="0123456789"/><mavu:qualification value="1078"/></mavu:requester>')

SIGNATURE_TEMPLATE = (
    '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
    '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
    '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
    '<Reference URI="%s"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
    '</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>'
    '</SignedInfo><SignatureValue/><KeyInfo><KeyValue/><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>')


@functools.lru_cache(maxsize=None)
def sign(xml, who="doctor", uri=""):
    """Signs the message as the library does (enveloped, whole document) with xmlsec1 --sign."""
    tmpl = xml.replace("</mavu:message>", SIGNATURE_TEMPLATE % uri + "</mavu:message>")
    with tempfile.TemporaryDirectory(dir=SIM["work"]) as tmp:
        src, dst = os.path.join(tmp, "t.xml"), os.path.join(tmp, "s.xml")
        with open(src, "w", encoding="utf-8") as f:
            f.write(tmpl)
        subprocess.run(["xmlsec1", "--sign", "--privkey-pem", "%s,%s" % (ident(who)["key"], ident(who)["cert"]),
                        "--id-attr:Id", "prescription", "--output", dst, src], check=True, capture_output=True)
        with open(dst, encoding="utf-8") as f:
            return f.read()


def post(path, xml, token=None, cert="doctor", headers=(), **kw):
    hdrs = ["Content-Type: application/xml"] + list(headers)
    if token is not None:
        hdrs.append("Authorization: Bearer " + token)
    return curl(path, cert=cert, data=xml, headers=hdrs, **kw)


ISSUE = "/v3/eprescription/doctor/issue"
CANCEL = "/v3/eprescription/doctor/cancel"
FETCH = "/v3/eprescription/pharmacy/fetchdispense"
NOMENCLATURES = "/v2/nomenclatures/all/get"
PRACTICE = "/v2/nomenclatures/medical-practice-info"


def reason_of(reply):
    """The first error reason, read the way the library's HTTP error builder reads it."""
    text = reply.text
    marker = text.find(':reason value="')
    if marker < 0:
        return None
    start = marker + len(':reason value="')
    return text[start:text.index('"', start)]


class SimTestCase(unittest.TestCase):
    def setUp(self):
        control({"reset": True, "clearJournal": True})


class TokenTest(SimTestCase):
    def test_token_is_issued_for_a_client_certificate_and_journaled_masked(self):
        reply = curl("/token")
        self.assertEqual(reply.status, 200, reply.text)
        self.assertIn(":message", reply.text)
        contents = reply.xml().find("{*}contents")
        token = contents.find("{*}accessToken").get("value")
        expires = contents.find("{*}expiresOn").get("value")
        self.assertRegex(expires, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        self.assertGreater(time.mktime(time.strptime(expires[:19], "%Y-%m-%dT%H:%M:%S")) - time.mktime(
            time.gmtime()), 3000)

        # The journal knows who asked and never holds the token itself.
        issue = post(ISSUE, sign(P001), token)
        self.assertEqual(issue.status, 200, issue.text)
        with open(SIM["journal"], encoding="utf-8") as f:
            self.assertNotIn(token, f.read())
        entries = journal()
        self.assertEqual(entries[0]["clientCert"]["serial"], ident("doctor")["serial"])
        self.assertEqual(entries[1]["headers"]["Authorization"], "Bearer " + token[:8] + "…")

    def test_token_needs_a_trusted_client_certificate(self):
        cases = [
            # (listener, identity, expected HTTP status or None for a refused handshake)
            ("base", None, 401),
            ("authBase", None, None),
            ("authBase", "rogue", None),
            ("authBase", "expired", None),
            ("authBase", "selfsigned", None),
            ("authBase", "doctor", 200),
        ]
        for base, who, status in cases:
            with self.subTest(base=base, who=who):
                reply = curl("/token", cert=who, base=base)
                if status is None:
                    self.assertNotEqual(reply.rc, 0, "handshake should fail")
                else:
                    self.assertEqual(reply.status, status, reply.text)
        self.assertEqual(reason_of(curl("/token", cert=None)), "A client certificate is required")
        self.assertTrue(any(e.get("event") == "tls-error" for e in journal()))

    def test_challenge_answer_is_not_a_token(self):
        control({"token": {"mode": "challenge"}})
        reply = curl("/token")
        self.assertEqual(reply.status, 200)
        self.assertIn(":challenge", reply.text)
        challenge = reply.xml().find(".//{*}challenge").get("value")
        refused = post(ISSUE, sign(P001), challenge)
        self.assertEqual(refused.status, 401)
        self.assertEqual(reason_of(refused), "A challenge is not an access token")

    def test_expired_token_is_announced_and_refused(self):
        control({"token": {"expiresIn": -60}})
        reply = curl("/token")
        expires = reply.xml().find(".//{*}expiresOn").get("value")
        self.assertLess(time.mktime(time.strptime(expires[:19], "%Y-%m-%dT%H:%M:%S")), time.mktime(time.gmtime()))
        token = reply.xml().find(".//{*}accessToken").get("value")
        refused = post(ISSUE, sign(P001), token)
        self.assertEqual((refused.status, reason_of(refused)), (401, "The access token has expired"))

        control({"token": {"enforceExpiry": False}})
        self.assertEqual(post(ISSUE, sign(P001), token).status, 200)

        # Revoked on the server while the client still believes in it.
        control({"revokeTokens": True})
        revoked = post(ISSUE, sign(P001), token)
        self.assertEqual((revoked.status, reason_of(revoked)), (401, "The access token is not valid"))


class EPrescriptionTest(SimTestCase):
    def test_issue_cancel_and_dispensing_check(self):
        token = get_token()
        issued = post(ISSUE, sign(P001), token)
        self.assertEqual(issued.status, 200, issued.text)
        root = issued.xml()
        self.assertEqual(root.find("{*}header/{*}messageType").get("value"), "P002")
        self.assertEqual(root.find("{*}header/{*}recipientId").get("value"), "0123456789")
        nrn = root.find("{*}contents/{*}nrnPrescription").get("value")
        self.assertRegex(nrn, r"^\d{5}A\d{6}$")
        self.assertEqual(root.find("{*}contents/{*}lrn").get("value"), "Z0123456789ABCDEF")
        self.assertEqual(root.find("{*}contents/{*}status").get("value"), "1")
        self.assertIsNone(root.find("{*}warnings"))
        # Issuing the same LRN again gives the same NRN.
        again = post(ISSUE, sign(P001), token).xml()
        self.assertEqual(again.find("{*}contents/{*}nrnPrescription").get("value"), nrn)

        p007 = message("P007", '<mavu:nrnPrescription value="%s"/><mavu:revokeReason value="грешка"/>' % nrn)
        cancelled = post(CANCEL, sign(p007), token).xml()
        self.assertEqual(cancelled.find("{*}header/{*}messageType").get("value"), "P008")
        self.assertEqual(cancelled.find("{*}contents/{*}status").get("value"), "4")

        p013 = message("P013", '<mavu:nrnPrescription value="%s"/>' % nrn)
        checked = post(FETCH, sign(p013), token).xml()
        self.assertEqual(checked.find("{*}contents/{*}foundNumber").get("value"), "1")
        result = checked.find("{*}contents/{*}results/{*}prescription")
        self.assertEqual((result.find("{*}nrnPrescription").get("value"), result.find("{*}status").get("value")),
                         (nrn, "4"))

        signature = requests_to("issue")[0]["signature"]
        self.assertTrue(signature["valid"])
        self.assertEqual(signature["signer"]["serial"], ident("doctor")["serial"])

    def test_paths_may_carry_a_host_prefix_and_chunked_bodies(self):
        # A proxy receives the whole endpoint in its path; hosts may also carry a path of their own.
        token = get_token()
        for path in ["/proxy/127.0.0.1:1/v3/eprescription/doctor/issue", "/nhis" + ISSUE]:
            with self.subTest(path):
                self.assertEqual(post(path, sign(P001), token).status, 200)
        chunked = post(ISSUE, sign(P001), token, headers=["Transfer-Encoding: chunked"])
        self.assertEqual(chunked.status, 200, chunked.text)
        self.assertEqual([e["path"] for e in requests_to("issue")],
                         ["/proxy/127.0.0.1:1/v3/eprescription/doctor/issue", "/nhis" + ISSUE, ISSUE])

    def test_refused_requests_get_error_answers(self):
        token = get_token()
        signed = sign(P001)
        tampered = signed.replace('value="0041010101"', 'value="0041010102"')
        p007 = sign(message("P007", '<mavu:nrnPrescription value="X"/><mavu:revokeReason value="r"/>'))
        cases = [
            ("unsigned", ISSUE, P001, token, 400, "Invalid signature: the message is not signed"),
            ("tampered", ISSUE, tampered, token, 400, "Invalid signature: data and digest do not match"),
            ("fragment reference", ISSUE, sign(P001, uri="#p"), token, 400,
             'Invalid signature: the signature must hold one reference to the whole document (an empty URI)'),
            ("unrelated CA", ISSUE, sign(P001, "rogue"), token, 400,
             "Invalid signature: certificate refused: unable to get local issuer certificate"),
            ("expired signer", ISSUE, sign(P001, "expired"), token, 400,
             "Invalid signature: certificate refused: certificate has expired"),
            ("self-signed", ISSUE, sign(P001, "selfsigned"), token, 400,
             "Invalid signature: certificate refused: self-signed certificate"),
            ("no token", ISSUE, signed, None, 401, "No access token (Authorization: Bearer) was sent"),
            ("unknown token", ISSUE, signed, "not-a-token", 401, "The access token is not valid"),
            ("wrong type", ISSUE, p007, token, 400, "Expected a P001 message, got 'P007'"),
            ("not XML", CANCEL, "{}", token, 400, None),
            ("missing NRN", FETCH, sign(message("P013", "")), token, 400, "Missing value: nrnPrescription"),
            ("unknown path", "/v1/eprescription/doctor/issue", signed, token, 404, None),
        ]
        for name, path, body, tok, status, reason in cases:
            with self.subTest(name):
                reply = post(path, body, tok)
                self.assertEqual(reply.status, status, reply.text)
                self.assertIn(":message", reply.text)
                if path != "/v1/eprescription/doctor/issue":
                    self.assertEqual(reply.xml().find("{*}header/{*}messageType").get("value"), "P099")
                if reason:
                    self.assertEqual(reason_of(reply), reason)
        self.assertFalse(any(e["status"] == 200 for e in requests_to("issue")))

    def test_requests_that_break_the_wire_rules_are_refused(self):
        token = get_token()
        p007 = '<mavu:nrnPrescription value="X"/><mavu:revokeReason value="r"/>'
        cases = [
            ("order of the contents", ISSUE, P001.replace("<mavu:contents><mavu:prescription", "<mavu:contents>"
                                                          "<mavu:subject/><mavu:prescription"),
             "contents.prescription comes after subject, out of order"),
            ("order of a medication", ISSUE,
             P001.replace('<mavu:form value="10"/><mavu:quantityValue value="2"/>',
                          '<mavu:quantityValue value="2"/><mavu:form value="10"/>'),
             "contents.prescription.group.medication.form comes after quantityValue, out of order"),
            ("order of the header", ISSUE, message("P001", "", {"messageId": None}).replace(
                '<mavu:createdOn', '<mavu:messageId value="0F8FAD5B-D9CB-469F-A165-70867728950E"/><mavu:createdOn'),
             "header.messageId comes after messageType, out of order"),
            ("-1 written", ISSUE, P001.replace('<mavu:asNeeded value="false"/>',
                                               '<mavu:asNeeded value="false"/><mavu:route value="-1"/>'),
             "carries '-1', which stands for an absent value"),
            ("one space written", CANCEL, message("P007", p007.replace('value="r"', 'value=" "')),
             "contents.revokeReason carries ' ', which stands for an absent value and is not written"),
            ("empty text written", ISSUE, P001.replace('<mavu:lrn', '<mavu:lrn value=""/><mavu:x', 1),
             "contents.prescription.lrn carries '', which stands for an absent value and is not written"),
            ("exponent", ISSUE, P001.replace('value="0.5"', 'value="5E-1"'), "'5E-1' is not a plain decimal"),
            ("trailing zero", ISSUE, P001.replace('value="0.5"', 'value="0.50"'), "'0.50' is not a plain decimal"),
            ("Boolean in capitals", ISSUE, P001.replace('value="false"', 'value="False"'),
             "'False' is not a plain bool"),
            ("createdOn without offset", ISSUE, message("P001", "", {"createdOn": "2024-03-10T10:00:00.000"}),
             "createdOn is local time with milliseconds and its UTC offset"),
            ("createdOn in UTC letter", ISSUE, message("P001", "", {"createdOn": "2024-03-10T08:00:00.000Z"}),
             "createdOn is local time with milliseconds and its UTC offset"),
            ("recipient", CANCEL, message("P007", p007, {"recipient": "5"}), "the recipient kind of the national"),
            ("message identifier", CANCEL, message("P007", p007, {"messageId": "0f8fad5b-d9cb-469f-a165-70867728950e"}),
             "the message identifier is an upper-case GUID"),
            ("system name", FETCH, message("P013", '<mavu:nrnPrescription value="X"/>', {"senderISName": "other"}),
             "the sending system is named"),
            ("cancel order", CANCEL, message("P007", '<mavu:revokeReason value="r"/><mavu:nrnPrescription value="X"/>'),
             "contents.nrnPrescription comes after revokeReason, out of order"),
            ("unknown element", FETCH, message("P013", '<mavu:nrnPrescription value="X"/><mavu:lrn value="Y"/>'),
             "contents.lrn is not an element of contents"),
            ("written twice", FETCH, message("P013", '<mavu:nrnPrescription value="X"/>' * 2),
             "contents.nrnPrescription is written twice"),
            ("never in an issue", ISSUE, P001.replace('<mavu:quantityValue value="2"/>',
                                                      '<mavu:nhifCode value="N1"/><mavu:quantityValue value="2"/>'),
             "an issue request never carries prescription/group/medication/nhifCode"),
            ("schema of another type", CANCEL, message("P007", p007).replace("MAVU-P007.xsd", "MAVU-P001.xsd"),
             "does not name the P007 schema"),
        ]
        for name, path, body, reason in cases:
            with self.subTest(name):
                reply = post(path, sign(body), token)
                self.assertEqual(reply.status, 400, reply.text)
                self.assertEqual(reply.xml().find("{*}contents/{*}error/{*}type").get("value"), "SIM410")
                self.assertIn(reason, reason_of(reply))
        # The same rules pass what keeps them, and can be switched off for a deliberately partial request.
        self.assertEqual(post(ISSUE, sign(P001), token).status, 200)
        control({"checkWire": False})
        self.assertEqual(post(FETCH, sign(message("P013", '<mavu:nrnPrescription value="X"/>' * 2)), token).status,
                         200)

    def test_configured_answers(self):
        token = get_token()
        control({"issue": {"warnings": 2, "status": "2", "nrn": "240000000001"}})
        issued = post(ISSUE, sign(P001), token).xml()
        warnings = issued.findall("{*}warnings")
        self.assertEqual(len(warnings), 2)
        self.assertEqual([w.find("{*}code").get("value") for w in warnings], ["W001", "W002"])
        self.assertEqual(warnings[0].find("{*}nrnTarget").get("value"), "240000000001")
        self.assertEqual(issued.find("{*}contents/{*}status").get("value"), "2")

        p013 = sign(message("P013", '<mavu:nrnPrescription value="240000000001"/>'))
        control({"fetchdispense": {"results": [{"status": "3", "isFulfilled": "true", "statusReason": "изпълнена"},
                                               {"nrnPrescription": "240000000002", "status": "2"}]}})
        two = post(FETCH, p013, token).xml()
        self.assertEqual(two.find("{*}contents/{*}foundNumber").get("value"), "2")
        results = two.findall("{*}contents/{*}results")
        self.assertEqual([r.find("{*}prescription/{*}nrnPrescription").get("value") for r in results],
                         ["240000000001", "240000000002"])
        dispense = results[0].find("{*}dispense")
        self.assertEqual(dispense.find("{*}group/{*}medication/{*}medicationCode").get("value"), "1001")
        self.assertIsNone(results[1].find("{*}dispense"))

        control({"fetchdispense": {"foundNumber": 0, "results": []}})
        none = post(FETCH, p013, token).xml()
        self.assertEqual(none.find("{*}contents/{*}foundNumber").get("value"), "0")
        self.assertIsNone(none.find("{*}contents/{*}results"))

    def test_error_answer_with_configured_errors_for_the_next_call_only(self):
        token = get_token()
        control({"faults": {"issue": {"errors": [{"type": "SIM101", "reason": "първа", "description": ""},
                                                  {"type": "SIM102", "reason": "втора"}, "трета"],
                                       "times": 1}}})
        reply = post(ISSUE, sign(P001), token)
        self.assertEqual(reply.status, 400)
        errors = reply.xml().findall("{*}contents/{*}error")
        self.assertEqual([(e.find("{*}type").get("value"), e.find("{*}reason").get("value")) for e in errors],
                         [("SIM101", "първа"), ("SIM102", "втора"), ("SIM103", "трета")])
        self.assertIsNone(errors[0].find("{*}description"), "an empty description is left out")
        self.assertEqual(post(ISSUE, sign(P001), token).status, 200)
        # The refused call was still checked: its signature shows in the journal.
        self.assertTrue(requests_to("issue")[0]["signature"]["valid"])


class FaultTest(SimTestCase):
    def test_http_status_with_reason(self):
        token = get_token()
        p007 = sign(message("P007", '<mavu:nrnPrescription value="X"/><mavu:revokeReason value="r"/>'))
        for status, reason in [(404, "Няма такава рецепта"), (418, "teapot"), (503, "Поддръжка")]:
            with self.subTest(status=status):
                control({"faults": {"cancel": {"status": status, "reason": reason}}})
                reply = post(CANCEL, p007, token)
                self.assertEqual(reply.status, status)
                self.assertEqual(reason_of(reply), reason)
                self.assertEqual(reply.xml().find("{*}header/{*}messageType").get("value"), "P099")

    def test_malformed_answers(self):
        c001 = message("C001", '<mavu:nomenclatureId value="CL001"/>')
        for kind in ["notxml", "truncated", "wrongroot", "empty"]:
            with self.subTest(kind):
                control({"faults": {"nomenclatures": {"malformed": kind}}})
                reply = post(NOMENCLATURES, c001)
                self.assertEqual(reply.status, 200)
                if kind != "truncated":
                    self.assertNotIn(b":message", reply.body)
                with self.assertRaises(ET.ParseError):
                    ET.fromstring(reply.body) if kind != "wrongroot" else self.fail_unless_wrong_root(reply)
        control({"faults": {"nomenclatures": {"malformed": "drop"}}})
        self.assertEqual(post(NOMENCLATURES, c001).rc, 52, "an empty reply ends the exchange")

    def fail_unless_wrong_root(self, reply):
        root = ET.fromstring(reply.body)
        self.assertEqual(root.tag.split("}")[-1], "response")
        raise ET.ParseError("wrong root")

    def test_delay_is_honoured(self):
        c001 = message("C001", '<mavu:nomenclatureId value="CL001"/>')
        control({"faults": {"*": {"delay": 1.0}}})
        started = time.monotonic()
        self.assertEqual(post(NOMENCLATURES, c001).status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertEqual(post(NOMENCLATURES, c001, extra=["--max-time", "0.4"]).rc, 28)

    def test_drip_sends_the_whole_body_in_paused_pieces(self):
        with open(os.path.join(HERE, "fixtures", "downloads", "report.xml"), "rb") as f:
            expected = f.read()
        piece = (len(expected) + 3) // 4  # four pieces, three pauses
        control({"faults": {"download": {"drip": 0.3, "dripBytes": piece}}})
        started = time.monotonic()
        reply = curl("/files/report.xml")
        self.assertEqual((reply.status, reply.body), (200, expected))
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        # A client that gives up mid-body leaves the simulator serving the next request.
        self.assertEqual(curl("/files/report.xml", extra=["--max-time", "0.5"]).rc, 28)
        control({"faults": {"download": None}})
        self.assertEqual(curl("/files/report.xml").body, expected)


class CodeListTest(SimTestCase):
    def test_c001_gets_c002_with_meta_attributes(self):
        c001 = message("C001", '<mavu:nomenclatureId value="CL020"/><mavu:nomenclatureId value="CL999"/>'
                               '<mavu:nomenclatureId value="CL404"/>')
        reply = post(NOMENCLATURES, c001)
        self.assertEqual(reply.status, 200, reply.text)
        root = reply.xml()
        self.assertEqual(root.find("{*}header/{*}messageType").get("value"), "C002")
        lists = root.findall("{*}contents/{*}nomenclature")
        self.assertEqual([n.find("{*}nomenclatureId").get("value") for n in lists], ["CL020", "CL999"])
        day = lists[0].find("{*}entry")
        self.assertEqual((day.find("{*}key").get("value"), day.find("{*}description").get("value")), ("d", "Ден"))
        meta = day.find("{*}meta")
        self.assertEqual((meta.find("{*}name").get("value"), meta.find("{*}value").get("value")), ("plural", "Дни"))
        self.assertEqual(requests_to("nomenclatures")[0]["lists"]["answered"], ["CL020", "CL999"])

    def test_lists_set_at_run_time(self):
        control({"lists": {"CL777": {"entries": [{"key": "1", "description": "едно", "meta": {"x": "y"}}]},
                           "CL001": {"entries": []}}})
        root = post(NOMENCLATURES, message("C001", '<mavu:nomenclatureId value="CL777"/>'
                                                   '<mavu:nomenclatureId value="CL001"/>')).xml()
        lists = root.findall("{*}contents/{*}nomenclature")
        self.assertEqual(lists[0].find("{*}entry/{*}meta/{*}value").get("value"), "y")
        self.assertIsNone(lists[1].find("{*}entry"))

    def test_fund_rest_list_is_json_with_flat_attributes(self):
        reply = curl("/api/nomenclature/v1.0.1/NCL016", headers=["Content-Type: application/json"])
        self.assertEqual(reply.status, 200)
        data = json.loads(reply.body)
        lst = data["contents"]["nomenclature"][0]
        self.assertEqual(lst["nomenclatureId"], "NCL016")
        self.assertEqual(lst["entry"][0], {"key": "1", "description": "Основен пакет", "code_group": "A",
                                           "valid_from": "2020-01-01"})
        self.assertEqual(curl("/api/nomenclature/v1.0.1/NCL404").status, 404)
        as_xml = curl("/api/nomenclature/v1.0.1/NCL018", headers=["Content-Type: text/xml"]).xml()
        self.assertEqual(as_xml.tag, "{https://nhif.sim.invalid}message")
        entry = as_xml.find("{*}contents/{*}nomenclature/{*}entry")
        self.assertEqual([(m.find("{*}name").get("value"), m.find("{*}value").get("value"))
                          for m in entry.findall("{*}meta")], [("nhif_spec", "01")])

    def test_practice_query(self):
        token = get_token()
        c017 = message("C017", '<mavu:practiceNumber value="2201234567"/>')
        reply = post(PRACTICE, c017, token)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(reply.xml().find("{*}contents/{*}name").get("value"), "АИПМП Д-р Иван Тестов ЕООД")
        unknown = post(PRACTICE, message("C017", '<mavu:practiceNumber value="0000000000"/>'), token)
        self.assertEqual(unknown.xml().find("{*}header/{*}messageType").get("value"), "C099")
        self.assertEqual(post(PRACTICE, c017).status, 401)


class FilesTest(SimTestCase):
    def test_download_announces_the_file_name(self):
        reply = curl("/files/report.xml")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["content-disposition"], 'attachment; filename="report.xml"')
        self.assertNotIn("content-disposition", curl("/files/report.xml?noname=1").headers)

    def test_update_folder_honours_byte_ranges(self):
        data = SIM["update_bytes"]
        path = "/novaup/Zorvik-P.inf"
        head = curl(path, extra=["-I"])
        self.assertEqual((head.status, head.headers["accept-ranges"]), (200, "bytes"))
        self.assertEqual(head.headers["content-length"], str(len(data)))
        cases = [("0-9", 206, data[0:10], "bytes 0-9/1024"),
                 ("1000-", 206, data[1000:], "bytes 1000-1023/1024"),
                 ("-4", 206, data[-4:], "bytes 1020-1023/1024"),
                 ("1020-5000", 206, data[1020:], "bytes 1020-1023/1024"),
                 ("2000-2001", 416, b"", "bytes */1024")]
        for rng, status, body, content_range in cases:
            with self.subTest(rng):
                reply = curl(path, extra=["-r", rng])
                self.assertEqual((reply.status, reply.body, reply.headers.get("content-range")),
                                 (status, body, content_range))
        self.assertEqual(curl(path).body, data)
        control({"update": {"acceptRanges": False}})
        plain = curl(path, extra=["-r", "0-9"])
        self.assertEqual((plain.status, len(plain.body)), (200, len(data)))
        self.assertNotIn("accept-ranges", plain.headers)
        self.assertEqual(curl("/../outside.txt", extra=["--path-as-is"]).status, 404)

    def test_a_cut_on_one_path_breaks_that_transfer_midway(self):
        data = SIM["update_bytes"]
        path = "/novaup/Zorvik-P.inf"
        control({"faults": {"update": {"malformed": "cut", "path": "novaup/Zorvik-P.inf", "times": 2}}})
        self.assertEqual(curl("/novaup/missing.inf").status, 404, "another path is served and uses no turn")
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                cut = curl(path)
                self.assertEqual(cut.rc, 18, "curl reports a partial file")
                self.assertEqual((cut.status, cut.headers["content-length"]), (200, str(len(data))))
                self.assertEqual(cut.body, data[:len(data) // 2])
        self.assertEqual(curl(path).body, data)

    def test_update_folder_can_ask_for_authentication(self):
        control({"update": {"requireAuth": True}})
        self.assertEqual(curl("/novaup/Zorvik-P.inf").status, 401)
        self.assertEqual(curl("/novaup/Zorvik-P.inf", extra=["-u", ":"]).status, 200)

    def test_error_report_sink_over_plain_http(self):
        soap = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
                '<ReportError xmlns="https://reports.example/"><error><StartDateTime>2024-03-10T10:00:00'
                '</StartDateTime><ProductName>Zorvik P</ProductName><ShortDescription>Забранен достъп'
                '</ShortDescription><Recurrence>3</Recurrence></error></ReportError></soap:Body></soap:Envelope>')
        reply = curl("/ErravoService.asmx", cert=None, base="httpBase", data=soap,
                     headers=["Content-Type: text/xml; charset=utf-8",
                              'SOAPAction: "https://reports.example/ReportError"'])
        self.assertEqual(reply.status, 200, reply.text)
        self.assertIn(b"ReportErrorResponse", reply.body)
        with urllib.request.urlopen(SIM["httpBase"] + "/__reports", timeout=10) as r:
            reports = json.load(r)
        self.assertEqual(reports[0]["error"]["ShortDescription"], "Забранен достъп")
        self.assertEqual(reports[0]["error"]["Recurrence"], "3")
        control({"faults": {"report": {"soapFault": "busy"}}})
        fault = curl("/ErravoService.asmx", cert=None, base="httpBase", data=soap)
        self.assertEqual(fault.status, 500)
        self.assertIn(b"<faultstring>busy</faultstring>", fault.body)


class ConfigurationTest(unittest.TestCase):
    def test_file_then_command_line_then_control_layering(self):
        import simulator
        path = os.path.join(SIM["work"], "config.json")
        with open(path, "w") as f:
            json.dump({"token": {"expiresIn": 5}, "faults": {"issue": {"status": 503}}}, f)
        args = simulator.parse_args(["--pki", SIM["manifest"]["folder"], "--config", path,
                                     "--journal", os.path.join(SIM["work"], "layering.jsonl"),
                                     "--set", "token.mode=challenge", "--set", 'faults.cancel={"delay": 0.5}',
                                     "--set", "namespace=urn:x"])
        sim = simulator.Simulator(args)
        self.assertEqual(sim.config["token"], dict(simulator.DEFAULT_CONFIG["token"], expiresIn=5, mode="challenge"))
        self.assertEqual(sim.config["faults"], {"issue": {"status": 503}, "cancel": {"delay": 0.5}})
        self.assertEqual(sim.config["namespace"], "urn:x")
        simulator.deep_merge(sim.config, {"faults": {"issue": None}, "issue": {"warnings": 2}})
        self.assertEqual(sim.config["faults"], {"cancel": {"delay": 0.5}})
        self.assertEqual(sim.config["issue"]["status"], "1")
        sim.reset()
        self.assertEqual(sim.config["faults"], {"issue": {"status": 503}, "cancel": {"delay": 0.5}})
        self.assertEqual(simulator.DEFAULT_CONFIG["faults"], {}, "the defaults stay untouched")


    def test_published_samples_are_served_as_lists(self):
        import simulator
        samples = os.path.join(HERE, "..", "data", "code-lists")
        self.assertTrue(os.path.isfile(os.path.join(samples, "cl020.json")), "missing " + samples + "/cl020.json")
        args = simulator.parse_args(["--pki", SIM["manifest"]["folder"], "--code-list-samples", samples,
                                     "--journal", os.path.join(SIM["work"], "samples.jsonl")])
        cl020 = simulator.Simulator(args).load_list("CL020", "nomenclatures")
        by_key = {e["key"]: e for e in cl020["entries"]}
        self.assertEqual(by_key["wk"], {"key": "wk", "description": "Седмица", "meta": {"plural": "Седмици"}})
        self.assertEqual(len(cl020["entries"]), 7)


class PkiTest(unittest.TestCase):
    def test_second_call_reuses_the_files(self):
        folder = SIM["manifest"]["folder"]
        before = os.stat(os.path.join(folder, "doctor.key")).st_mtime_ns
        again = pki.ensure_pki(folder)
        self.assertEqual(os.stat(os.path.join(folder, "doctor.key")).st_mtime_ns, before)
        self.assertEqual(again["identities"]["doctor"]["serial"], "5A1001A1B2C3D4E5")

    def test_pkcs12_files_open_with_the_known_password(self):
        doctor = ident("doctor")
        for path, extra in [(doctor["p12"], []), (doctor["p12Legacy"], ["-legacy"])]:
            with self.subTest(path):
                proc = subprocess.run(["openssl", "pkcs12", "-in", path, "-passin", "pass:" + doctor["password"],
                                       "-nokeys", "-clcerts"] + extra, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("BEGIN CERTIFICATE", proc.stdout)
        # The legacy file really is legacy: OpenSSL 3 refuses it without the legacy provider.
        refused = subprocess.run(["openssl", "pkcs12", "-in", doctor["p12Legacy"], "-passin", "pass:secret",
                                  "-nokeys"], capture_output=True)
        self.assertNotEqual(refused.returncode, 0)


if __name__ == "__main__":
    unittest.main()
