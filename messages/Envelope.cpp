/*
 * Supplies the identifier tables of the two envelope enumerations and the mapped property lists of
 * the header, error, warning, token and challenge records. It also builds the options for the
 * document element of a message's XML form. The error answer owns its error list from
 * construction.
 */
#include "messages/Envelope.h"

const TEnumInfo& MappedEnumInfo(TMavuNS)
{
    // The names follow the ordinals 0 to 3 of TMavuNS, so their order here must match the enum.
    static const TEnumInfo info("TMavuNS", {"ns_Mavu", "ns_nHif", "ns_nHif_RestApi", "ns_nHif_RestApiXml"});
    return info;
}

const TEnumInfo& MappedEnumInfo(TAuthMessageType)
{
    static const TEnumInfo info("TAuthMessageType", {"amt_None", "amt_Challenge", "amt_Token"});
    return info;
}

ZORVIK_DEFINE_CLASS(TMavuHeader)
{
    return {
        ZORVIK_PROP(sender, fSender),
        ZORVIK_PROP(senderId, fSenderId),
        ZORVIK_PROP(senderISName, fSenderISName),
        ZORVIK_PROP(recipient, fRecipient),
        ZORVIK_PROP(recipientId, fRecipientId),
        ZORVIK_PROP(messageId, fMessageId),
        ZORVIK_PROP(messageType, fMessageType),
        ZORVIK_PROP(createdOn, fCreatedOn),
    };
}

ZORVIK_DEFINE_CLASS(TMavuError)
{
    return {
        ZORVIK_PROP(type, fType),
        ZORVIK_PROP(reason, fReason),
        ZORVIK_PROP(description, fDescription),
        ZORVIK_PROP(faultyAttribute, fFaultyAttribute),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TMavuErrorCollection)

ZORVIK_DEFINE_CLASS(TMavuContent_ErrorRes)
{
    return {
        ZORVIK_PROP(error, fError),
    };
}

// The list is created at construction, so an error answer always has a list to read into; the JSON
// reader skips a null object property.
TMavuContent_ErrorRes::TMavuContent_ErrorRes() : fError(std::make_unique<TMavuErrorCollection>())
{
}

ZORVIK_DEFINE_CLASS(TMavuWarning)
{
    return {
        ZORVIK_PROP(code, fCode),
        ZORVIK_PROP(description, fDescription),
        ZORVIK_PROP(source, fSource),
        ZORVIK_PROP(nrnTarget, fNrnTarget),
    };
}

ZORVIK_DEFINE_EMPTY_CLASS(TMavuWarnings)

ZORVIK_DEFINE_CLASS(TMavuToken)
{
    return {
        ZORVIK_PROP(accessToken, fAccessToken), ZORVIK_PROP(tokenType, fTokenType),
        ZORVIK_PROP(expiresIn, fExpiresIn),     ZORVIK_PROP(issuedOn, fIssuedOn),
        ZORVIK_PROP(expiresOn, fExpiresOn),     ZORVIK_PROP(refreshToken, fRefreshToken),
    };
}

ZORVIK_DEFINE_CLASS(TMavuChallenge)
{
    return {
        ZORVIK_PROP(challenge, fChallenge),
    };
}

TXmlDocumentOptions EnvelopeOptions(const TMavuNSInfo& ns, bool useNameSpace, bool formatted,
                                    const QString& nationalUri, const QString& fundUri, const QString& messageType)
{
    TXmlDocumentOptions o;
    o.formatted = formatted;
    o.rootName = QStringLiteral("message");
    // Without a namespace the options hold only the root name and formatting, with no prefix.
    if (!useNameSpace)
        return o;
    o.prefix = ns.Prefix;
    // Only ns_nHif takes the fund namespace; ns_Mavu and both REST kinds take the national branch.
    if (ns.TypeNS == TMavuNS::ns_nHif) {
        o.namespaces.append({QStringLiteral("nhif"), fundUri});
    } else {
        o.namespaces.append({QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance")});
        o.namespaces.append({QStringLiteral("mavu"), nationalUri});
        // Example: nationalUri U and messageType X give "U U/api/v1/MAVU-X.xsd", the namespace
        // followed by its schema file.
        o.schemaLocation =
            nationalUri + u' ' + nationalUri + QStringLiteral("/api/v1/MAVU-") + messageType + QStringLiteral(".xsd");
    }
    return o;
}
