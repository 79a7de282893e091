/*
 * Fills an object tree from XML by streaming libxml2 SAX2 events into TSaxReader. A stack of
 * TFrame records says what the open element feeds: an object whose child elements name properties,
 * a simple property, a TValue, or an entry of an int or string collector. Start events look up
 * properties and push frames, character events collect text into the top frame, and end events pop
 * a frame and store what it collected. Exceptions thrown in callbacks are held in fError, parsing
 * is stopped, and Parse rethrows them after libxml2 returns; unknown elements are skipped by
 * counting depth in fSkipDepth.
 */
#include "messages/XmlReader.h"

#include "messages/Collections.h"
#include "messages/MessageErrors.h"
#include "messages/ValueText.h"

#include <cstring>
#include <exception>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

void TMappingHooks::PrepareProperty(std::string_view, TObject&)
{
}

void TMappingHooks::InspectDocument(QByteArrayView)
{
}

namespace {

// A null pointer, such as an absent attribute prefix, becomes an empty view.
std::string_view View(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// SAX2 attribute values come as a begin and end pointer pair and are not NUL-terminated, so the
// length is taken from their difference.
QString ToQString(const xmlChar* begin, const xmlChar* end)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(begin), qsizetype(end - begin));
}

enum class TFrameKind : quint8
{
    Object,   // an object whose children are properties
    Simple,   // a simple property: value attribute or text
    Value,    // a TValue: text, attributes already copied
    IntEntry, // one value of a TIntCollector
    StrEntry, // one value of a TStringCollector
};

struct TFrame
{
    TFrameKind kind = TFrameKind::Object;
    TObject* obj = nullptr;          // Object: the object filled; Simple: the owner; others: the list or value
    const TPropInfo* prop = nullptr; // Simple: the property
    // Set only by CaptureValueAttribute; when set, the value attribute wins over any element text.
    bool hasValueAttribute = false;
    QString valueAttribute;
    // Raw UTF-8 bytes, appended across character callbacks and decoded once when the element ends,
    // so text delivered in several chunks is joined before decoding.
    std::string text;
};

struct TPropKey
{
    const TClassInfo* cls;
    const xmlChar* name; // interned by the parser's dictionary: equal names are equal pointers within one parse
    bool operator==(const TPropKey&) const = default;
};

struct TPropKeyHash
{
    size_t operator()(const TPropKey& k) const noexcept
    {
        return std::hash<const void*>()(k.cls) * 31 + std::hash<const void*>()(k.name);
    }
};

class TSaxReader
{
public:
    TSaxReader(TObject& root, TMappingHooks* hooks) : fRoot(root), fHooks(hooks) {}

    void Parse(QByteArrayView data, TXmlInput input);

private:
    static void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                               int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                               const xmlChar** attributes);
    static void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri);
    static void OnCharacters(void* ctx, const xmlChar* ch, int len);
    static void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId);
    static void OnStructuredError(void* ctx, xmlErrorPtr error);

    void StartElement(const xmlChar* localname, int nbAttributes, const xmlChar** attributes);
    void EndElement();
    const TPropInfo* Lookup(const TObject& obj, const xmlChar* localname);
    TFrame& Push(TFrameKind kind, TObject* obj, const TPropInfo* prop = nullptr);
    void CaptureValueAttribute(TFrame& frame, int nbAttributes, const xmlChar** attributes);
    void Fail(std::exception_ptr error);

    TObject& fRoot;
    TMappingHooks* fHooks;
    xmlParserCtxtPtr fCtxt = nullptr;
    std::vector<TFrame> fStack;
    size_t fDepth = 0; // frames in use (the vector keeps its frames to reuse their buffers)
    // Non-zero while inside an unknown element: counts the open elements being skipped, the
    // unknown one included.
    int fSkipDepth = 0;
    bool fRootSeen = false;
    std::exception_ptr fError;
    QString fParserError;
    struct TCachedProp
    {
        const TPropInfo* prop;
        std::string name; // checked on every hit, so a reused name buffer can never answer a stale property
    };
    std::unordered_map<TPropKey, TCachedProp, TPropKeyHash> fLookupCache;
};

TSaxReader* ReaderOf(void* ctx)
{
    return static_cast<TSaxReader*>(ctx);
}

// Keeps only the first error and asks libxml2 to stop; the element and character callbacks return
// at once while fError is set.
void TSaxReader::Fail(std::exception_ptr error)
{
    if (!fError)
        fError = std::move(error);
    xmlStopParser(fCtxt);
}

