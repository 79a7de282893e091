/*
 * Defines the message envelope: a base that owns a contents object chosen when reading reaches
 * "contents", a message with header and warnings that builds its endpoint, URL and XML or JSON
 * text, an authentication answer, and the user texts of an answer's errors and warnings.
 * Subclasses supply a type table through TypeIndexIn and TypeIsIn; the resulting index selects the
 * contents class, the action path and, through GetMessageURL, the request URL. Answers are built
 * through Create by class name and then loaded, so the subclass's hooks are in place before
 * reading starts. The user texts depend on the kind of the last exchange.
 */
#include "messages/MavuMessage.h"

#include "common/AppServices.h"
#include "common/AppVersion.h"
#include "common/DateTimeUtils.h"
#include "common/Errors.h"
#include "messages/ClassRegistry.h"
#include "messages/Endpoints.h"
#include "messages/ExchangeLog.h"
#include "messages/ExchangeState.h"
#include "messages/JsonSerializer.h"
#include "messages/MessageErrors.h"
#include "messages/MessageRegistry.h"
#include "messages/XmlWriter.h"

#include <QUuid>

// ---------------------------------------------------------------------------------------------------------------
// TMavuBaseMessage

ZORVIK_DEFINE_EMPTY_CLASS(TMavuBaseMessage)

TMavuBaseMessage::TMavuBaseMessage() = default;
TMavuBaseMessage::~TMavuBaseMessage() = default;

// The base has no type table, so any contents element is read into a plain object.
std::unique_ptr<TObject> TMavuBaseMessage::GetContentObject() const
{
    return std::make_unique<TObject>();
}

void TMavuBaseMessage::PrepareProperty(std::string_view name, TObject& instance)
{
    // Only the message's own "contents" property is replaced; a nested object with a property of
    // that name keeps its own. The contents is created at that point, so its class depends on what
    // the hooks see then, for example the message type of a header already read.
    if (&instance == this && name == "contents")
        fContents = GetContentObject();
}

void TMavuBaseMessage::LoadFromXML(const QString& xml)
{
    LoadObjectFromXML(xml, *this, this);
}

void TMavuBaseMessage::LoadFromJSON(const QString& json)
{
    // An empty text is refused here, before the serializer sees it.
    if (json.isEmpty())
        throw EMessageError(QStringLiteral("JSON for message is empty"));
    TJsonSerializer(this).Deserialize(json, this);
}

// ---------------------------------------------------------------------------------------------------------------
// TMavuMessage

ZORVIK_DEFINE_CLASS(TMavuMessage)
{
    return {
        ZORVIK_PROP(header, fHeader),
        ZORVIK_PROP(contents, fContents),
        ZORVIK_PROP(warnings, fWarnings),
        ZORVIK_FIELD(fApiVersion),
    };
}

// Every message starts with an empty header, so MessageType, BuildMessage and BuildFromJSON find
// one.
TMavuMessage::TMavuMessage() : fHeader(std::make_unique<TMavuHeader>())
{
}

TMavuMessage::~TMavuMessage() = default;

// -1 is the index of a table's first entry, so without a table GetMessageURL returns an empty URL.
int TMavuMessage::GetMessageTypeIndex() const
{
    return -1;
}

bool TMavuMessage::MessageTypeIsError() const
{
    return false;
}

QString TMavuMessage::GetActionPath(quint32) const
{
    return {};
}

QString TMavuMessage::GetProxyPrefix() const
{
    return ReadProxyPrefix();
}

std::unique_ptr<TMavuWarnings> TMavuMessage::GetWarningsObject() const
{
    return std::make_unique<TMavuWarnings>();
}

void TMavuMessage::PrepareProperty(std::string_view name, TObject& instance)
{
    TMavuBaseMessage::PrepareProperty(name, instance);
    // An existing warnings object is kept rather than replaced.
    if (&instance == this && name == "warnings" && !fWarnings)
        fWarnings = GetWarningsObject();
}

void TMavuMessage::LoadFromJSON(const QString& json)
{
    TMavuBaseMessage::LoadFromJSON(json);
    // An empty warnings object is dropped so that GetWarnings is null and DetectWarning writes
    // nothing, the same result as XML without warnings.
    if (fWarnings && fWarnings->Count() == 0)
        fWarnings.reset();
}

