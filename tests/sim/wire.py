"""The national system's reading of an e-prescription request: the wire rules it can check on its own.

Written from the published message rules, not from the client's code, so that the simulator is a second,
independent reader of what the client sends:

  * the envelope: root `mavu:message` declaring `xsi` and `mavu`, `xsi:schemaLocation` naming the type's schema,
    children `header` then `contents` (a request has no `warnings`); every element in the root's namespace;
  * the header: its eight elements in their order, sender kind 1 or 2, recipient 4 / "MAVU", an upper-case GUID
    as message identifier, the sending system's name and version, `createdOn` with milliseconds and a UTC offset;
  * each contents class: its elements only, in the class's order, a repeated element only where the property is
    a list; simple values in a `value` attribute of an empty element, never "", " " or "-1" (those mean absent
    and are not written), decimals in plain form (no exponent, no trailing zeros), integers, dates and the
    true/false texts in their forms;
  * the issue request's fixed values and the elements it never carries.

check(root, body) answers (problem, faulty attribute path) or None.
"""

import re

import simxml

# Kinds of simple values.
TEXT, INT, DECIMAL, BOOL, TRUE_FALSE, DATE = "text", "int", "decimal", "bool", "true/false", "date"
INT_LIST, TVALUE = "int-list", "tvalue"

# class name -> [(element, kind or class name, repeated)], in wire order.
CLASSES = {
    "Header": [("sender", TEXT, False), ("senderId", TEXT, False), ("senderISName", TEXT, False),
               ("recipient", INT, False), ("recipientId", TEXT, False), ("messageId", TEXT, False),
               ("messageType", TEXT, False), ("createdOn", TEXT, False)],
    "P001": [("prescription", "Prescription", False), ("subject", "Subject", False),
             ("requester", "Requester", False)],
    "Prescription": [("lrn", TEXT, False), ("authoredOn", DATE, False), ("category", TEXT, False),
                     ("isProtocolBased", TRUE_FALSE, False), ("protocolNumber", TEXT, False),
                     ("protocolDate", DATE, False), ("rhifNumber", TEXT, False), ("basedOn", TEXT, False),
                     ("financingSource", TEXT, False), ("dispensationType", TEXT, False),
                     ("allowedRepeatsNumber", TEXT, False), ("supplements", TEXT, False),
                     ("group", "MedicationGroup", True)],
    "MedicationGroup": [("groupIdentifier", TEXT, False), ("medication", "Medication", True)],
    "Medication": [("sequenceId", TEXT, False), ("medicationCode", TEXT, False), ("form", TEXT, False),
                   ("priority", TEXT, False), ("note", TEXT, False), ("mkb", TEXT, False), ("nhifCode", TEXT, False),
                   ("quantityValue", TEXT, False), ("isQuantityByForm", TRUE_FALSE, False),
                   ("isSubstitutionAllowed", TRUE_FALSE, False), ("effectiveDosePeriod", "EffectiveDosePeriod", False),
                   ("dosageInstruction", "DosageInstruction", True)],
    "EffectiveDosePeriod": [("start", DATE, False), ("end", DATE, False)],
    "DosageInstruction": [("sequence", INT, False), ("asNeeded", BOOL, False), ("route", INT, False),
                          ("doseQuantityValue", DECIMAL, False), ("doseQuantityCode", TEXT, False),
                          ("frequency", INT, False), ("period", INT, False), ("periodUnit", TEXT, False),
                          ("boundsDuration", INT, False), ("boundsDurationUnit", TEXT, False),
                          ("when", INT_LIST, True), ("offset", INT_LIST, True), ("text", TEXT, False),
                          ("interpretation", TEXT, False)],
    "Subject": [("identifierType", TEXT, False), ("identifier", TEXT, False), ("birthDate", DATE, False),
                ("gender", TEXT, False), ("prBookNumber", TEXT, False), ("name", "SubjectName", False),
                ("address", "Address", False), ("nationality", TEXT, False), ("phone", TEXT, False),
                ("email", TEXT, False), ("various", "Various", False)],
    "SubjectName": [("given", TEXT, False), ("middle", TEXT, False), ("family", TEXT, False)],
    "Address": [("country", TEXT, False), ("county", TEXT, False), ("city", TEXT, False), ("line", TEXT, False),
                ("postalCode", TEXT, False)],
    "Various": [("age", TEXT, False), ("weight", TEXT, False), ("isPregnant", TRUE_FALSE, False),
                ("isBreastFeeding", TRUE_FALSE, False)],
    "Requester": [("pmi", TEXT, False), ("pmiDeputy", TEXT, False), ("qualification", TVALUE, False),
                  ("role", TEXT, False), ("practiceNumber", TEXT, False), ("rhifAreaNumber", TEXT, False),
                  ("nhifNumber", TEXT, False), ("phone", TEXT, False), ("email", TEXT, False)],
    "P007": [("nrnPrescription", TEXT, False), ("revokeReason", TEXT, False)],
    "P013": [("nrnPrescription", TEXT, False)],
}