void TSaxReader::OnStartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                                const xmlChar**, int nbAttributes, int, const xmlChar** attributes)
{
    TSaxReader* self = ReaderOf(ctx);
    if (self->fError)
        return;
    // Exceptions must not unwind through libxml2's C frames, so each one is caught here and
    // carried to Parse.
    try {
        self->StartElement(localname, nbAttributes, attributes);
    } catch (...) {
        self->Fail(std::current_exception());
    }
}

void TSaxReader::OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    TSaxReader* self = ReaderOf(ctx);
    if (self->fError)
        return;
    try {
        self->EndElement();
    } catch (...) {
        self->Fail(std::current_exception());
    }
}

void TSaxReader::OnCharacters(void* ctx, const xmlChar* ch, int len)
{
    TSaxReader* self = ReaderOf(ctx);
    // Text inside skipped elements, or outside the root element, is dropped.
    if (self->fError || self->fSkipDepth > 0 || self->fDepth == 0)
        return;
    TFrame& top = self->fStack[self->fDepth - 1];
    if (top.kind == TFrameKind::Object)
        return; // blanks between the children of an object
    try {
        top.text.append(reinterpret_cast<const char*>(ch), size_t(len));
    } catch (...) {
        self->Fail(std::current_exception());
    }
}

void TSaxReader::OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    // Messages never carry a document type; refusing it rules out entity expansion and external loads.
    TSaxReader* self = ReaderOf(ctx);
    self->Fail(std::make_exception_ptr(EMessageError(QStringLiteral("A document type declaration is not allowed"))));
}

void TSaxReader::OnStructuredError(void* ctx, xmlErrorPtr error)
{
    TSaxReader* self = ReaderOf(ctx);
    // Undeclared prefixes are tolerated: the reader ignores prefixes anyway.
    if (!error || error->level < XML_ERR_ERROR || error->domain == XML_FROM_NAMESPACE || !self->fParserError.isEmpty())
        return;
    // The first error of level error or above is the one reported; later ones return early because
    // fParserError is no longer empty.
    self->fParserError = QString::fromUtf8(error->message ? error->message : "unknown error").trimmed();
    if (error->line > 0)
        self->fParserError += QStringLiteral(" (line %1)").arg(error->line);
}

// Reuses a frame beyond fDepth when the vector already has one, and resets every field so nothing
// carries over from the element that used it before. The returned reference stays valid only until
// the next Push, which may grow the vector.
TFrame& TSaxReader::Push(TFrameKind kind, TObject* obj, const TPropInfo* prop)
{
    if (fDepth == fStack.size())
        fStack.emplace_back();
    TFrame& f = fStack[fDepth++];
    f.kind = kind;
    f.obj = obj;
    f.prop = prop;
    f.hasValueAttribute = false;
    f.valueAttribute.clear();
    f.text.clear();
    return f;
}

// Caches FindProperty results, including null for unknown names, keyed by class and interned name
// pointer.
const TPropInfo* TSaxReader::Lookup(const TObject& obj, const xmlChar* localname)
{
    const TClassInfo& cls = obj.ClassType();
    const TPropKey key{&cls, localname};
    const std::string_view name = View(localname);
    auto it = fLookupCache.find(key);
    // A pointer match alone is not trusted: the stored name must equal the current one, or the
    // property is looked up again and the entry replaced.
    if (it != fLookupCache.end() && it->second.name == name)
        return it->second.prop;
    const TPropInfo* prop = cls.FindProperty(name);
    fLookupCache.insert_or_assign(key, TCachedProp{prop, std::string(name)});
    return prop;
}

void TSaxReader::CaptureValueAttribute(TFrame& frame, int nbAttributes, const xmlChar** attributes)
{
    for (int i = 0; i < nbAttributes; ++i) {
        // SAX2 passes five pointers per attribute: local name, prefix, namespace URI, value begin
        // and value end.
        const xmlChar** a = attributes + 5 * i;
        // Only an unprefixed attribute named exactly value counts, and the first one found is
        // taken.
        if (a[1] == nullptr && std::strcmp(reinterpret_cast<const char*>(a[0]), "value") == 0) {
            frame.hasValueAttribute = true;
            frame.valueAttribute = ToQString(a[3], a[4]);
            return;
        }
    }
}

