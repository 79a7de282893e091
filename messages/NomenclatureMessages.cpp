/*
 * Declares the mapped property lists and text rules of the code-list exchange (nomenclatures with
 * entries and metadata, vaccine lots, deputizations and practice wards), and the message class
 * that maps a header's message type to one of these contents classes, an action and an endpoint.
 * The type index comes from the kCodeListTypes table and drives GetContentObject, GetActionPath
 * and the inherited URL building. Constructors create the nested collections, so readers fill them
 * and callers do not meet them as null.
 */
#include "messages/NomenclatureMessages.h"

ZORVIK_DEFINE_CLASS(TMetaData)
{
    return {
        ZORVIK_PROP_RW(name, fName, GetName, SetName),
        ZORVIK_PROP_RW(value, fValue, StoredValue, SetValue),
    };
}

// The name is trimmed first and then each space becomes an underscore: " lot no " becomes
// "lot_no".
void TMetaData::SetName(const QString& name)
{
    fName = name.trimmed().replace(u' ', u'_');
}

// Single quotes are stored as double quotes: "it's" is kept as it"s.
void TMetaData::SetValue(const QString& value)
{
    fValue = value.trimmed().replace(u'\'', u'"');
}

// This reverses SetValue's replacement with two single quotes, so the stored it"s is read as
// it''s. The mapped property reads StoredValue instead.
QString TMetaData::GetValue() const
{
    return fValue.trimmed().replace(QStringLiteral("\""), QStringLiteral("''"));
}

ZORVIK_DEFINE_EMPTY_CLASS(TMetaDataCollection)

ZORVIK_DEFINE_CLASS(TEntry)
{
    return {
        ZORVIK_PROP(key, fKey),
        ZORVIK_PROP_RW(description, fDescription, GetDescription, SetDescription),
        ZORVIK_PROP(meta, fMeta),
    };
}

// The metadata collection always exists, even for an entry read without "meta".
TEntry::TEntry() : fMeta(std::make_unique<TMetaDataCollection>())
{
}

TEntry::~TEntry() = default;

void TEntry::SetDescription(const QString& description)
{
    fDescription = description.trimmed().replace(u'\'', u'"');
}

ZORVIK_DEFINE_EMPTY_CLASS(TEntryCollection)

ZORVIK_DEFINE_CLASS(TNomenclature)
{
    return {
        ZORVIK_PROP(nomenclatureId, fNomenclatureId),
        ZORVIK_PROP(entry, fEntry),
    };
}

// The entry collection is created here so reading appends entries to it.
TNomenclature::TNomenclature() : fEntry(std::make_unique<TEntryCollection>())
{
}

TNomenclature::~TNomenclature() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TNomenclatures)

ZORVIK_DEFINE_CLASS(TMavuContent_C001Req)
{
    return {
        ZORVIK_PROP(nomenclatureId, fNomenclatureId),
        ZORVIK_PROP(updateDate, fUpdateDate),
    };
}

// GetActionPath on the fund side reads the first string of this collection, so the collector has
// to exist before any request is sent.
TMavuContent_C001Req::TMavuContent_C001Req() : fNomenclatureId(std::make_unique<TStringCollector>())
{
}

TMavuContent_C001Req::~TMavuContent_C001Req() = default;

ZORVIK_DEFINE_CLASS(TMavuContent_C002Res)
{
    return {
        ZORVIK_PROP(nomenclature, fNomenclature),
    };
}

TMavuContent_C002Res::TMavuContent_C002Res() : fNomenclature(std::make_unique<TNomenclatures>())
{
}

TMavuContent_C002Res::~TMavuContent_C002Res() = default;

