#pragma once

// Reads an XML document into an object tree: child elements by local name (prefixes ignored), properties matched
// without regard to letter case, a simple value from the `value` attribute or else the element text, unknown
// elements skipped with their whole subtree, collections appended through their virtual Add.
//
// The reader streams (libxml2 SAX2): no document tree is built and nothing recurses, so a deep document cannot
// exhaust the stack (the parser refuses nesting beyond 256 levels), and a document type declaration is refused so
// that no entity can be expanded.

#include "messages/PropertyModel.h"

#include <QByteArrayView>
#include <QString>
#include <string_view>

// The hooks of the object that receives a document (the message): called before a property is read, and with the
// document text before it is read.
class TMappingHooks
{
public:
    virtual ~TMappingHooks() = default;
    // Called for each child element or JSON member of an object before its property is looked up; lets the message
    // create objects whose class depends on what was read before (its contents). Names are compared by the hook.
    virtual void PrepareProperty(std::string_view name, TObject& instance);
    // Called with the document text (after the version rewrite) before it is read.
    virtual void InspectDocument(QByteArrayView documentText);
};

enum class TXmlInput
{
    DecodedText, // UTF-8 made from already decoded text: any encoding declaration is ignored
    RawBytes,    // bytes as received: the encoding declaration (default UTF-8) decides
};

// LoadFromXML: fails with "Xml for message is empty" for an empty text; reads `version="1.1"` as 1.0; calls
// hooks->InspectDocument, then reads the root element's children into root. Throws EMessageError for text that
// does not parse (with the parser's message and line) and EConvertError for a value that does not fit its property.
void LoadObjectFromXML(QByteArrayView xml, TObject& root, TMappingHooks* hooks = nullptr,
                       TXmlInput input = TXmlInput::RawBytes);
void LoadObjectFromXML(const QString& xml, TObject& root, TMappingHooks* hooks = nullptr);
