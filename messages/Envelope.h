#pragma once

// The parts of the national system's message envelope that every message shares: the header, error and warning
// records, token and challenge answers, the kinds of counterpart and the document element of the XML form.

#include "messages/Collections.h"
#include "messages/XmlWriter.h"

#include <QString>

// Kind of counterpart; the ordinal crosses to the signing and transport library as one byte.
enum class TMavuNS : quint8
{
    ns_Mavu = 0,
    ns_nHif = 1,
    ns_nHif_RestApi = 2,
    ns_nHif_RestApiXml = 3,
};
const TEnumInfo& MappedEnumInfo(TMavuNS);

enum class TAuthMessageType : quint8
{
    amt_None = 0,
    amt_Challenge = 1,
    amt_Token = 2,
};
const TEnumInfo& MappedEnumInfo(TAuthMessageType);

// Endpoint description of a message class.
struct TMavuNSInfo
{
    QString Uri;        // production host, without scheme
    QString UriForTest; // test host
    QString Prefix;     // "mavu" or "nhif"
    QString Version;    // API version path segment
    TMavuNS TypeNS = TMavuNS::ns_Mavu;
    bool Signed = false;
};

class TMavuHeader : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuHeader, TObject)
public:
    QString fSender;
    QString fSenderId;
    QString fSenderISName;
    qint32 fRecipient = 0;
    QString fRecipientId;
    QString fMessageId;
    QString fMessageType;
    QString fCreatedOn;
};

class TMavuError : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuError, TObject)
public:
    QString fType;
    QString fReason;
    QString fDescription;
    QString fFaultyAttribute;
};

class TMavuErrorCollection : public TTypedCollector<TMavuError>
{
    ZORVIK_MAPPED_CLASS(TMavuErrorCollection, TCollector)
public:
    TMavuError* GetError(int index) const { return Item(index); }
};

// Contents of every error answer.
class TMavuContent_ErrorRes : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_ErrorRes, TObject)
public:
    TMavuContent_ErrorRes();
    std::unique_ptr<TMavuErrorCollection> fError;
};

class TMavuWarning : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuWarning, TObject)
public:
    QString fCode;
    QString fDescription;
    QString fSource;
    QString fNrnTarget;
};

class TMavuWarnings : public TTypedCollector<TMavuWarning>
{
    ZORVIK_MAPPED_CLASS(TMavuWarnings, TCollector)
public:
    TMavuWarning* GetWarning(int index) const { return Item(index); }
};

// Contents of a token answer.
class TMavuToken : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuToken, TObject)
public:
    QString fAccessToken;
    QString fTokenType;
    QString fExpiresIn;
    QString fIssuedOn;
    QString fExpiresOn;
    QString fRefreshToken;
};

// Contents of a challenge answer.
class TMavuChallenge : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuChallenge, TObject)
public:
    QString fChallenge;
};

// The document element of a message's XML form. With a namespace the root is Prefix:message; the fund's XML kind
// (ns_nHif) declares only "nhif" bound to fundUri; every other kind declares "xsi" and "mavu" (bound to
// nationalUri) and the schema location of the message type (the path segment is always v1). Without a namespace
// the root is a plain "message".
TXmlDocumentOptions EnvelopeOptions(const TMavuNSInfo& ns, bool useNameSpace, bool formatted,
                                    const QString& nationalUri, const QString& fundUri, const QString& messageType);