ZORVIK_DEFINE_CLASS(TNomenclatureContent)
{
    return {
        ZORVIK_PROP(nomenclature, fNomenclature),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TMavuContent_C003Req)

ZORVIK_DEFINE_CLASS(TVaccineLot)
{
    return {
        ZORVIK_PROP(vaccineCode, fVaccineCode),
        ZORVIK_PROP(lotNumber, fLotNumber),
        ZORVIK_PROP(expirationDate, fExpirationDate),
        ZORVIK_PROP(dosesInContainer, fDosesInContainer),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TVaccineLots)

ZORVIK_DEFINE_CLASS(TMavuContent_C004Res)
{
    return {
        ZORVIK_PROP(vaccineLot, fVaccineLot),
    };
}

TMavuContent_C004Res::TMavuContent_C004Res() : fVaccineLot(std::make_unique<TVaccineLots>())
{
}

TMavuContent_C004Res::~TMavuContent_C004Res() = default;

ZORVIK_DEFINE_CLASS(TPeriodEx)
{
    return {
        ZORVIK_PROP(startDate, fStartDate),
        ZORVIK_PROP(endDate, fEndDate),
        ZORVIK_PROP(include, fInclude),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TPeriodExs)

ZORVIK_DEFINE_CLASS(TMavuContent_C013Req)
{
    return {
        ZORVIK_PROP(pmi, fPmi),
        ZORVIK_PROP(pmiDeputy, fPmiDeputy),
        ZORVIK_PROP(qualification, fQualification),
        ZORVIK_PROP(role, fRole),
        ZORVIK_PROP(practiceNumber, fPracticeNumber),
        ZORVIK_PROP(period, fPeriod),
    };
}

// The period collection is created empty, so a request without periods is still written.
TMavuContent_C013Req::TMavuContent_C013Req() : fPeriod(std::make_unique<TPeriodExs>())
{
}

TMavuContent_C013Req::~TMavuContent_C013Req() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TMavuContent_C014Res)

ZORVIK_DEFINE_CLASS(TMavuContent_C015Req)
{
    return {
        ZORVIK_PROP(pmi, fPmi),
        ZORVIK_PROP(fromDate, fFromDate),
        ZORVIK_PROP(toDate, fToDate),
    };
}

ZORVIK_DEFINE_CLASS(TPeriod)
{
    return {
        ZORVIK_PROP(startDate, fStartDate),
        ZORVIK_PROP(endDate, fEndDate),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TPeriods)

ZORVIK_DEFINE_CLASS(TDeputize)
{
    return {
        ZORVIK_PROP(pmi, fPmi),       ZORVIK_PROP(qualification, fQualification),
        ZORVIK_PROP(role, fRole),     ZORVIK_PROP(practiceNumber, fPracticeNumber),
        ZORVIK_PROP(period, fPeriod),
    };
}

TDeputize::TDeputize() : fPeriod(std::make_unique<TPeriods>())
{
}

TDeputize::~TDeputize() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TDeputizes)

ZORVIK_DEFINE_CLASS(TMavuContent_C016Res)
{
    return {
        ZORVIK_PROP(deputizedBy, fDeputizedBy),
        ZORVIK_PROP(deputizing, fDeputizing),
    };
}

// Both directions get their own collection; an answer lists the deputizations by others and of
// others separately.
TMavuContent_C016Res::TMavuContent_C016Res()
    : fDeputizedBy(std::make_unique<TDeputizes>()), fDeputizing(std::make_unique<TDeputizes>())
{
}

TMavuContent_C016Res::~TMavuContent_C016Res() = default;

ZORVIK_DEFINE_CLASS(TMavuContent_C017Req)
{
    return {
        ZORVIK_PROP(practiceNumber, fPracticeNumber),
    };
}

ZORVIK_DEFINE_CLASS(TWard)
{
    return {
        ZORVIK_PROP(ward, fWard),
        ZORVIK_PROP(name, fName),
        ZORVIK_PROP(canHospitalize, fCanHospitalize),
        ZORVIK_PROP(competenceLevel, fCompetenceLevel),
        ZORVIK_PROP(qualification, fQualification),
        ZORVIK_PROP(beds, fBeds),
    };
}

// The bed collection is created empty for each ward.
TWard::TWard() : fBeds(std::make_unique<TStringCollector>())
{
}

TWard::~TWard() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TWards)

ZORVIK_DEFINE_CLASS(TMavuContent_C018Res)
{
    return {
        ZORVIK_PROP(practiceNumber, fPracticeNumber),
        ZORVIK_PROP(name, fName),
        ZORVIK_PROP(ward, fWard),
    };
}

TMavuContent_C018Res::TMavuContent_C018Res() : fWard(std::make_unique<TWards>())
{
}

TMavuContent_C018Res::~TMavuContent_C018Res() = default;

// ---------------------------------------------------------------------------------------------------------------
// Message classes

namespace {

// Position 0 first; the index of a type is its position minus one.
constexpr const char* kCodeListTypes[] = {"9999", "C099",   "C001",   "C002",   "C003",   "C004",
                                          "C013", "C014",   "C015",   "C016",   "C017",   "C018",
                                          "R099", "PRE001", "PRE002", "NCR001", "NCA001", "NCE099"};
// Error types are found with TypeIsIn, so MessageTypeIsError is true exactly for these six
// strings, compared with case.
constexpr const char* kCodeListErrorTypes[] = {"9999", "C099", "R099", "PRE001", "PRE002", "NCE099"};

} // namespace

ZORVIK_DEFINE_EMPTY_CLASS(TMavuMessage_N)

int TMavuMessage_N::GetMessageTypeIndex() const
{
    const QString type = MessageType();
    // The fund's answers carry no message type; when the type is empty for a fund kind, index 2 is
    // used, which GetContentObject reads as a C002 answer.
    if (type.isEmpty() && IsFundKind())
        return 2;
    // The index is the table position minus one: "C001" gives 1, "NCR001" gives 14, "NCA001" gives
    // 15, and an unknown type gives -2.
    return TypeIndexIn(kCodeListTypes, type);
}

bool TMavuMessage_N::MessageTypeIsError() const
{
    // For example, "C001" is not in this table and gives false.
    return TypeIsIn(kCodeListErrorTypes, MessageType());
}

QString TMavuMessage_N::GetActionPath(quint32 index) const
{
    // For fund kinds, the action does not come from the index: it is the first code-list id of a
    // C001 request, and for any other contents it is empty.
    if (IsFundKind()) {
        const auto* request = ContentsAs<TMavuContent_C001Req>();
        return request ? request->fNomenclatureId->GetString(0) : QString();
    }
    // Index 0 comes from type indexes 1 and 2, and index 1 from type indexes 3 and 4.
    switch (index) {
    case 0:
        return QStringLiteral("get");
    case 1:
        return QStringLiteral("vaccinelotnumber");
    default:
        return {};
    }
}

std::unique_ptr<TObject> TMavuMessage_N::GetContentObject() const
{
    // The national and fund forms of a type share a contents class: 1 and 14 both read a C001
    // request, and 2 and 15 both read a C002 answer.
    switch (GetMessageTypeIndex()) {
    case 1:
    case 14:
        return std::make_unique<TMavuContent_C001Req>();
    case 2:
    case 15:
        return std::make_unique<TMavuContent_C002Res>();
    case 3:
        return std::make_unique<TMavuContent_C003Req>();
    case 4:
        return std::make_unique<TMavuContent_C004Res>();
    case 5:
        return std::make_unique<TMavuContent_C013Req>();
    case 6:
        return std::make_unique<TMavuContent_C014Res>();
    case 7:
        return std::make_unique<TMavuContent_C015Req>();
    case 8:
        return std::make_unique<TMavuContent_C016Res>();
    case 9:
        return std::make_unique<TMavuContent_C017Req>();
    case 10:
        return std::make_unique<TMavuContent_C018Res>();
    // Every other index is read as an error answer, whether it is an error type, -1 for "9999" or
    // -2 for an unknown type.
    default:
        return std::make_unique<TMavuContent_ErrorRes>();
    }
}

TMavuNSInfo TMavuMessage_N::GetMavuNS() const
{
    // The fund endpoint uses this message's own kind. The national endpoint is unsigned here,
    // unlike the signed default of the base class.
    return IsFundKind() ? FundNS(fTypeNS) : NationalNS(false);
}

ZORVIK_DEFINE_EMPTY_CLASS(TMavuMessage_Deputize)

QString TMavuMessage_Deputize::GetActionPath(quint32 index) const
{
    // These are the action indexes of type indexes 5 and 6 (C013 and C014) and 7 and 8 (C015 and
    // C016).
    switch (index) {
    case 2:
        return QStringLiteral("update-deputization");
    case 3:
        return QStringLiteral("check-deputization");
    default:
        return {};
    }
}

TMavuNSInfo TMavuMessage_Deputize::GetMavuNS() const
{
    return NationalNS(true);
}

ZORVIK_DEFINE_EMPTY_CLASS(TMavuMessage_PracticeInfo)

QString TMavuMessage_PracticeInfo::GetActionPath(quint32 index) const
{
    // Index 4 is the action index of type indexes 9 and 10 (C017 and C018).
    return index == 4 ? QStringLiteral("medical-practice-info") : QString();
}
