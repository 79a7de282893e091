/*
 * Registers the properties of the mapped test classes and builds the fixtures that the mapping
 * tests read and compare. Constructors create child objects and collections up front, so the
 * mapping and the golden request find them non-null. fChild, fNode, fContents and fWarnings stay
 * null until something sets them. TTestMessage picks its contents class from the header's message
 * type when the mapping prepares "contents", so fMessageType must already be filled by then.
 * MakeGoldenRequest fills a P001 request with edge values, ReadTestData loads a stored message,
 * and SameText reports the first line where two texts differ.
 */
#include "TestClasses.h"

#include "TestSupport.h"

#include <QFile>

// Each ZORVIK_PROP entry pairs a wire name with the field that holds it; the list is what the
// mapping walks for this class.
ZORVIK_DEFINE_CLASS(TTestDosage)
{
    return {
        ZORVIK_PROP(sequence, fSequence),
        ZORVIK_PROP(asNeeded, fAsNeeded),
        ZORVIK_PROP(route, fRoute),
        ZORVIK_PROP(doseQuantityValue, fDoseQuantityValue),
        ZORVIK_PROP(doseQuantityCode, fDoseQuantityCode),
        ZORVIK_PROP(frequency, fFrequency),
        ZORVIK_PROP(when, fWhen),
        ZORVIK_PROP(offset, fOffset),
        ZORVIK_PROP(text, fText),
        ZORVIK_PROP(interpretation, fInterpretation),
    };
}
// fWhen and fOffset exist from the start, even when empty, because MakeGoldenRequest calls Add on
// them without checking for null.
TTestDosage::TTestDosage() : fWhen(std::make_unique<TIntCollector>()), fOffset(std::make_unique<TIntCollector>())
{
}

// TTestDosages adds no properties of its own; its items are TTestDosage objects through
// TTypedCollector.
ZORVIK_DEFINE_EMPTY_CLASS(TTestDosages)

ZORVIK_DEFINE_CLASS(TTestMedication)
{
    return {
        ZORVIK_PROP(sequenceId, fSequenceId),
        ZORVIK_PROP(medicationCode, fMedicationCode),
        ZORVIK_PROP(note, fNote),
        ZORVIK_PROP(dosageInstruction, fDosageInstruction),
    };
}
// The dosage collection is created here so that AddItem can be called on a fresh medication.
TTestMedication::TTestMedication() : fDosageInstruction(std::make_unique<TTestDosages>())
{
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestMedications)

ZORVIK_DEFINE_CLASS(TTestGroup)
{
    return {
        ZORVIK_PROP(groupIdentifier, fGroupIdentifier),
        ZORVIK_PROP(medication, fMedications),
    };
}
TTestGroup::TTestGroup() : fMedications(std::make_unique<TTestMedications>())
{
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestGroups)

ZORVIK_DEFINE_CLASS(TTestPrescription)
{
    // Flags and counts are kept as QString here, so the golden request can give them texts such as
    // "false" or a single blank.
    return {
        ZORVIK_PROP(lrn, fLrn),
        ZORVIK_PROP(category, fCategory),
        ZORVIK_PROP(isProtocolBased, fIsProtocolBased),
        ZORVIK_PROP(allowedRepeatsNumber, fAllowedRepeatsNumber),
        ZORVIK_PROP(group, fGroup),
    };
}
TTestPrescription::TTestPrescription() : fGroup(std::make_unique<TTestGroups>())
{
}

ZORVIK_DEFINE_CLASS(TTestVarious)
{
    return {
        ZORVIK_PROP(age, fAge),
        ZORVIK_PROP(weight, fWeight),
    };
}

ZORVIK_DEFINE_CLASS(TTestSubject)
{
    return {
        ZORVIK_PROP(identifier, fIdentifier),
        ZORVIK_PROP(city, fCity),
        ZORVIK_PROP(various, fVarious),
    };
}
TTestSubject::TTestSubject() : fVarious(std::make_unique<TTestVarious>())
{
}

ZORVIK_DEFINE_CLASS(TTestRequester)
{
    return {
        ZORVIK_PROP(pmi, fPmi),
        ZORVIK_PROP(qualification, fQualification),
        ZORVIK_PROP(phone, fPhone),
    };
}
// fQualification starts as an empty TValue; the golden request gives it two attributes through
// SetAttribute.
TTestRequester::TTestRequester() : fQualification(std::make_unique<TValue>())
{
}

ZORVIK_DEFINE_CLASS(TTestRequest)
{
    return {
        ZORVIK_PROP(prescription, fPrescription),
        ZORVIK_PROP(subject, fSubject),
        ZORVIK_PROP(requester, fRequester),
    };
}
TTestRequest::TTestRequest()
    : fPrescription(std::make_unique<TTestPrescription>()), fSubject(std::make_unique<TTestSubject>()),
      fRequester(std::make_unique<TTestRequester>())
{
}

ZORVIK_DEFINE_CLASS(TTestAnswer)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
        ZORVIK_PROP(lrn, fLrn),
        ZORVIK_PROP(status, fStatus),
    };
}

