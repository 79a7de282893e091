/*
 * Serialises an object tree into UTF-8 XML bytes collected in one QByteArray. WriteDocument writes
 * the declaration and the root element, and WriteObject walks the published properties.
 * WriteProperty chooses, for each property, a value element, repeated elements for collectors, a
 * TValue element with attributes and text, or a nested element through WriteChildElement, which
 * recurses back into WriteObject. Empty objects are detected afterwards by comparing buffer sizes,
 * and the open tag is then rewritten as a self-closing one.
 */
#include "messages/XmlWriter.h"

#include "messages/Collections.h"
#include "messages/MessageErrors.h"
#include "messages/ValueText.h"

namespace {

bool IsOmittedText(const QString& text)
{
    // Example: an Int32 holding -1 gives "-1" and writes no element; the same goes for an empty
    // string or a single blank.
    return text.isEmpty() || text == QLatin1String(" ") || text == QLatin1String("-1");
}

// Example: prefix "ns" and name "Code" give "ns:Code"; an empty prefix gives "Code".
QByteArray QualifiedName(const QByteArray& prefix, const std::string& name)
{
    QByteArray q;
    q.reserve(prefix.size() + qsizetype(name.size()) + 1);
    if (!prefix.isEmpty()) {
        q += prefix;
        q += ':';
    }
    q.append(name.data(), qsizetype(name.size()));
    return q;
}

// Expects a code point that is not a surrogate. Example: U+00E9 gives 0xC3 0xA9 (0xC0|3, then
// 0x80|0x29).
void AppendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool IsNameStart(char32_t c)
{
    // Accepts ASCII letters, '_' and ':' and every code point from U+00C0 up.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0xC0;
}

bool IsNameChar(char32_t c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

} // namespace

void AppendXmlEscaped(QByteArray& out, QStringView text, bool attribute)
{
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
            else
                continue; // a lone surrogate has no UTF-8 form
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            if (attribute) {
                out += "&quot;";
                continue;
            }
            break;
        // CR is escaped in element text too, because a parser turns a raw CR LF or a lone CR into
        // LF.
        case '\r':
            out += "&#xD;";
            continue;
        case '\n':
            // Attribute values would otherwise come back with the line break turned into a blank.
            if (attribute) {
                out += "&#xA;";
                continue;
            }
            break;
        case '\t':
            if (attribute) {
                out += "&#x9;";
                continue;
            }
            break;
        default:
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                continue; // not an XML 1.0 character: writing it would make the document unreadable
            break;
        }
        AppendUtf8(out, c);
    }
}

bool IsXmlName(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text[i].unicode();
        // Checked per UTF-16 unit, so a character outside the BMP is judged by its surrogates.
        if (i == 0 ? !IsNameStart(c) : !IsNameChar(c))
            return false;
    }
    return true;
}

void TXmlWriter::OpenLine(int depth)
{
    if (fFormatted)
        fOut.append(qsizetype(depth) * 2, ' ');
}

void TXmlWriter::EndLine()
{
    if (fFormatted)
        fOut += "\r\n";
}

void TXmlWriter::WriteDocument(const TObject& obj, const TXmlDocumentOptions& options)
{
    fOut.reserve(4096);
    // The declaration ends with CR LF even when the output is not formatted.
    fOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    const QByteArray prefix = options.prefix.toUtf8();
    QByteArray rootName = options.rootName.toUtf8();
    if (!prefix.isEmpty())
        rootName = prefix + ':' + rootName;
    fOut += '<';
    fOut += rootName;
    for (const auto& ns : options.namespaces) {
        fOut += " xmlns:";
        fOut += ns.first.toUtf8();
        fOut += "=\"";
        AppendXmlEscaped(fOut, ns.second, true);
        fOut += '"';
    }
    if (!options.schemaLocation.isEmpty()) {
        fOut += " xsi:schemaLocation=\"";
        AppendXmlEscaped(fOut, options.schemaLocation, true);
        fOut += '"';
    }
    // mark sits before '>' so that, if no child is written, everything from it on is cut and the
    // root becomes e.g. <message/>.
    const qsizetype mark = fOut.size();
    fOut += '>';
    EndLine();
    const qsizetype childrenStart = fOut.size();
    WriteObject(obj, 1, prefix);
    if (fOut.size() == childrenStart) {
        fOut.truncate(mark);
        fOut += "/>";
    } else {
        fOut += "</";
        fOut += rootName;
        fOut += '>';
    }
    // The document always ends with CR LF, formatted or not.
    fOut += "\r\n";
}

void TXmlWriter::WriteObject(const TObject& obj, int depth, const QByteArray& prefix)
{
    for (const TPropInfo& prop : obj.ClassType().Properties()) {
        // Only published properties are written, in the order Properties() lists them.
        if (prop.published)
            WriteProperty(obj, prop, depth, prefix);
    }
}

void TXmlWriter::WriteValueElement(const QByteArray& qname, const QString& value, int depth)
{
    OpenLine(depth);
    fOut += '<';
    fOut += qname;
    fOut += " value=\"";
    // The value is escaped for an attribute, so a line break comes back unchanged when read.
    AppendXmlEscaped(fOut, value, true);
    fOut += "\"/>";
    EndLine();
}

