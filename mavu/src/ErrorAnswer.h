#pragma once

#include "common/Errors.h"
#include "messages/Envelope.h"

#include <QByteArray>
#include <QString>

namespace mavu {

// A failure inside the library whose message is the error answer's reason.
class EMavuError : public EError
{
public:
    using EError::EError;
};

// The answer the library returns in place of a server's answer: a message of type "9999" from "DLL Application"
// with one error of type "E001". JSON (indented) for the fund's REST kind, indented XML otherwise, with the root
// mavu:message (national kind) or nhif:message (fund kinds).
QByteArray BuildErrorAnswer(TMavuNS ns, const QString& reason, const QString& description,
                            const QString& faultyAttribute);

// The kind for a byte that crossed the boundary; values beyond the enumeration count as the national kind.
TMavuNS NsFromOrdinal(int ordinal);
QString NsName(TMavuNS ns);
// "mavu" for the national kind, "nhif" for the fund's kinds.
QString NsPrefix(TMavuNS ns);

} // namespace mavu