// fApiVersion is registered through ZORVIK_FIELD with no wire name, unlike the three properties
// before it.
ZORVIK_DEFINE_CLASS(TTestMessage)
{
    return {
        ZORVIK_PROP(header, fHeader),
        ZORVIK_PROP(contents, fContents),
        ZORVIK_PROP(warnings, fWarnings),
        ZORVIK_FIELD(fApiVersion),
    };
}
// Only the header is created here: contents are chosen later in PrepareProperty, and warnings are
// created on demand there.
TTestMessage::TTestMessage() : fHeader(std::make_unique<TMavuHeader>())
{
}

// Acts only when the object being prepared is this message itself, so a nested object with a
// property of the same name is left alone. Each call for "contents" replaces fContents and drops
// any earlier one. "warnings" is created only while absent, so repeated calls keep what is already
// collected.
void TTestMessage::PrepareProperty(std::string_view name, TObject& instance)
{
    if (&instance != this)
        return;
    if (name == "contents") {
        // The match is exact and case-sensitive: "P002" gives TTestAnswer, while "p002", an empty
        // type or an unset header give TMavuContent_ErrorRes.
        const QString& type = fHeader->fMessageType;
        if (type == QLatin1String("P001"))
            fContents = std::make_unique<TTestRequest>();
        else if (type == QLatin1String("P002"))
            fContents = std::make_unique<TTestAnswer>();
        else if (type == QLatin1String("C002"))
            fContents = std::make_unique<TTestC002>();
        else
            fContents = std::make_unique<TMavuContent_ErrorRes>();
    } else if (name == "warnings" && !fWarnings) {
        fWarnings = std::make_unique<TMavuWarnings>();
    }
}

// Counts every call. fSawChallenge is overwritten each time, so it reflects only the last document
// inspected.
void TTestMessage::InspectDocument(QByteArrayView documentText)
{
    ++fInspected;
    fSawChallenge = documentText.indexOf(QByteArrayView(":challenge")) >= 0;
}

ZORVIK_DEFINE_CLASS(TTestKinds)
{
    return {
        ZORVIK_PROP(text, fText),   ZORVIK_PROP(number, fNumber), ZORVIK_PROP(big, fBig),
        ZORVIK_PROP(ratio, fRatio), ZORVIK_PROP(flag, fFlag),     ZORVIK_PROP(kind, fKind),
        ZORVIK_PROP(tag, fTag),     ZORVIK_PROP(names, fNames),   ZORVIK_PROP(codes, fCodes),
        ZORVIK_PROP(lines, fLines), ZORVIK_PROP(child, fChild),
    };
}
TTestKinds::TTestKinds()
    : fTag(std::make_unique<TValue>()), fNames(std::make_unique<TStringCollector>()),
      fCodes(std::make_unique<TIntCollector>()), fLines(std::make_unique<TStringList>())
{
}

ZORVIK_DEFINE_CLASS(TTestDerivedKinds)
{
    return {
        ZORVIK_PROP(extra, fExtra),
    };
}

