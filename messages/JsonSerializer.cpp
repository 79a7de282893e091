#include "messages/JsonSerializer.h"

#include "common/DecimalText.h"
#include "messages/Collections.h"
#include "messages/MessageErrors.h"
#include "messages/ValueText.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

using nlohmann::ordered_json;

namespace {

QString NotAnObject()
{
    return QStringLiteral("The input value is not a valid Object");
}

// A number as it was written in the text we read. Our DOM keeps such numbers as binary values of this subtype
// holding their text, because a parsed double forgets it: a fund list's 12.50 would come back as 12.5 and 100000.0 as
// 1e+05, and an integer beyond 64 bits would lose digits. Parsed JSON text never holds binary values otherwise.
constexpr std::uint64_t kNumberAsWritten = 0x4e;

bool IsNumberAsWritten(const ordered_json& v)
{
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberAsWritten;
}

std::string_view NumberAsWritten(const ordered_json& v)
{
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Builds the DOM for a SAX parse, with numbers as written and a nesting limit (so that a hostile text fails cleanly
// instead of exhausting the stack when the tree is walked). nlohmann hands over the text of every number that is
// not an exact 64-bit integer through number_float; the integers it passes exactly, and their text has only one
// spelling (but for -0, which reads as 0).
class TDomBuilder
{
public:
    explicit TDomBuilder(ordered_json& root) : fRoot(root) {}

    bool null() { return Put(nullptr); }
    bool boolean(bool v) { return Put(v); }
    bool number_integer(std::int64_t v) { return Put(v); }
    bool number_unsigned(std::uint64_t v) { return Put(v); }
    bool number_float(double, const std::string& text)
    {
        return Put(ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberAsWritten));
    }
    bool string(std::string& v) { return Put(std::move(v)); }
    bool binary(ordered_json::binary_t& v) { return Put(std::move(v)); }
    bool start_object(std::size_t) { return Open(ordered_json::object()); }
    bool key(std::string& k)
    {
        fKey = std::move(k);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(ordered_json::array()); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const ordered_json::exception&)
    {
        throw EMessageError(NotAnObject());
    }

private:
    ordered_json* Place(ordered_json&& v)
    {
        if (fOpen.empty()) {
            fRoot = std::move(v);
            return &fRoot;
        }
        ordered_json& parent = *fOpen.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key replaces the earlier value in its place, as nlohmann's own parser does.
        ordered_json& slot = parent[fKey];
        slot = std::move(v);
        return &slot;
    }
    bool Put(ordered_json&& v)
    {
        Place(std::move(v));
        return true;
    }
    bool Open(ordered_json&& container)
    {
        if (int(fOpen.size()) >= TJsonSerializer::kMaxDepth)
            throw EMessageError(
                QStringLiteral("The JSON text is nested deeper than %1 levels").arg(TJsonSerializer::kMaxDepth));
        // Only the innermost open container grows, so the pointers to the outer ones stay valid.
        fOpen.push_back(Place(std::move(container)));
        return true;
    }
    bool Close()
    {
        fOpen.pop_back();
        return true;
    }

    ordered_json& fRoot;
    std::vector<ordered_json*> fOpen;
    std::string fKey;
};

// Parses with numbers as written and a nesting limit. Throws EMessageError for text that is not JSON or nests too
// deeply.
ordered_json ParseLimited(std::string_view text)
{
    ordered_json root;
    TDomBuilder builder(root);
    try {
        ordered_json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const ordered_json::exception&) {
        throw EMessageError(NotAnObject());
    }
    return root;
}

bool IsBlank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// The text of a simple JSON value: a string's characters, a number as written, true/false; "" for null.
QString TextOf(const ordered_json& v)
{
    switch (v.type()) {
    case ordered_json::value_t::string:
        return QString::fromStdString(v.get_ref<const std::string&>());
    case ordered_json::value_t::null:
        return QString();
    case ordered_json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case ordered_json::value_t::number_integer:
        return QString::number(v.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
        return QString::number(v.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
        return DecimalText(v.get<double>());
    case ordered_json::value_t::binary:
        if (IsNumberAsWritten(v)) {
            const std::string_view text = NumberAsWritten(v);
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
        }
        [[fallthrough]];
    default:
        return QString::fromStdString(v.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
}

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

void Indent(std::string& out, int depth)
{
    out.append(size_t(depth) * 2, ' ');
}

// The indented text of a value, laid out as nlohmann's dump(2) lays it out. The numbers are ours: dump writes a
// float in its own shortest form (2.0, 1e+16), the wire wants DecimalText (2, 10000000000000000), and a number
// read from a text is written as it was read.
void WriteIndented(const ordered_json& v, int depth, std::string& out)
{
    switch (v.type()) {
    case ordered_json::value_t::object:
    case ordered_json::value_t::array: {
        const bool object = v.is_object();
        if (v.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? "{\n" : "[\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ",\n";
            first = false;
            Indent(out, depth + 1);
            if (object) {
                out += ordered_json(it.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
                out += ": ";
            }
            WriteIndented(it.value(), depth + 1, out);
        }
        out += '\n';
        Indent(out, depth);
        out += object ? '}' : ']';
        return;
    }
    case ordered_json::value_t::number_float: {
        // No decimal form for not-a-number and the infinities: JSON has null for them.
        const QString text = DecimalText(v.get<double>());
        out += text.isEmpty() ? std::string("null") : text.toStdString();
        return;
    }
    case ordered_json::value_t::binary:
        if (IsNumberAsWritten(v)) {
            out += NumberAsWritten(v);
            return;
        }
        break;
    default:
        break;
    }
    out += v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

QString IndentedText(const ordered_json& v)
{
    std::string out;
    WriteIndented(v, 0, out);
    return QString::fromStdString(out);
}

// The elements of a list as it may arrive: an array, our own {"count": n, "objects": [...]}, or a single value.
template <class Fn> void ForEachListElement(const ordered_json& v, Fn&& fn)
{
    if (v.is_array()) {
        for (const auto& e : v)
            fn(e);
        return;
    }
    if (v.is_object()) {
        const auto it = v.find("objects");
        if (it != v.end() && it->is_array()) {
            for (const auto& e : *it)
                fn(e);
            return;
        }
    }
    fn(v);
}

} // namespace

void TJsonSerializer::PrepareProperty(std::string_view name, TObject& instance)
{
    if (fHooks)
        fHooks->PrepareProperty(name, instance);
}

void TJsonSerializer::ReadObject(const ordered_json& object, TObject& instance)
{
    if (!object.is_object())
        return;
    for (auto it = object.begin(); it != object.end(); ++it)
        ReadMember(it.key(), it.value(), instance);
}

void TJsonSerializer::ReadMember(const std::string& key, const ordered_json& value, TObject& instance)
{
    PrepareProperty(key, instance);
    const TClassInfo& cls = instance.ClassType();
    const TPropInfo* prop = cls.FindProperty(key);
    // Our own files key a property by its field where the two names differ (medications for medication).
    if (!prop)
        prop = cls.FindPropertyByJsonKey(key);
    if (!prop) {
        // Fund answers carry an entry's extra attributes as plain members: they go into its meta list.
        const TPropInfo* meta = cls.FindProperty("meta");
        TObject* list = meta && meta->kind == TPropKind::Object ? meta->getObject(instance) : nullptr;
        if (!list || list->ClassType().Special() != TSpecialKind::Collector)
            return;
        TObject* entry = static_cast<TCollector*>(list)->Add();
        const TClassInfo& entryClass = entry->ClassType();
        if (const TPropInfo* name = entryClass.FindProperty("name"); name && name->kind != TPropKind::Object)
            SetPropertyFromText(*entry, *name, QString::fromStdString(key));
        if (const TPropInfo* text = entryClass.FindProperty("value"); text && text->kind != TPropKind::Object)
            SetPropertyFromText(*entry, *text, TextOf(value));
        return;
    }

    if (prop->kind != TPropKind::Object) {
        // An object or array has no text of its own: the member sets nothing, as an empty text does.
        const QString text = value.is_structured() ? QString() : TextOf(value);
        if (!text.isEmpty())
            SetPropertyFromText(instance, *prop, text);
        return;
    }

    TObject* current = prop->getObject(instance);
    if (!current)
        return;
    switch (current->ClassType().Special()) {
    case TSpecialKind::Collector: {
        if (!(value.is_object() || value.is_array()) || value.empty())
            return;
        auto* list = static_cast<TCollector*>(current);
        ForEachListElement(value, [&](const ordered_json& e) {
            if (e.is_object())
                ReadObject(e, *list->Add());
        });
        return;
    }
    case TSpecialKind::StringCollector: {
        auto* list = static_cast<TStringCollector*>(current);
        ForEachListElement(value, [&](const ordered_json& e) {
            if (!e.is_structured())
                list->Add(TextOf(e));
        });
        return;
    }
    case TSpecialKind::IntCollector: {
        auto* list = static_cast<TIntCollector*>(current);
        ForEachListElement(value, [&](const ordered_json& e) {
            if (!e.is_structured())
                list->Add(TextToIntDef(TextOf(e), 0));
        });
        return;
    }
    case TSpecialKind::StringList: {
        auto* list = static_cast<TStringList*>(current);
        ForEachListElement(value, [&](const ordered_json& e) {
            if (!e.is_structured())
                list->Add(TextOf(e));
        });
        return;
    }
    default:
        if (value.is_object() && !value.empty())
            ReadObject(value, *current);
        return;
    }
}

ordered_json TJsonSerializer::ToJsonValue(const TObject* o)
{
    if (!o)
        return nullptr;
    switch (o->ClassType().Special()) {
    case TSpecialKind::Collector: {
        const auto& list = static_cast<const TCollector&>(*o);
        ordered_json objects = ordered_json::array();
        for (int i = 0; i < list.Count(); ++i)
            objects.push_back(ToJsonValue(list.GetObject(i)));
        return ordered_json{{"count", list.Count()}, {"useClassItems", list.UseClassItems()}, {"objects", objects}};
    }
    case TSpecialKind::StringCollector: {
        const auto& list = static_cast<const TStringCollector&>(*o);
        ordered_json objects = ordered_json::array();
        for (const QString& s : list.Strings())
            objects.push_back(Utf8(s));
        return ordered_json{{"count", list.Count()}, {"objects", objects}};
    }
    case TSpecialKind::IntCollector: {
        const auto& list = static_cast<const TIntCollector&>(*o);
        ordered_json objects = ordered_json::array();
        for (qint32 v : list.Values())
            objects.push_back(v);
        return ordered_json{{"count", list.Count()}, {"objects", objects}};
    }
    case TSpecialKind::StringList: {
        const auto& list = static_cast<const TStringList&>(*o);
        ordered_json objects = ordered_json::array();
        for (const QString& s : list.Lines())
            objects.push_back(Utf8(s));
        return ordered_json{{"count", list.Count()}, {"objects", objects}};
    }
    default:
        break;
    }

    ordered_json result = ordered_json::object();
    for (const TPropInfo& p : o->ClassType().Properties()) {
        if (p.jsonKey.empty())
            continue;
        switch (p.kind) {
        case TPropKind::String:
            result[p.jsonKey] = Utf8(p.getStringField(*o));
            break;
        case TPropKind::Int32:
        case TPropKind::Int64:
            result[p.jsonKey] = p.getInt(*o);
            break;
        case TPropKind::Float:
            result[p.jsonKey] = p.getFloat(*o);
            break;
        case TPropKind::Enum:
            if (p.enumInfo->IsBoolean())
                result[p.jsonKey] = p.getEnum(*o) != 0;
            else
                result[p.jsonKey] = std::string(p.enumInfo->Identifier(p.getEnum(*o)));
            break;
        case TPropKind::Object:
            result[p.jsonKey] = ToJsonValue(p.getObject(*o));
            break;
        }
    }
    return result;
}

QString TJsonSerializer::Serialize(const TObject* o)
{
    return IndentedText(ToJsonValue(o));
}

TObject* TJsonSerializer::DeserializeUtf8(QByteArrayView json, TObject* o)
{
    const std::string_view text(json.data(), size_t(json.size()));
    if (IsBlank(text))
        return nullptr;
    const ordered_json value = ParseLimited(text);
    if (value.is_null())
        return nullptr;
    if (!value.is_object())
        throw EMessageError(NotAnObject());
    if (!o)
        return nullptr;
    ReadObject(value, *o);
    return o;
}

TObject* TJsonSerializer::Deserialize(const QString& json, TObject* o)
{
    const QByteArray utf8 = json.toUtf8();
    return DeserializeUtf8(utf8, o);
}

std::unique_ptr<TObject> TJsonSerializer::Deserialize(const QString& json, const TClassInfo& cls)
{
    std::unique_ptr<TObject> o(cls.Create());
    if (!o)
        throw EMessageError(QStringLiteral("The class %1 cannot be created").arg(cls.ClassName()));
    if (!Deserialize(json, o.get()))
        return nullptr;
    return o;
}

QString TJsonSerializer::ToJSON(const TObject* o)
{
    return TJsonSerializer().Serialize(o);
}

TObject* TJsonSerializer::FromJSON(const QString& json, TObject* o)
{
    return TJsonSerializer().Deserialize(json, o);
}

QString TJsonSerializer::FormatJSON(const QString& json)
{
    const ordered_json value = ParseLimited(Utf8(json));
    if (!value.is_object())
        throw EMessageError(NotAnObject());
    return IndentedText(value);
}

bool TJsonSerializer::IsJSON(const QString& s)
{
    // accept() walks the text without building a tree, so nesting depth costs no stack.
    return ordered_json::accept(Utf8(s));
}