void TSaxReader::StartElement(const xmlChar* localname, int nbAttributes, const xmlChar** attributes)
{
    if (fSkipDepth > 0) {
        ++fSkipDepth;
        return;
    }
    // The root element's own name and attributes are not checked: it simply stands for fRoot.
    if (!fRootSeen) {
        fRootSeen = true;
        Push(TFrameKind::Object, &fRoot);
        return;
    }
    TFrame& top = fStack[fDepth - 1];
    // A simple property, a TValue or a collector entry cannot hold child elements; this exception
    // ends the parse through Fail.
    if (top.kind != TFrameKind::Object) {
        throw EMessageError(QStringLiteral("The element %1 holds a value and cannot contain the element %2")
                                .arg(top.prop ? QString::fromStdString(top.prop->name) : QStringLiteral("?"),
                                     QString::fromUtf8(reinterpret_cast<const char*>(localname))));
    }
    TObject& obj = *top.obj;
    // The hook runs before the lookup so it can set up the object that the property will refer to.
    if (fHooks)
        fHooks->PrepareProperty(View(localname), obj);
    const TPropInfo* prop = Lookup(obj, localname);
    // Unknown property: this element and everything inside it are skipped. Example: <x><y/></x>
    // takes fSkipDepth to 1 and 2, then back to 1 and 0 as the ends arrive.
    if (!prop) {
        fSkipDepth = 1;
        return;
    }
    if (prop->kind != TPropKind::Object) {
        TFrame& f = Push(TFrameKind::Simple, &obj, prop);
        CaptureValueAttribute(f, nbAttributes, attributes);
        return;
    }

    TObject* current = prop->getObject(obj);
    const bool declaredValue = prop->DeclaredClass().InheritsFrom(TValue::StaticClass());
    // The element is read as a TValue when the declared class derives from TValue, or when the
    // object already present is a value.
    if (declaredValue || (current && current->ClassType().Special() == TSpecialKind::Value)) {
        if (!current) {
            // An object may be created here only for an owning property; otherwise the element is
            // skipped.
            if (!prop->owning) {
                fSkipDepth = 1;
                return;
            }
            const TClassInfo& declared = prop->DeclaredClass();
            TObject* created = declared.InheritsFrom(TValue::StaticClass()) ? declared.Create() : new TValue;
            prop->setObject(obj, created);
            // Read back through the getter so the frame points at what the owner actually holds;
            // if it holds nothing, the element is skipped.
            current = prop->getObject(obj);
            if (!current) {
                fSkipDepth = 1;
                return;
            }
        }
        auto* value = static_cast<TValue*>(current);
        // Every attribute is copied to the TValue, a prefixed one as prefix:name; the element text
        // is set when the element ends.
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            QString name = QString::fromUtf8(reinterpret_cast<const char*>(a[0]));
            if (a[1])
                name = QString::fromUtf8(reinterpret_cast<const char*>(a[1])) + u':' + name;
            value->SetAttribute(name, ToQString(a[3], a[4]));
        }
        Push(TFrameKind::Value, value, prop);
        return;
    }
    // Any other object property is filled only when an object is already there; none is created
    // for it.
    if (!current) {
        fSkipDepth = 1;
        return;
    }
    switch (current->ClassType().Special()) {
    case TSpecialKind::Collector:
        // Each element with a collector's name adds a new entry, and its child elements are read
        // into that entry.
        Push(TFrameKind::Object, static_cast<TCollector*>(current)->Add());
        return;
    case TSpecialKind::IntCollector:
        CaptureValueAttribute(Push(TFrameKind::IntEntry, current, prop), nbAttributes, attributes);
        return;
    case TSpecialKind::StringCollector:
        CaptureValueAttribute(Push(TFrameKind::StrEntry, current, prop), nbAttributes, attributes);
        return;
    default:
        Push(TFrameKind::Object, current);
        return;
    }
}

void TSaxReader::EndElement()
{
    // Mirrors the increments in StartElement; the end of the skipped element itself brings the
    // count back to zero.
    if (fSkipDepth > 0) {
        --fSkipDepth;
        return;
    }
    if (fDepth == 0)
        return;
    TFrame& f = fStack[--fDepth];
    switch (f.kind) {
    case TFrameKind::Object:
        // An object's properties were already set by its child elements.
        return;
    case TFrameKind::Simple:
        SetPropertyFromText(*f.obj, *f.prop,
                            f.hasValueAttribute ? f.valueAttribute
                                                : QString::fromUtf8(f.text.data(), qsizetype(f.text.size())));
        return;
    case TFrameKind::Value:
        static_cast<TValue*>(f.obj)->SetValue(QString::fromUtf8(f.text.data(), qsizetype(f.text.size())));
        return;
    case TFrameKind::IntEntry: {
        const QString text =
            f.hasValueAttribute ? f.valueAttribute : QString::fromUtf8(f.text.data(), qsizetype(f.text.size()));
        // An entry that is not a 32-bit integer, e.g. "abc" or "3000000000", is added as 0 instead
        // of failing.
        static_cast<TIntCollector*>(f.obj)->Add(TextToIntDef(text, 0));
        return;
    }
    case TFrameKind::StrEntry:
        static_cast<TStringCollector*>(f.obj)->Add(
            f.hasValueAttribute ? f.valueAttribute : QString::fromUtf8(f.text.data(), qsizetype(f.text.size())));
        return;
    }
}