ZORVIK_DEFINE_CLASS(TTestMeta)
{
    return {
        ZORVIK_PROP_RW(name, fName, GetName, SetName),
        ZORVIK_PROP(value, fValue),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestMetas)

ZORVIK_DEFINE_CLASS(TTestEntry)
{
    return {
        ZORVIK_PROP(key, fKey),
        ZORVIK_PROP(description, fDescription),
        ZORVIK_PROP(meta, fMeta),
    };
}
TTestEntry::TTestEntry() : fMeta(std::make_unique<TTestMetas>())
{
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestEntries)

ZORVIK_DEFINE_CLASS(TTestNomenclature)
{
    return {
        ZORVIK_PROP(nomenclatureId, fNomenclatureId),
        ZORVIK_PROP(entry, fEntry),
    };
}
TTestNomenclature::TTestNomenclature() : fEntry(std::make_unique<TTestEntries>())
{
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestNomenclatures)

ZORVIK_DEFINE_CLASS(TTestC002)
{
    return {
        ZORVIK_PROP(nomenclature, fNomenclature),
    };
}
TTestC002::TTestC002() : fNomenclature(std::make_unique<TTestNomenclatures>())
{
}

ZORVIK_DEFINE_CLASS(TTestNode)
{
    return {
        ZORVIK_PROP(name, fName),
        ZORVIK_PROP(node, fNode),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TTestQualification)

ZORVIK_DEFINE_CLASS(TTestValueHolder)
{
    return {
        ZORVIK_PROP(qualification, fQualification),
    };
}

// Builds the fixed P001 request field by field. Integers are left at or set to -1 to mark absence,
// text contains characters special in XML, and text breaks lines with CR LF.
std::unique_ptr<TTestMessage> MakeGoldenRequest()
{
    auto m = std::make_unique<TTestMessage>();
    TMavuHeader& h = *m->fHeader;
    h.fSender = QStringLiteral("1");
    h.fSenderId = QStringLiteral("2300000012");
    h.fSenderISName = QStringLiteral("Zorvik-P ver 2.03");
    h.fRecipient = 4;
    h.fRecipientId = QStringLiteral("MAVU");
    h.fMessageId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    h.fMessageType = QStringLiteral("P001");
    h.fCreatedOn = QStringLiteral("2024-03-10T09:15:30.123+02:00");

    auto request = std::make_unique<TTestRequest>();
    TTestPrescription& p = *request->fPrescription;
    p.fLrn = QStringLiteral("9c1f7a52-3b1e-4d0b-a5a4-1d2a3b4c5d6e");
    p.fCategory = QStringLiteral("T1");
    p.fIsProtocolBased = QStringLiteral("false");
    p.fAllowedRepeatsNumber = QStringLiteral(" "); // one blank: absent
    // AddItem hands back a new item that stays owned by the collector; this single group receives
    // both medications.
    TTestGroup* group = p.fGroup->AddItem();

    TTestMedication* first = group->fMedications->AddItem();
    first->fSequenceId = QStringLiteral("1");
    first->fMedicationCode = QStringLiteral("SA123");
    first->fNote = QStringLiteral("Аналгин 500 mg & вода \"Девин\" <студена>");
    TTestDosage* d1 = first->fDosageInstruction->AddItem();
    d1->fSequence = 1;
    // A fractional dose, so a double value with a decimal part is exercised.
    d1->fDoseQuantityValue = 0.5;
    d1->fDoseQuantityCode = QStringLiteral("245");
    d1->fFrequency = 3;
    d1->fWhen->Add(1);
    d1->fWhen->Add(8);
    d1->fOffset->Add(0);
    d1->fOffset->Add(-1); // list values have no omission rule
    d1->fInterpretation = QStringLiteral("0.5 таблетка 3 пъти на ден");

    TTestMedication* second = group->fMedications->AddItem();
    second->fSequenceId = QStringLiteral("2");
    second->fMedicationCode = QStringLiteral("SA456");
    TTestDosage* d2 = second->fDosageInstruction->AddItem();
    d2->fSequence = 1;
    d2->fAsNeeded = true;
    // Route 0 is set explicitly: unlike the default -1, zero is a real value.
    d2->fRoute = 0;
    d2->fDoseQuantityValue = 2;
    // Set to -1, its absence marker, so this dosage ends up with no frequency even though the
    // field was assigned.
    d2->fFrequency = -1;
    // The CR LF pair inside the text must survive the round trip unchanged.
    d2->fText = QStringLiteral("ред 1\r\nред 2");

    TTestSubject& s = *request->fSubject;
    s.fIdentifier = QStringLiteral("7501020018");
    s.fCity = QStringLiteral("гр. Пловдив");

    TTestRequester& r = *request->fRequester;
    r.fPmi = QStringLiteral("2300000012");
    // Two attributes on the same TValue; a second SetAttribute call adds an attribute instead of
    // replacing the first.
    r.fQualification->SetAttribute(QStringLiteral("value"), QStringLiteral("2081"));
    r.fQualification->SetAttribute(QStringLiteral("nhifCode"), QStringLiteral("01"));
    // The phone is the text "-1". The -1 convention belongs to integer fields, and this one is a
    // string.
    r.fPhone = QStringLiteral("-1");

    // Ownership moves into the message; `request` is null after this line.
    m->fContents = std::move(request);
    return m;
}

// Builds the namespace info (prefix "mavu", type ns_Mavu) and hands it to EnvelopeOptions together
// with two example namespace URIs and the message type. useNameSpace defaults to true in the
// declaration.
TXmlDocumentOptions TestEnvelope(const QString& messageType, bool useNameSpace)
{
    TMavuNSInfo ns;
    ns.Prefix = QStringLiteral("mavu");
    ns.TypeNS = TMavuNS::ns_Mavu;
    return EnvelopeOptions(ns, useNameSpace, true, QStringLiteral("https://ns.example.invalid/nhis"),
                           QStringLiteral("https://ns.example.invalid/nhif"), messageType);
}

// Looks only under tests/data/messages of the source tree. A missing file records a non-fatal
// failure and returns an empty array, so the caller continues and then fails on its own
// comparison.
QByteArray ReadTestData(const QString& name)
{
    QFile f(testsupport::SourceDir() + QStringLiteral("/tests/data/messages/") + name);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing test data " << name.toStdString();
        return {};
    }
    return f.readAll();
}

::testing::AssertionResult SameText(const QByteArray& actual, const QByteArray& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Splitting on '\n' keeps any '\r' at the end of each line, so a CR LF against LF difference
    // shows up as a differing line.
    const QList<QByteArray> a = actual.split('\n');
    const QList<QByteArray> e = expected.split('\n');
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        const QByteArray al = a.value(i);
        const QByteArray el = e.value(i);
        if (al != el) {
            return ::testing::AssertionFailure() << "line " << (i + 1) << "\n  actual:   " << al.toStdString()
                                                 << "\n  expected: " << el.toStdString();
        }
    }
    // Reached when only a trailing newline differs: "a" splits into one line and "a\n" into "a"
    // and "", and value(1) of the shorter list is also empty.
    return ::testing::AssertionFailure() << "texts differ";
}