// The national endpoint's prefix is always "mavu"; only the signing flag is left to the caller.
TMavuNSInfo TMavuMessage::NationalNS(bool signedBody) const
{
    const TMavuEndpoints e = ReadMavuEndpoints();
    TMavuNSInfo ns;
    ns.Uri = e.apiHost;
    ns.UriForTest = e.apiHostTest;
    ns.Prefix = QStringLiteral("mavu");
    ns.Version = fApiVersion;
    ns.TypeNS = TMavuNS::ns_Mavu;
    ns.Signed = signedBody;
    return ns;
}

// The fund endpoint always gets the prefix "nhif" and is never signed; the kind decides how
// GetMessageURL orders the URL segments.
TMavuNSInfo TMavuMessage::FundNS(TMavuNS kind) const
{
    const TMavuEndpoints e = ReadMavuEndpoints();
    TMavuNSInfo ns;
    ns.Uri = e.fundApiHost;
    ns.UriForTest = e.fundApiHostTest;
    ns.Prefix = QStringLiteral("nhif");
    ns.Version = fApiVersion;
    ns.TypeNS = kind;
    ns.Signed = false;
    return ns;
}

TMavuNSInfo TMavuMessage::GetMavuNS() const
{
    return NationalNS(true);
}

// The position is counted from zero and one is subtracted on a match. With the code-list table,
// "9999" at position 0 gives -1 and "C001" at position 2 gives 1. A type that is not found gives
// -2, so that -1 still means the first entry.
int TMavuMessage::TypeIndexIn(std::span<const char* const> table, const QString& type)
{
    int position = 0;
    for (const char* entry : table) {
        if (type == QLatin1String(entry))
            return position - 1;
        ++position;
    }
    // Also returned for an empty table.
    return -2;
}

bool TMavuMessage::TypeIsIn(std::span<const char* const> table, const QString& type)
{
    return TypeIndexIn(table, type) != -2;
}

QString TMavuMessage::DoSaveToXML(const TObject& obj, bool useNameSpace, bool formatted) const
{
    const TMavuNSInfo ns = GetMavuNS();
    const TMavuEndpoints endpoints = ReadMavuEndpoints();
    TXmlDocumentOptions options = EnvelopeOptions(ns, useNameSpace, formatted, endpoints.nationalNamespace,
                                                  endpoints.fundNamespace, MessageType());
    // The fund's REST kinds write the prefix nhif below a root that otherwise declares only xsi and mavu; the
    // prefix is bound as well, so that the document is namespace-well-formed.
    if (useNameSpace && ns.TypeNS != TMavuNS::ns_nHif && ns.Prefix == QLatin1String("nhif"))
        options.namespaces.append({QStringLiteral("nhif"), endpoints.fundNamespace});

    // The writer's partial output stays available after a failure and goes into the log entry.
    TXmlWriter writer(options.formatted);
    try {
        writer.WriteDocument(obj, options);
    } catch (const EMessageError& e) {
        WriteExchangeLog(ExchangeTestEnvironment() ? ns.UriForTest : ns.Uri,
                         QStringLiteral("TMavuMessage.DoSaveToXML() :: ") + ClassType().ClassName(), e.Message(),
                         QString::fromUtf8(writer.Result()));
        return {};
    }
    return QString::fromUtf8(writer.Result());
}

// Recipient numbers start at one: 4 gives names[3], "RHI"; 0, 7 and negative numbers give an empty
// name.
QString RecipientName(int recipient)
{
    static const char* const names[] = {"Medic", "Dentist", "Pharmacist", "MAVU", "RHI", "Veterinarian"};
    if (recipient < 1 || recipient > 6)
        return {};
    return QLatin1String(names[recipient - 1]);
}

QString SenderISName()
{
    return QStringLiteral("Zorvik-P ver ") + ReadAppVersion().ToString();
}