ABSENT = ("", " ", "-1")
FORMS = {
    INT: re.compile(r"^-?[0-9]+$"),
    DECIMAL: re.compile(r"^-?[0-9]+(\.[0-9]*[1-9])?$"),
    BOOL: re.compile(r"^(true|false)$"),
    TRUE_FALSE: re.compile(r"^(true|false)$"),
    DATE: re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}$"),
}
GUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
CREATED_ON = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$")
SYSTEM_NAME = re.compile(r"^Zorvik-P ver [0-9]+\.[0-9]{2,}$")
# Elements an issue request never carries.
NEVER_IN_ISSUE = ["prescription/group/medication/effectiveDosePeriod", "prescription/group/medication/mkb",
                  "prescription/group/medication/nhifCode", "subject/prBookNumber", "subject/address/postalCode"]


class WireError(Exception):
    def __init__(self, problem, path):
        super().__init__(problem)
        self.problem = problem
        self.path = path


def _ours(element, ns):
    return simxml.namespace_of(element.tag) == ns


def _check_simple(element, kind, path):
    if len(element) or (element.text or "").strip():
        raise WireError("%s must be an empty element with a value attribute" % path, path)
    if "value" not in element.attrib:
        raise WireError("%s has no value attribute" % path, path)
    value = element.attrib["value"]
    if kind != INT_LIST and value in ABSENT:
        raise WireError("%s carries %r, which stands for an absent value and is not written" % (path, value), path)
    form = FORMS.get(INT if kind == INT_LIST else kind)
    if form and not form.match(value):
        raise WireError("%s: %r is not a plain %s" % (path, value, kind), path)


def _check_tvalue(element, path):
    if len(element):
        raise WireError("%s must have no child elements" % path, path)
    names = list(element.attrib)
    if names[:1] != ["value"] or not set(names) <= {"value", "nhifCode"}:
        raise WireError("%s: attributes %s, expected value first and then nhifCode only" % (path, names), path)
    if element.attrib["value"] in ABSENT:
        raise WireError("%s has no qualification value" % path, path)


def _check_object(element, class_name, ns, path):
    if "value" in element.attrib:
        raise WireError("%s is an object and takes no value attribute" % path, path)
    properties = CLASSES[class_name]
    positions = {name: i for i, (name, _, _) in enumerate(properties)}
    last = -1
    for child in element:
        if simxml.namespace_of(child.tag) == simxml.DSIG:
            continue  # the signature is not part of the message's data
        name = simxml.local(child.tag)
        child_path = "%s.%s" % (path, name)
        if not _ours(child, ns):
            raise WireError("%s is not in the message's namespace" % child_path, child_path)
        if name not in positions:
            raise WireError("%s is not an element of %s" % (child_path, path), child_path)
        at = positions[name]
        _, kind, repeated = properties[at]
        if at < last:
            raise WireError("%s comes after %s, out of order" % (child_path, properties[last][0]), child_path)
        if at == last and not repeated:
            raise WireError("%s is written twice" % child_path, child_path)
        last = at
        if kind == TVALUE:
            _check_tvalue(child, child_path)
        elif kind in CLASSES:
            _check_object(child, kind, ns, child_path)
        else:
            _check_simple(child, kind, child_path)


def _find(root, path):
    node = root
    for part in path.split("/"):
        node = next((c for c in node if simxml.local(c.tag) == part), None)
        if node is None:
            return None
    return node


def _header_values(header):
    return {simxml.local(c.tag): c.attrib.get("value", "") for c in header}


