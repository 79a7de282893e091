"""XML of the national system's messages, as the simulator writes and reads it.

Answers are written from plain Python values with the mapping the national system uses: a dict is an element
with child elements, a list repeats its element once per item, a simple value becomes an empty element whose
`value` attribute holds it, and None or "" is left out. Every element carries the root's prefix.
"""

import datetime
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

XSI = "http://www.w3.org/2001/XMLSchema-instance"
DSIG = "http://www.w3.org/2000/09/xmldsig#"
ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature"


def local(tag):
    """Local name of an ElementTree tag ({uri}name or prefix-less name)."""
    return tag.rsplit("}", 1)[-1]


def namespace_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def now_iso():
    """Local time with milliseconds and UTC offset, as the national system stamps its messages."""
    t = datetime.datetime.now().astimezone()
    offset = t.strftime("%z")
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (t.microsecond // 1000) + offset[:3] + ":" + offset[3:]


def utc_iso(dt):
    return dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (dt.microsecond // 1000)


def _text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def attr(text):
    """Attribute text for double quotes: clients look for value="..." literally."""
    return escape(text, {'"': "&quot;", "\n": "&#10;", "\r": "&#13;", "\t": "&#9;"})


def _write(lines, prefix, name, value, depth):
    pad = "  " * depth
    tag = "%s:%s" % (prefix, name) if prefix else name
    if value is None or value == "":
        return
    if isinstance(value, list):
        for item in value:
            _write(lines, prefix, name, item, depth)
        return
    if isinstance(value, dict):
        lines.append("%s<%s>" % (pad, tag))
        for k, v in value.items():
            _write(lines, prefix, k, v, depth + 1)
        lines.append("%s</%s>" % (pad, tag))
        return
    lines.append('%s<%s value="%s"/>' % (pad, tag, attr(_text(value))))


def envelope(prefix, ns_uri, msg_type, contents, warnings=None, header=None, schema_ns=True):
    """A whole message document: header, contents, then one warnings element per warning."""
    h = {
        "sender": "4",
        "senderId": "NHIS",
        "senderISName": "Zorvik national-system simulator",
        "recipient": "1",
        "recipientId": "",
        "messageId": str(uuid.uuid4()).upper(),
        "messageType": msg_type,
        "createdOn": now_iso(),
    }
    if header:
        h.update({k: v for k, v in header.items() if v is not None})
    if schema_ns:
        decl = ' xmlns:xsi="%s" xmlns:%s="%s" xsi:schemaLocation="%s"' % (
            XSI, prefix, attr(ns_uri), attr("%s %s/api/v1/MAVU-%s.xsd" % (ns_uri, ns_uri, msg_type)))
    else:
        decl = ' xmlns:%s="%s"' % (prefix, attr(ns_uri))
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<%s:message%s>" % (prefix, decl)]
    _write(lines, prefix, "header", h, 1)
    if contents is not None:
        if contents:
            _write(lines, prefix, "contents", contents, 1)
        else:
            lines.append("  <%s:contents/>" % prefix)
    for w in warnings or []:
        _write(lines, prefix, "warnings", w, 1)
    lines.append("</%s:message>" % prefix)
    return "\n".join(lines) + "\n"


class Message:
    """A parsed request: the root element and helpers that read values by local-name paths."""

    def __init__(self, body):
        self.root = ET.fromstring(body)
        self.namespace = namespace_of(self.root.tag)
        self.prefix_tag = self.root.tag

    def child(self, path, start=None):
        node = self.root if start is None else start
        for part in path.split("/"):
            node = next((c for c in node if local(c.tag) == part), None)
            if node is None:
                return None
        return node

    def children(self, path, start=None):
        parent_path, _, name = path.rpartition("/")
        parent = self.child(parent_path, start) if parent_path else (self.root if start is None else start)
        return [] if parent is None else [c for c in parent if local(c.tag) == name]

    def value(self, path, start=None):
        """The value attribute of the element at path, else its text; None when the element is missing."""
        node = self.child(path, start)
        if node is None:
            return None
        if "value" in node.attrib:
            return node.attrib["value"]
        return (node.text or "").strip()

    def values(self, path, start=None):
        return [c.attrib.get("value", (c.text or "").strip()) for c in self.children(path, start)]

    def header(self, name):
        return self.value("header/" + name)

    @property
    def message_type(self):
        return self.header("messageType") or ""


def signature_shape_problem(body):
    """Why the document's signature cannot cover the whole message, or None when its shape is sound.

    xmlsec only checks what the signature references, so a valid signature over a fragment, or one kept
    outside the message element, would otherwise pass.
    """
    root = ET.fromstring(body)
    sigs = [c for c in root if c.tag == "{%s}Signature" % DSIG]
    if not sigs:
        if any(e.tag == "{%s}Signature" % DSIG for e in root.iter()):
            return "the signature is not a child of the message element"
        return "the message is not signed"
    if len(sigs) > 1:
        return "the message carries more than one signature"
    refs = sigs[0].findall("{%s}SignedInfo/{%s}Reference" % (DSIG, DSIG))
    if len(refs) != 1 or refs[0].get("URI") != "":
        return "the signature must hold one reference to the whole document (an empty URI)"
    algos = [t.get("Algorithm") for t in refs[0].findall("{%s}Transforms/{%s}Transform" % (DSIG, DSIG))]
    if ENVELOPED not in algos:
        return "the signature is not enveloped"
    if sigs[0].find(".//{%s}X509Certificate" % DSIG) is None:
        return "the signature carries no X509 certificate"
    return None


def signer_certificate_pem(body):
    root = ET.fromstring(body)
    node = root.find("{%s}Signature/{%s}KeyInfo/{%s}X509Data/{%s}X509Certificate" % (DSIG, DSIG, DSIG, DSIG))
    if node is None or not (node.text or "").strip():
        return None
    b64 = "".join(node.text.split())
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n"


def soap_response(ns_uri, operation):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap:Body><%sResponse xmlns="%s"/></soap:Body></soap:Envelope>\n' % (operation, attr(ns_uri)))


def soap_fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><soap:Fault>'
            '<faultcode>soap:Server</faultcode><faultstring>%s</faultstring>'
            '</soap:Fault></soap:Body></soap:Envelope>\n' % escape(text))