void TXmlWriter::WriteProperty(const TObject& obj, const TPropInfo& prop, int depth, const QByteArray& prefix)
{
    if (prop.kind != TPropKind::Object) {
        QString text = PropertyText(obj, prop);
        if (IsOmittedText(text))
            return;
        // Identifiers are lower-cased on output, e.g. True becomes true.
        if (prop.kind == TPropKind::Enum)
            text = text.toLower();
        WriteValueElement(QualifiedName(prefix, prop.name), text, depth);
        return;
    }

    const TObject* child = prop.getObject(obj);
    if (!child)
        return;
    const QByteArray qname = QualifiedName(prefix, prop.name);
    switch (child->ClassType().Special()) {
    case TSpecialKind::Collector: {
        const auto& list = static_cast<const TCollector&>(*child);
        for (int i = 0; i < list.Count(); ++i) {
            // A null entry (left by SetObject) still marks a position: written as an empty element.
            const TObject* entry = list.GetObject(i);
            if (entry) {
                WriteChildElement(*entry, qname, depth, prefix);
            } else {
                OpenLine(depth);
                fOut += '<' + qname + "/>";
                EndLine();
            }
        }
        return;
    }
    case TSpecialKind::IntCollector:
        // Collector entries bypass IsOmittedText: an entry of -1 or an empty string is still
        // written.
        for (qint32 v : static_cast<const TIntCollector&>(*child).Values())
            WriteValueElement(qname, QString::number(v), depth);
        return;
    case TSpecialKind::StringCollector:
        for (const QString& s : static_cast<const TStringCollector&>(*child).Strings())
            WriteValueElement(qname, s, depth);
        return;
    case TSpecialKind::Value:
        WriteTValue(static_cast<const TValue&>(*child), qname, depth);
        return;
    case TSpecialKind::StringList: {
        // Lines are joined with single blanks and trimmed: lines "a" and "b" give "a b"; when only
        // blanks remain, nothing is written.
        const QString joined = static_cast<const TStringList&>(*child).Lines().join(u' ').trimmed();
        if (!joined.isEmpty())
            WriteValueElement(qname, joined, depth);
        return;
    }
    case TSpecialKind::None:
        // An ordinary object becomes a nested element, which is empty when none of its properties
        // is written.
        WriteChildElement(*child, qname, depth, prefix);
        return;
    }
}

void TXmlWriter::WriteChildElement(const TObject& child, const QByteArray& qname, int depth, const QByteArray& prefix)
{
    OpenLine(depth);
    fOut += '<';
    fOut += qname;
    // Same collapse as in WriteDocument: with no child output, "<qname>" and its line end become
    // "<qname/>".
    const qsizetype mark = fOut.size();
    fOut += '>';
    EndLine();
    const qsizetype childrenStart = fOut.size();
    WriteObject(child, depth + 1, prefix);
    if (fOut.size() == childrenStart) {
        fOut.truncate(mark);
        fOut += "/>";
    } else {
        OpenLine(depth);
        fOut += "</";
        fOut += qname;
        fOut += '>';
    }
    EndLine();
}

void TXmlWriter::WriteTValue(const TValue& v, const QByteArray& qname, int depth)
{
    // One attribute per name: a later line of the same name replaces the earlier value in its place, as setting
    // an element's attribute twice does.
    QList<QPair<QString, QString>> attributes;
    const TStringList& lines = v.Attributes();
    // All lines are validated before anything is appended, so an invalid name throws without
    // leaving a half-written element.
    for (int i = 0; i < lines.Count(); ++i) {
        const QString name = lines.Name(i);
        // Lines with no name part are left out.
        if (name.isEmpty())
            continue;
        if (!IsXmlName(name))
            throw EMessageError(QStringLiteral("\"%1\" is not a valid XML attribute name").arg(name.left(100)));
        const QString value = lines.ValueFromIndex(i);
        // Example: lines a=1, b=2, a=3 give a="3" b="2".
        auto it = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
        if (it != attributes.end())
            it->second = value;
        else
            attributes.append({name, value});
    }

    OpenLine(depth);
    fOut += '<';
    fOut += qname;
    for (const auto& a : attributes) {
        fOut += ' ';
        fOut += a.first.toUtf8();
        fOut += "=\"";
        AppendXmlEscaped(fOut, a.second, true);
        fOut += '"';
    }
    // An empty value gives a self-closing element that carries only the attributes.
    if (v.Value().isEmpty()) {
        fOut += "/>";
    } else {
        fOut += '>';
        AppendXmlEscaped(fOut, v.Value(), false);
        fOut += "</";
        fOut += qname;
        fOut += '>';
    }
    EndLine();
}

QByteArray SaveObjectToXML(const TObject& obj, const TXmlDocumentOptions& options)
{
    TXmlWriter writer(options.formatted);
    writer.WriteDocument(obj, options);
    // TakeResult moves the buffer out; the writer is not used afterwards.
    return writer.TakeResult();
}
