#pragma once

// The process-wide registry of loaded code lists: a cache. A list enters it once per run (from a fresh cache file,
// from the server through EnsureCodeLists, or from a stale file after a failed download) and stays until the
// program ends or a rebuild removes it. A look-up never goes on the network: a list that is neither here nor fresh
// in the cache folder is not here. Readers get const access only: the items of a list are never changed after it
// was stored.
//
// Every list is indexed by key (the first item of each key), so lookups by key cost a hash probe, not a scan of
// lists that hold tens of thousands of entries. Used from the user-interface thread only.

#include "messages/Envelope.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

class TNomenclature;

// One attribute of a list item, as the wire classes store it: the name trimmed with blanks turned into "_", the
// value trimmed with apostrophes turned into quotation marks.
struct TMetaAttr
{
    QString Name;
    QString Value;
};
using TMetaAttrs = std::vector<TMetaAttr>;

// The read form of a stored attribute value: trimmed, every quotation mark turned into two apostrophes.
QString MetaReadValue(const QString& storedValue);

struct TMavuNomenclatureItem
{
    QString Key;
    QString Value;  // the description
    QString Plural; // empty when the list gives none
    TMetaAttrs meta;
};

class TMavuNomenclature
{
public:
    TMavuNomenclature() = default;
    TMavuNomenclature(const TMavuNomenclature&) = delete;
    TMavuNomenclature& operator=(const TMavuNomenclature&) = delete;

    int Count() const { return int(fItems.size()); }
    // The first item whose key equals key exactly (case-sensitive); -1 for an empty key or no match.
    int GetKeyIndex(const QString& key) const;
    bool ContainsKey(const QString& key) const { return GetKeyIndex(key) >= 0; }
    bool ContainsKeyEx(const QString& key, int& index) const;
    // The first matching item's value / plural; empty for an empty key or no match.
    QString GetValue(const QString& key) const;
    QString GetPlural(const QString& key) const;
    // Null when the index is out of range.
    const TMavuNomenclatureItem* GetNomenclatureItem(int index) const;
    const TMetaAttrs* GetMetaItems(int index) const;

    // The day on which the list was put into the registry.
    QDate dateUpdated() const { return fDateUpdated; }

    // Building (the registry and the dosage-form words do this once, before anyone reads the list).
    TMavuNomenclatureItem& Add();
    void SetDateUpdated(const QDate& date) { fDateUpdated = date; }
    // Rebuilds the key index; call after the items are complete.
    void Reindex();

private:
    std::vector<TMavuNomenclatureItem> fItems;
    QHash<QString, int> fIndex;
    QDate fDateUpdated;
};

struct TMavuNomenclatureInfo
{
    QString Name; // the list identifier as received
    std::unique_ptr<TMavuNomenclature> Nomenclature;
};

class TMavuNomenclatures
{
public:
    int Count() const { return int(fInfos.size()); }
    // Position of the info whose name equals the upper-cased name; -1 if none.
    int IndexOf(const QString& name) const;
    bool FindNomenclature(const QString& name) const { return IndexOf(name) >= 0; }
    // Null when the index is out of range.
    const TMavuNomenclature* GetNomenclature(int index) const;
    const TMavuNomenclatureInfo* GetInfo(int index) const;
    // Replaces the list of an existing info, or adds an info under the upper-cased name.
    void SetNomenclatureByName(const QString& name, std::unique_ptr<TMavuNomenclature> list);
    // Removes the list (a rebuild does this); nothing happens when it is absent.
    void Remove(const QString& name);
    void Clear() { fInfos.clear(); }

    // The list from the registry or, when it is absent, from its fresh cache file; never from the network (that is
    // EnsureCodeLists). Null: not here.
    const TMavuNomenclature* GetNomenclatureByName(const QString& name);

private:
    std::vector<TMavuNomenclatureInfo> fInfos;
};

// The one registry of the process.
TMavuNomenclatures& NomenclatureRegistry();

// Stores a list as downloaded or read from a file: nothing happens when the registry has a list of that
// identifier already. Entries are ordered by numeric key (see OrderEntries), an entry with an empty key and no
// attributes is skipped, the attribute "plural" gives the item's plural form, every other attribute lands in meta.
void StoreNomenclature(TMavuNomenclatures& registry, const TNomenclature& list);
// The list as StoreNomenclature would hold it (without touching any registry).
std::unique_ptr<TMavuNomenclature> ConvertNomenclature(const TNomenclature& list);

// The order in which a list's entries are stored, as positions into keys: walking the entries, an entry whose
// numeric key is above 0 and below the largest met so far moves to just before the first earlier entry whose
// numeric key is greater; entries whose key is 0 or not a number keep their place.
std::vector<int> OrderEntries(const std::vector<qint64>& numericKeys);

// ns_nHif_RestApi for a name beginning with "NCL" (a fund list), else ns_Mavu.
TMavuNS DetectMavuNS(const QString& name);

// Lower-cases and trims text, then turns Cyrillic look-alikes into Latin letters (toLatin) or the reverse, so
// that texts mixing both alphabets compare equal.
QString replaceChars(const QString& text, bool toLatin);
