/*
 * Registers the collection classes as special kinds that carry no mapped properties, except
 * TValue, which publishes its value and attribute list. TCollector owns raw object pointers and
 * frees them through DestroyEntry, while the string and integer collections hold plain values.
 * TStringList splits text into lines and reads them as case-insensitive name=value pairs, which
 * TValue uses for its attributes.
 */
#include "messages/Collections.h"

// No properties: the mapping reads and writes the contents of these kinds itself.
ZORVIK_DEFINE_SPECIAL_CLASS(TCollector, TSpecialKind::Collector)
{
    return {};
}

ZORVIK_DEFINE_SPECIAL_CLASS(TStringCollector, TSpecialKind::StringCollector)
{
    return {};
}

ZORVIK_DEFINE_SPECIAL_CLASS(TIntCollector, TSpecialKind::IntCollector)
{
    return {};
}

ZORVIK_DEFINE_SPECIAL_CLASS(TStringList, TSpecialKind::StringList)
{
    return {};
}

ZORVIK_DEFINE_SPECIAL_CLASS(TValue, TSpecialKind::Value)
{
    return {
        ZORVIK_PROP(value, fValue),
        ZORVIK_PROP(attributes, fAttributes),
    };
}

// --- TCollector

TCollector::~TCollector()
{
    // Runs inside the base destructor, so DestroyEntry here resolves to TCollector's own version
    // whatever a derived class overrides.
    Clear();
}

TObject* TCollector::Add()
{
    auto* entry = new TObject;
    Add(entry);
    return entry;
}

void TCollector::Add(TObject* obj)
{
    fObjects.push_back(obj);
}

TObject* TCollector::GetObject(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return fObjects[size_t(index)];
}

void TCollector::SetObject(int index, TObject* obj)
{
    if (index < 0 || index >= Count())
        return;
    fObjects[size_t(index)] = obj;
}

void TCollector::Remove(int index)
{
    if (index < 0 || index >= Count())
        return;
    TObject* entry = fObjects[size_t(index)];
    // Erased before destruction, so a destructor that looks at the collection no longer finds the
    // entry.
    fObjects.erase(fObjects.begin() + index);
    if (entry)
        DestroyEntry(entry);
}

void TCollector::Clear()
{
    // Detach first: a destructor hook that looks at the collection sees it already empty.
    std::vector<TObject*> entries;
    entries.swap(fObjects);
    for (TObject* entry : entries) {
        if (entry)
            DestroyEntry(entry);
    }
}

void TCollector::DestroyEntry(TObject* entry)
{
    delete entry;
}

// --- TStringCollector

QString TStringCollector::Add()
{
    // The returned string is a separate empty QString; changing it does not touch the stored one.
    fObjects.append(QString());
    return QString();
}

void TStringCollector::Add(const QString& s)
{
    fObjects.append(s);
}

QString TStringCollector::GetString(int index) const
{
    // QStringList::value answers an empty string for any index outside the list.
    return fObjects.value(index);
}

void TStringCollector::SetString(int index, const QString& s)
{
    if (index < 0 || index >= Count())
        return;
    fObjects[index] = s;
}

void TStringCollector::Remove(int index)
{
    if (index < 0 || index >= Count())
        return;
    fObjects.removeAt(index);
}

// --- TIntCollector

qint32 TIntCollector::Add()
{
    fObjects.append(0);
    return 0;
}

void TIntCollector::Add(qint32 v)
{
    fObjects.append(v);
}

qint32 TIntCollector::GetValue(int index) const
{
    if (index < 0 || index >= Count())
        return -1;
    return fObjects[index];
}

void TIntCollector::SetValue(int index, qint32 v)
{
    if (index < 0 || index >= Count())
        return;
    fObjects[index] = v;
}

void TIntCollector::Remove(int index)
{
    if (index < 0 || index >= Count())
        return;
    fObjects.removeAt(index);
}

// --- TStringList

void TStringList::SetText(const QString& text)
{
    fLines.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Example: "a\r\nb\n\nc" gives "a", "b", "" and "c"; the break after b and the one after it
    // each end a line.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        fLines.append(text.mid(start, i - start));
        // CR followed by LF counts as one break, not two lines.
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break becomes a line; a trailing break adds nothing.
    if (start < n)
        fLines.append(text.mid(start));
}

QString TStringList::Text() const
{
    QString text;
    for (const QString& line : fLines) {
        text += line;
        // Every line, the last included, ends with CR LF, so SetText of this text gives back the
        // same lines.
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString TStringList::Name(int index) const
{
    const QString line = fLines.value(index);
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.left(eq);
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString line = fLines.value(index);
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int TStringList::IndexOfName(const QString& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString& line = fLines[i];
        const qsizetype eq = line.indexOf(u'=');
        // Lines without '=' never match; only the part before the first '=' is compared.
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Value(const QString& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValue(const QString& name, const QString& value)
{
    const int i = IndexOfName(name);
    // An empty value removes the first matching line, so a name cannot be stored with an empty
    // value.
    if (value.isEmpty()) {
        if (i >= 0)
            fLines.removeAt(i);
        return;
    }
    const QString line = name + u'=' + value;
    if (i >= 0)
        fLines[i] = line;
    else
        fLines.append(line);
}

// --- TValue

TValue::TValue() : fAttributes(std::make_unique<TStringList>())
{
}

// fAttributes is created in the constructor and freed here by its unique_ptr, so Attributes()
// always has a list to return.
TValue::~TValue() = default;