void TMavuMessage::BuildMessage(const QString& msgType, const QString& sender, const QString& senderID,
                                const QString& recipient, std::unique_ptr<TObject> contents)
{
    bool ok = false;
    // Surrounding spaces are trimmed first, so " 3 " gives 3 and the recipient id "MAVU"; "3a"
    // throws before the header is touched.
    const int recipientNumber = recipient.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(recipient));
    // A header removed with SetHeader(nullptr) is created again here and not dereferenced as null.
    if (!fHeader)
        fHeader = std::make_unique<TMavuHeader>();
    TMavuHeader& h = *fHeader;
    h.fRecipientId = RecipientName(recipientNumber);
    // The id is a new random UUID, upper case and without braces.
    h.fMessageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    h.fSender = sender;
    h.fSenderId = senderID;
    // The number is kept as given even when it is outside 1 to 6 and the recipient id stays empty.
    h.fRecipient = recipientNumber;
    h.fMessageType = msgType;
    h.fSenderISName = SenderISName();
    h.fCreatedOn = ISO8601DateTime();
    fContents = std::move(contents);
}

// Without a header nothing happens.
void TMavuMessage::RebuildCreationDateTime()
{
    if (fHeader)
        fHeader->fCreatedOn = ISO8601DateTime();
}

QString TMavuMessage::SaveToXML(bool) const
{
    return DoSaveToXML(*this, true, true);
}

// The argument is not used.
QString TMavuMessage::SaveToJSON(bool) const
{
    return TJsonSerializer::ToJSON(this);
}

QString TMavuMessage::GetMessageURL(const QString& path) const
{
    return GetMessageURL(path, ExchangeTestEnvironment());
}

QString TMavuMessage::GetMessageURL(const QString& path, bool testEnvironment) const
{
    const TMavuNSInfo ns = GetMavuNS();
    const QString host = testEnvironment ? ns.UriForTest : ns.Uri;
    // A negative index gives an empty URL: the base, a table's first entry (-1) and an unknown
    // type (-2).
    const int index = GetMessageTypeIndex();
    if (index < 0)
        return {};
    // Consecutive indexes share one action. With the code-list table, index 1 (C001) and 2 (C002)
    // give (0>>1)=0, "get". Index 3 (C003) gives 1, "vaccinelotnumber". Index 5 (C013) gives 2 and
    // 7 (C015) gives 3, the two deputization actions. Index 9 (C017) gives 4,
    // "medical-practice-info". Index 0 wraps to 0x7FFFFFFF as an unsigned value and matches no
    // action.
    const QString action = GetActionPath(quint32(index - 1) >> 1);
    const QString proxy = GetProxyPrefix();
    const QChar slash = u'/';
    QString rest;
    if (ns.TypeNS == TMavuNS::ns_nHif_RestApi || ns.TypeNS == TMavuNS::ns_nHif_RestApiXml)
        rest = path + slash + ns.Version + slash + action;
    else
        rest = ns.Version + slash + path + slash + action;
    return QStringLiteral("https://") + proxy + host + slash + rest;
}

std::unique_ptr<TMavuMessage> TMavuMessage::Create(const QString& className)
{
    // Registration runs before the lookup, so creating a class by name works even if start-up has
    // not registered the classes yet.
    RegisterMessageClasses();
    const TClassInfo* cls = TClassRegistry::Instance().Find(className.toStdString());
    // The static_cast is valid only because of the InheritsFrom check. A registered class that
    // cannot be created or is not a message falls through to a plain message.
    if (cls && cls->CanCreate() && cls->InheritsFrom(TMavuMessage::StaticClass()))
        return std::unique_ptr<TMavuMessage>(static_cast<TMavuMessage*>(cls->Create()));
    return std::make_unique<TMavuMessage>();
}

std::unique_ptr<TMavuMessage> TMavuMessage::BuildFromXML(const QString& xml, const QString& className)
{
    std::unique_ptr<TMavuMessage> m = Create(className);
    m->LoadFromXML(xml);
    return m;
}

std::unique_ptr<TMavuMessage> TMavuMessage::BuildFromJSON(const QString& json, const QString& className,
                                                          const QString& messageType)
{
    std::unique_ptr<TMavuMessage> m = Create(className);
    // The type has to be set before loading because the contents class is chosen from it when
    // reading reaches "contents".
    m->fHeader->fMessageType = messageType;
    m->LoadFromJSON(json);
    return m;
}

// ---------------------------------------------------------------------------------------------------------------
// TMavuAuthMessage