void TSaxReader::Parse(QByteArrayView data, TXmlInput input)
{
    // xmlInitParser runs once per process, even when several threads parse at the same time.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { xmlInitParser(); });

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &OnStartElement;
    sax.endElementNs = &OnEndElement;
    sax.characters = &OnCharacters;
    sax.cdataBlock = &OnCharacters;
    sax.ignorableWhitespace = &OnCharacters;
    sax.internalSubset = &OnInternalSubset;
    sax.serror = &OnStructuredError;

    // xmlCreateMemoryParserCtxt takes an int length, so larger inputs are refused rather than cut.
    if (data.size() > std::numeric_limits<int>::max())
        throw EMessageError(QStringLiteral("The XML text is too large"));
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data.data(), int(data.size()));
    if (!ctxt)
        throw EMessageError(QStringLiteral("The XML parser could not be created"));
    fCtxt = ctxt;
    // Frees the context, and any document it holds, on every exit, including the throws below.
    struct TCtxtFree
    {
        xmlParserCtxtPtr c;
        ~TCtxtFree()
        {
            if (c->myDoc)
                xmlFreeDoc(c->myDoc);
            c->myDoc = nullptr;
            xmlFreeParserCtxt(c);
        }
    } release{ctxt};
    // The context was set up for SAX2 with the default (tree-building) handler; ours replaces it field for field,
    // so nothing but our callbacks runs and no tree is built.
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    ctxt->userData = this;
    // XML_PARSE_NONET forbids network loads; for DecodedText, encoding declarations are ignored
    // because the bytes are already UTF-8.
    int options = XML_PARSE_NONET | XML_PARSE_NOENT;
    if (input == TXmlInput::DecodedText)
        options |= XML_PARSE_IGNORE_ENC;
    xmlCtxtUseOptions(ctxt, options);

    xmlParseDocument(ctxt);

    // An exception from a callback takes precedence over the parser's own error text.
    if (fError)
        std::rethrow_exception(fError);
    // A document without any element leaves fRootSeen false and fails here, even when the parser
    // reported nothing.
    if (!ctxt->wellFormed || !fRootSeen) {
        throw EMessageError(
            QStringLiteral("The XML text cannot be read: %1")
                .arg(fParserError.isEmpty() ? QStringLiteral("not a well-formed document") : fParserError));
    }
}

} // namespace

void LoadObjectFromXML(QByteArrayView xml, TObject& root, TMappingHooks* hooks, TXmlInput input)
{
    if (xml.isEmpty())
        throw EMessageError(QStringLiteral("Xml for message is empty"));

    // Answers declaring XML 1.1 are read as XML 1.0.
    static constexpr QByteArrayView from("version=\"1.1\"");
    QByteArray rewritten;
    // QByteArray::replace changes every occurrence of the sequence, not only the one in the
    // declaration.
    if (xml.indexOf(from) >= 0) {
        rewritten = xml.toByteArray();
        rewritten.replace(from, QByteArrayView("version=\"1.0\""));
        xml = rewritten;
    }
    // The hook sees the text after the rewrite, exactly as it will be parsed.
    if (hooks)
        hooks->InspectDocument(xml);
    TSaxReader reader(root, hooks);
    reader.Parse(xml, input);
}

void LoadObjectFromXML(const QString& xml, TObject& root, TMappingHooks* hooks)
{
    if (xml.isEmpty())
        throw EMessageError(QStringLiteral("Xml for message is empty"));
    // The text is already decoded, so its UTF-8 form is parsed with the encoding declaration
    // ignored; otherwise a declared ISO-8859-1 would decode it a second time.
    const QByteArray utf8 = xml.toUtf8();
    LoadObjectFromXML(QByteArrayView(utf8), root, hooks, TXmlInput::DecodedText);
}
