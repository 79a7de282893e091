#pragma once

// Small mapped classes shaped like the national system's messages (a prescription request, a code-list answer),
// used to exercise the mapping. The real contents classes live with their subsystems.

#include "TestSupport.h"
#include "messages/Collections.h"
#include "messages/Envelope.h"
#include "messages/XmlReader.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <ostream>

class TTestDosage : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestDosage, TObject)
public:
    TTestDosage();
    qint32 fSequence = 0;
    bool fAsNeeded = false;
    qint32 fRoute = -1;
    double fDoseQuantityValue = 0;
    QString fDoseQuantityCode;
    qint32 fFrequency = -1; // absent unless set, like route
    std::unique_ptr<TIntCollector> fWhen;
    std::unique_ptr<TIntCollector> fOffset;
    QString fText;
    QString fInterpretation;
};

class TTestDosages : public TTypedCollector<TTestDosage>
{
    ZORVIK_MAPPED_CLASS(TTestDosages, TCollector)
};

class TTestMedication : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestMedication, TObject)
public:
    TTestMedication();
    QString fSequenceId;
    QString fMedicationCode;
    QString fNote;
    std::unique_ptr<TTestDosages> fDosageInstruction;
};

class TTestMedications : public TTypedCollector<TTestMedication>
{
    ZORVIK_MAPPED_CLASS(TTestMedications, TCollector)
};

// A collection field whose key in JSON (medications) differs from its wire name (medication).
class TTestGroup : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestGroup, TObject)
public:
    TTestGroup();
    QString fGroupIdentifier;
    std::unique_ptr<TTestMedications> fMedications;
};

class TTestGroups : public TTypedCollector<TTestGroup>
{
    ZORVIK_MAPPED_CLASS(TTestGroups, TCollector)
};

class TTestPrescription : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestPrescription, TObject)
public:
    TTestPrescription();
    QString fLrn;
    QString fCategory;
    QString fIsProtocolBased;
    QString fAllowedRepeatsNumber;
    std::unique_ptr<TTestGroups> fGroup;
};

class TTestVarious : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestVarious, TObject)
public:
    QString fAge;
    QString fWeight;
};

class TTestSubject : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestSubject, TObject)
public:
    TTestSubject();
    QString fIdentifier;
    QString fCity;
    std::unique_ptr<TTestVarious> fVarious;
};

class TTestRequester : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestRequester, TObject)
public:
    TTestRequester();
    QString fPmi;
    std::unique_ptr<TValue> fQualification;
    QString fPhone;
};

class TTestRequest : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestRequest, TObject)
public:
    TTestRequest();
    std::unique_ptr<TTestPrescription> fPrescription;
    std::unique_ptr<TTestSubject> fSubject;
    std::unique_ptr<TTestRequester> fRequester;
};

class TTestAnswer : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestAnswer, TObject)
public:
    QString fNrnPrescription;
    QString fLrn;
    QString fStatus;
};

// A message root as the message classes will have it: header, contents chosen by the header's type, warnings
// created on demand.
class TTestMessage : public TObject, public TMappingHooks
{
    ZORVIK_MAPPED_CLASS(TTestMessage, TObject)
public:
    TTestMessage();
    std::unique_ptr<TMavuHeader> fHeader;
    std::unique_ptr<TObject> fContents;
    std::unique_ptr<TMavuWarnings> fWarnings;
    QString fApiVersion = QStringLiteral("v1");

    void PrepareProperty(std::string_view name, TObject& instance) override;
    void InspectDocument(QByteArrayView documentText) override;
    int fInspected = 0;
    bool fSawChallenge = false;
};

// Every simple kind, the special classes and an enumeration, in one class.
class TTestKinds : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestKinds, TObject)
public:
    TTestKinds();
    QString fText;
    qint32 fNumber = 0;
    qint64 fBig = 0;
    double fRatio = 0;
    bool fFlag = false;
    TMavuNS fKind = TMavuNS::ns_Mavu;
    std::unique_ptr<TValue> fTag;
    std::unique_ptr<TStringCollector> fNames;
    std::unique_ptr<TIntCollector> fCodes;
    std::unique_ptr<TStringList> fLines;
    std::unique_ptr<TTestVarious> fChild; // null until set
};

// A derived class: base properties come first.
class TTestDerivedKinds : public TTestKinds
{
    ZORVIK_MAPPED_CLASS(TTestDerivedKinds, TTestKinds)
public:
    QString fExtra;
};

// Code-list shapes: entries with a key, a description and name/value meta attributes.
class TTestMeta : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestMeta, TObject)
public:
    QString fName;
    QString fValue;
    QString GetName() const { return fName; }
    // Blanks in attribute names become "_", as the code-list rows need them for column names.
    void SetName(const QString& v) { fName = v.trimmed().replace(u' ', u'_'); }
};

class TTestMetas : public TTypedCollector<TTestMeta>
{
    ZORVIK_MAPPED_CLASS(TTestMetas, TCollector)
};

class TTestEntry : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestEntry, TObject)
public:
    TTestEntry();
    QString fKey;
    QString fDescription;
    std::unique_ptr<TTestMetas> fMeta;
};

class TTestEntries : public TTypedCollector<TTestEntry>
{
    ZORVIK_MAPPED_CLASS(TTestEntries, TCollector)
};

class TTestNomenclature : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestNomenclature, TObject)
public:
    TTestNomenclature();
    QString fNomenclatureId;
    std::unique_ptr<TTestEntries> fEntry;
};

class TTestNomenclatures : public TTypedCollector<TTestNomenclature>
{
    ZORVIK_MAPPED_CLASS(TTestNomenclatures, TCollector)
};

class TTestC002 : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestC002, TObject)
public:
    TTestC002();
    std::unique_ptr<TTestNomenclatures> fNomenclature;
};

// An object that may hold another of its own class (for nesting tests).
class TTestNode : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestNode, TObject)
public:
    QString fName;
    std::unique_ptr<TTestNode> fNode;
};

// A value class of its own, held by a property that starts empty.
class TTestQualification : public TValue
{
    ZORVIK_MAPPED_CLASS(TTestQualification, TValue)
};

class TTestValueHolder : public TObject
{
    ZORVIK_MAPPED_CLASS(TTestValueHolder, TObject)
public:
    std::unique_ptr<TTestQualification> fQualification;
};

// The fixed prescription request of the golden file.
std::unique_ptr<TTestMessage> MakeGoldenRequest();
// Envelope options of the national system used by the tests.
TXmlDocumentOptions TestEnvelope(const QString& messageType, bool useNameSpace = true);
QByteArray ReadTestData(const QString& name);

// Compares two texts line by line and reports the first line that differs (readable golden-file failures).
::testing::AssertionResult SameText(const QByteArray& actual, const QByteArray& expected);