def check(root, body):
    """None for a request that keeps the rules; else (problem, faulty attribute path)."""
    try:
        _check(root, body)
    except WireError as e:
        return e.problem, e.path
    return None


def _check(root, body):
    ns = simxml.namespace_of(root.tag)
    start = re.search(r"<mavu:message(\s[^>]*)?>", body.decode("utf-8", "replace"))
    if simxml.local(root.tag) != "message" or not start:
        raise WireError("the root element must be mavu:message", "message")
    declared = dict(re.findall(r'xmlns:(\w+)="([^"]*)"', start.group(1) or ""))
    if declared.get("xsi") != simxml.XSI or declared.get("mavu") != ns:
        raise WireError("the root must declare xsi and mavu", "message")
    parts = [c for c in root if simxml.namespace_of(c.tag) != simxml.DSIG]
    names = [simxml.local(c.tag) for c in parts]
    if names != ["header", "contents"]:
        raise WireError("the message holds %s, expected header and contents in that order" % names, "message")
    header, contents = parts
    _check_object(header, "Header", ns, "header")
    values = _header_values(header)
    msg_type = values.get("messageType", "")
    if msg_type not in CLASSES:
        raise WireError("%r is no request type" % msg_type, "header.messageType")
    location = root.attrib.get("{%s}schemaLocation" % simxml.XSI)
    if location != "%s %s/api/v1/MAVU-%s.xsd" % (ns, ns, msg_type):
        raise WireError("xsi:schemaLocation %r does not name the %s schema" % (location, msg_type), "message")
    rules = [
        ("sender", values.get("sender") in ("1", "2"), "the sender kind is 1 or 2"),
        ("senderId", bool(values.get("senderId")), "the sender's identifier is missing"),
        ("senderISName", bool(SYSTEM_NAME.match(values.get("senderISName", ""))),
         "the sending system is named as 'Zorvik-P ver <major>.<minor, two digits>'"),
        ("recipient", values.get("recipient") == "4", "the recipient kind of the national system is 4"),
        ("recipientId", values.get("recipientId") == "MAVU", "the recipient kind 4 is named MAVU"),
        ("messageId", bool(GUID.match(values.get("messageId", ""))), "the message identifier is an upper-case GUID"),
        ("createdOn", bool(CREATED_ON.match(values.get("createdOn", ""))),
         "createdOn is local time with milliseconds and its UTC offset"),
    ]
    for name, kept, rule in rules:
        if not kept:
            raise WireError("header.%s %r: %s" % (name, values.get(name), rule), "header." + name)
    _check_object(contents, msg_type, ns, "contents")
    if msg_type == "P001":
        _check_issue(contents, values)


def _check_issue(contents, header):
    for path in NEVER_IN_ISSUE:
        if _find(contents, path) is not None:
            raise WireError("an issue request never carries %s" % path, "contents." + path.replace("/", "."))

    def value(path, start=contents):
        node = _find(start, path)
        return None if node is None else node.attrib.get("value")

    pmi = value("requester/pmi")
    if pmi is not None and pmi != header.get("senderId"):
        raise WireError("the requester %r is not the sender %r" % (pmi, header.get("senderId")), "contents.requester.pmi")
    if value("prescription/category") not in (None, "T1"):
        raise WireError("the category of a prescription is T1", "contents.prescription.category")
    kind, repeats = value("prescription/dispensationType"), value("prescription/allowedRepeatsNumber")
    if kind is not None and (kind not in ("1", "2") or (kind == "2") != (repeats is not None)):
        raise WireError("dispensationType %r with allowedRepeatsNumber %r" % (kind, repeats),
                        "contents.prescription.dispensationType")
    groups = [c for c in _find(contents, "prescription") or [] if simxml.local(c.tag) == "group"]
    for group in groups:
        meds = [c for c in group if simxml.local(c.tag) == "medication"]
        for number, med in enumerate(meds, 1):
            if value("sequenceId", med) not in (None, str(number)):
                raise WireError("medication %d has sequenceId %r" % (number, value("sequenceId", med)),
                                "contents.prescription.group.medication.sequenceId")
            if value("priority", med) not in (None, "1"):
                raise WireError("the priority of a medication is 1", "contents.prescription.group.medication.priority")