ZORVIK_DEFINE_CLASS(TMavuAuthMessage)
{
    return {
        ZORVIK_PROP(contents, fContents),
    };
}

// Only contents is mapped for this class, so no header is read. The kind set by InspectDocument
// decides the contents class.
std::unique_ptr<TObject> TMavuAuthMessage::GetContentObject() const
{
    switch (fAuthMessageType) {
    case TAuthMessageType::amt_Challenge:
        return std::make_unique<TMavuChallenge>();
    case TAuthMessageType::amt_Token:
        return std::make_unique<TMavuToken>();
    // Until InspectDocument has set a kind, there is no contents object.
    case TAuthMessageType::amt_None:
        break;
    }
    return nullptr;
}

void TMavuAuthMessage::InspectDocument(QByteArrayView documentText)
{
    // Only the plain text is searched for ":challenge", a prefixed name; a document without that
    // text counts as a token.
    fAuthMessageType = documentText.indexOf(QByteArrayView(":challenge")) >= 0 ? TAuthMessageType::amt_Challenge
                                                                               : TAuthMessageType::amt_Token;
}

std::unique_ptr<TMavuAuthMessage> TMavuAuthMessage::BuildFromXML(const QString& xml)
{
    auto m = std::make_unique<TMavuAuthMessage>();
    m->LoadFromXML(xml);
    return m;
}

// ---------------------------------------------------------------------------------------------------------------
// User texts

bool DetectError(const TMavuMessage* message, QString& errorText)
{
    // errorText keeps its old value in both false cases.
    if (!message || !message->MessageTypeIsError())
        return false;
    QString text = QStringLiteral("По време на извършване на операцията, възникна следната грешка :\r\n");
    // When the contents is not an error answer, the text has only its heading line and the result
    // is still true.
    if (const auto* contents = message->ContentsAs<TMavuContent_ErrorRes>()) {
        // The code list CL999 is consulted for every exchange kind except the fund's JSON REST
        // interface.
        const bool lookUp = LastExchangeKind() != TMavuNS::ns_nHif_RestApi;
        for (int i = 0; i < contents->fError->Count(); ++i) {
            const TMavuError* e = contents->fError->GetError(i);
            if (!e)
                continue;
            QString description = e->fDescription;
            if (description.isEmpty() && lookUp)
                description = AppServices().CodeListLookup().LookupValue(QStringLiteral("CL999"), e->fType);
            // Without a text for the code the user still sees what the answer said, not an empty "error :".
            if (description.isEmpty())
                description = e->fReason.isEmpty() ? e->fType : e->fType + QStringLiteral(": ") + e->fReason;
            text += QStringLiteral("type : %1\r\nreason : %2\r\nerror : %3\r\nfaulty Attribute : %4\r\n")
                        .arg(e->fType, e->fReason, description, e->fFaultyAttribute);
        }
    }
    // The text is replaced, not appended to.
    errorText = text;
    return true;
}

void DetectWarning(const TMavuMessage* message, QString& warningText)
{
    // An empty warnings object is dropped on a JSON load, so this is the usual no-warnings case.
    if (!message || !message->GetWarnings())
        return;
    const TMavuNS kind = LastExchangeKind();
    // Only the national system and the fund's XML interface get CL998 lookups; both REST kinds use
    // the code itself when the description is empty.
    const bool lookUp = kind == TMavuNS::ns_Mavu || kind == TMavuNS::ns_nHif;
    QString text = QStringLiteral("При извършване на операцията, възникна следното предупреждение :\r\n");
    const TMavuWarnings& warnings = *message->GetWarnings();
    for (int i = 0; i < warnings.Count(); ++i) {
        const TMavuWarning* w = warnings.GetWarning(i);
        if (!w)
            continue;
        QString description = w->fDescription;
        if (description.isEmpty() && lookUp)
            description = AppServices().CodeListLookup().LookupValue(QStringLiteral("CL998"), w->fCode);
        if (description.isEmpty())
            description = w->fCode;
        text += QStringLiteral("код : %1\r\nописание : %2\r\nизточник : %3\r\nНРН на е-документа : %4\r\n")
                    .arg(w->fCode, description, w->fSource, w->fNrnTarget);
    }
    // Once warnings exist, warningText is always overwritten, even when no entry is written.
    warningText = text;
}
