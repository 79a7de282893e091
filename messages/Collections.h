#pragma once

// The building blocks that give a message's object tree its repeated and attributed parts. The XML and JSON mapping
// recognises these classes and treats them specially; every other child object is mapped property by property.

#include "messages/PropertyModel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// An ordered list of owned objects. Entries are destroyed by the collection (through DestroyEntry) when removed,
// cleared, or when the collection is destroyed. An entry may be null only after SetObject stored null.
class TCollector : public TObject
{
    ZORVIK_MAPPED_CLASS(TCollector, TObject)
public:
    TCollector() = default;
    ~TCollector() override;

    int Count() const { return int(fObjects.size()); }
    bool UseClassItems() const { return fUseClassItems; }

    // Creates a new entry of the collection's entry class, appends it and answers it. Typed collections override
    // it; the base creates a plain TObject.
    virtual TObject* Add();
    // Appends an existing object; the collection takes ownership.
    void Add(TObject* obj);
    // The entry, or null when the index is outside 0..Count-1.
    TObject* GetObject(int index) const;
    // Replaces the reference at the index without destroying the old entry (the caller keeps it, as when entries
    // are moved around); an index outside 0..Count-1 is ignored.
    void SetObject(int index, TObject* obj);
    // Destroys the entry at the index, shifts the following ones down; an index out of range is ignored.
    void Remove(int index);
    // Destroys every non-null entry and empties the list.
    void Clear();

protected:
    // Destroys one entry; collections that must release entries differently override it.
    virtual void DestroyEntry(TObject* entry);

private:
    std::vector<TObject*> fObjects;
    bool fUseClassItems = true;
};

// A collection whose Add creates T; typed access by index (null when out of range or not a T).
template <class T> class TTypedCollector : public TCollector
{
public:
    using TCollector::Add;
    TObject* Add() override
    {
        auto* entry = new T;
        TCollector::Add(entry);
        return entry;
    }
    T* AddItem() { return static_cast<T*>(Add()); }
    T* Item(int index) const { return dynamic_cast<T*>(GetObject(index)); }
    void SetItem(int index, T* item) { SetObject(index, item); }
};

// An ordered list of strings.
class TStringCollector : public TObject
{
    ZORVIK_MAPPED_CLASS(TStringCollector, TObject)
public:
    int Count() const { return int(fObjects.size()); }
    // Appends an empty string and answers it.
    QString Add();
    void Add(const QString& s);
    // The empty string when the index is out of range.
    QString GetString(int index) const;
    // Ignored when the index is out of range.
    void SetString(int index, const QString& s);
    void Remove(int index);
    void Clear() { fObjects.clear(); }
    const QStringList& Strings() const { return fObjects; }

private:
    QStringList fObjects;
};

// An ordered list of 32-bit integers.
class TIntCollector : public TObject
{
    ZORVIK_MAPPED_CLASS(TIntCollector, TObject)
public:
    int Count() const { return int(fObjects.size()); }
    // Appends 0 and answers it.
    qint32 Add();
    void Add(qint32 v);
    // -1 when the index is out of range.
    qint32 GetValue(int index) const;
    // Ignored when the index is out of range.
    void SetValue(int index, qint32 v);
    void Remove(int index);
    void Clear() { fObjects.clear(); }
    const QList<qint32>& Values() const { return fObjects; }

private:
    QList<qint32> fObjects;
};

// A plain list of text lines, read and written as name=value pairs where needed. Names are matched without regard
// to letter case.
class TStringList : public TObject
{
    ZORVIK_MAPPED_CLASS(TStringList, TObject)
public:
    int Count() const { return int(fLines.size()); }
    const QStringList& Lines() const { return fLines; }
    QString Line(int index) const { return fLines.value(index); }
    void Add(const QString& line) { fLines.append(line); }
    void Clear() { fLines.clear(); }
    // Replaces every line by the lines of text (CR LF, LF or CR separated; a final line break adds no line).
    void SetText(const QString& text);
    QString Text() const;

    // The part before the first '=' (empty when the line has none) and the part after it.
    QString Name(int index) const;
    QString ValueFromIndex(int index) const;
    int IndexOfName(const QString& name) const;
    // The value of the first line of that name; empty when there is none.
    QString Value(const QString& name) const;
    // Sets the value of a name: an empty value removes its line, a new name appends a line at the end.
    void SetValue(const QString& name, const QString& value);

private:
    QStringList fLines;
};

// A text value that carries extra attributes: in XML, the element text and the element's attributes.
class TValue : public TObject
{
    ZORVIK_MAPPED_CLASS(TValue, TObject)
public:
    TValue();
    ~TValue() override;

    const QString& Value() const { return fValue; }
    void SetValue(const QString& value) { fValue = value; }
    TStringList& Attributes() { return *fAttributes; }
    const TStringList& Attributes() const { return *fAttributes; }
    // Replaces the whole attribute list by the lines of text (one name=value per line).
    void AddAttributes(const QString& text) { fAttributes->SetText(text); }
    QString Attribute(const QString& name) const { return fAttributes->Value(name); }
    void SetAttribute(const QString& name, const QString& value) { fAttributes->SetValue(name, value); }

private:
    QString fValue;
    std::unique_ptr<TStringList> fAttributes;
};
