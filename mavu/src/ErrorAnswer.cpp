/*
 * Builds the error answer the library hands back in place of a server's reply, and maps the kind
 * byte to TMavuNS, its name and its XML prefix. BuildErrorAnswer fills a fixed header and a single
 * error into TMavuErrorAnswer. It then serialises the answer either as JSON or as an XML envelope
 * whose namespaces come from Settings, or from the defaults when those are empty.
 */
#include "mavu/src/ErrorAnswer.h"

#include "mavu/src/MavuEnvironment.h"
#include "messages/Endpoints.h"
#include "messages/JsonSerializer.h"
#include "messages/XmlWriter.h"

#include <QDateTime>
#include <QUuid>

namespace mavu {

namespace {

// The envelope of the error answer: header and contents, nothing else (no warnings).
class TMavuErrorAnswer : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuErrorAnswer, TObject)
public:
    std::unique_ptr<TMavuHeader> fHeader = std::make_unique<TMavuHeader>();
    std::unique_ptr<TMavuContent_ErrorRes> fContents = std::make_unique<TMavuContent_ErrorRes>();
};

// The mapped properties name the envelope's two members, header and contents, which the
// serialisers write.
ZORVIK_DEFINE_CLASS(TMavuErrorAnswer)
{
    return {
        ZORVIK_PROP(header, fHeader),
        ZORVIK_PROP(contents, fContents),
    };
}

} // namespace

TMavuNS NsFromOrdinal(int ordinal)
{
    // 0, negative and unknown ordinals all fall to the national kind.
    switch (ordinal) {
    case 1:
        return TMavuNS::ns_nHif;
    case 2:
        return TMavuNS::ns_nHif_RestApi;
    case 3:
        return TMavuNS::ns_nHif_RestApiXml;
    default:
        return TMavuNS::ns_Mavu;
    }
}

QString NsName(TMavuNS ns)
{
    // The text is the enumerator's identifier from the mapped enum's table, converted as Latin-1.
    const auto id = MappedEnumInfo(ns).Identifier(int(ns));
    return QString::fromLatin1(id.data(), qsizetype(id.size()));
}

QString NsPrefix(TMavuNS ns)
{
    return ns == TMavuNS::ns_Mavu ? QStringLiteral("mavu") : QStringLiteral("nhif");
}

QByteArray BuildErrorAnswer(TMavuNS ns, const QString& reason, const QString& description,
                            const QString& faultyAttribute)
{
    TMavuErrorAnswer answer;
    TMavuHeader& h = *answer.fHeader;
    // Each answer gets a fresh message id, an uppercase UUID without braces; the creation time is
    // local time with no zone.
    h.fMessageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    h.fSender = QStringLiteral("0");
    h.fSenderId = QStringLiteral("0000000000");
    h.fRecipient = 0;
    h.fRecipientId = QStringLiteral("Application");
    h.fMessageType = QStringLiteral("9999");
    h.fSenderISName = QStringLiteral("DLL Application");
    h.fCreatedOn = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    TMavuError* error = answer.fContents->fError->AddItem();
    error->fType = QStringLiteral("E001");
    error->fReason = reason;
    error->fDescription = description;
    error->fFaultyAttribute = faultyAttribute;

    // Only the fund's REST kind answers JSON; ns_nHif_RestApiXml takes the XML path with the
    // "nhif" prefix.
    if (ns == TMavuNS::ns_nHif_RestApi)
        return TJsonSerializer::ToJSON(&answer).toUtf8();

    const TMavuSettings& s = Settings();
    TMavuNSInfo info;
    info.Prefix = NsPrefix(ns);
    // Both fund kinds declare only the fund's namespace.
    info.TypeNS = ns == TMavuNS::ns_Mavu ? TMavuNS::ns_Mavu : TMavuNS::ns_nHif;
    const TXmlDocumentOptions options = EnvelopeOptions(
        info, true, true, s.nationalNamespace.isEmpty() ? DefaultNationalNamespace() : s.nationalNamespace,
        s.fundNamespace.isEmpty() ? DefaultFundNamespace() : s.fundNamespace, h.fMessageType);
    return SaveObjectToXML(answer, options);
}

} // namespace mavu
