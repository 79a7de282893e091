#pragma once

// Writes an object tree as XML, property by property, with the exact bytes the national system's messages use:
// the XML declaration, CR LF line ends and two spaces per level when formatted, simple values in a `value`
// attribute, "", " " and "-1" omitted, enumerations lower-cased, collections as repeated elements, empty objects as
// empty elements, and every element taking the namespace prefix of its parent.

#include "messages/PropertyModel.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The document element and its declarations.
struct TXmlDocumentOptions
{
    bool formatted = true;
    QString prefix; // of the root; every element below inherits it; empty: none
    QString rootName = QStringLiteral("message");
    QList<QPair<QString, QString>> namespaces; // xmlns:<first>="<second>", in this order
    QString schemaLocation;                    // xsi:schemaLocation when not empty (after the declarations)
};

// Appends one child element per written property of obj below an open element; the low-level step of
// SaveObjectToXML, exposed for envelope writers that assemble a document themselves.
class TXmlWriter
{
public:
    explicit TXmlWriter(bool formatted) : fFormatted(formatted) {}

    // The whole document: declaration, root element holding obj's properties. Throws EMessageError when an
    // attribute name of a TValue is not an XML name.
    void WriteDocument(const TObject& obj, const TXmlDocumentOptions& options);
    // The children of an element at the given depth whose element names take the prefix.
    void WriteObject(const TObject& obj, int depth, const QByteArray& prefix);

    const QByteArray& Result() const { return fOut; }
    QByteArray TakeResult() { return std::move(fOut); }

private:
    void WriteProperty(const TObject& obj, const TPropInfo& prop, int depth, const QByteArray& prefix);
    void WriteChildElement(const TObject& child, const QByteArray& qname, int depth, const QByteArray& prefix);
    void WriteValueElement(const QByteArray& qname, const QString& value, int depth);
    void WriteTValue(const class TValue& v, const QByteArray& qname, int depth);
    void OpenLine(int depth);
    void EndLine();

    QByteArray fOut;
    bool fFormatted;
};

// The XML text of obj as a document (UTF-8 bytes).
QByteArray SaveObjectToXML(const TObject& obj, const TXmlDocumentOptions& options);

// Appends text to out as UTF-8, escaped for an attribute value (quote, ampersand, angle brackets, CR, LF, TAB) or
// for element text (ampersand, angle brackets, CR). Characters that XML 1.0 cannot carry are left out.
void AppendXmlEscaped(QByteArray& out, QStringView text, bool attribute);
// Whether text is an XML name (letters, digits, '_', '-', '.', ':'; not starting with a digit, '-' or '.').
bool IsXmlName(QStringView text);
