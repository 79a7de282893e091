/*
 * Implements the in-memory code-list cache. TMavuNomenclature holds one list's items with a hash
 * index by key, and TMavuNomenclatures maps upper-cased identifiers to owned lists;
 * NomenclatureRegistry exposes the single instance. A list read from a file or downloaded passes
 * through ConvertNomenclature, which orders entries with OrderEntries, copies keys, descriptions,
 * plurals and attributes, then calls Reindex. StoreNomenclature keeps the result only when that
 * identifier is not yet held. Key lookups read only the index, so Reindex must run after the items
 * are complete.
 */
#include "nomenclatures/NomenclatureRegistry.h"

#include "messages/NomenclatureMessages.h"
#include "nomenclatures/Nomenclatures.h"

#include <list>
#include <map>

QString MetaReadValue(const QString& storedValue)
{
    // trimmed() yields a copy, so the stored value is untouched. For example, a value ending in a
    // quotation mark and a blank reads back ending in two apostrophes.
    return storedValue.trimmed().replace(QStringLiteral("\""), QStringLiteral("''"));
}

// ---------------------------------------------------------------------------------------------------------------
// TMavuNomenclature

int TMavuNomenclature::GetKeyIndex(const QString& key) const
{
    // Reindex never indexes an empty key, so an empty key is answered without a hash probe.
    if (key.isEmpty())
        return -1;
    const auto it = fIndex.constFind(key);
    return it == fIndex.constEnd() ? -1 : it.value();
}

bool TMavuNomenclature::ContainsKeyEx(const QString& key, int& index) const
{
    index = GetKeyIndex(key);
    return index >= 0;
}

QString TMavuNomenclature::GetValue(const QString& key) const
{
    const int i = GetKeyIndex(key);
    // Items are only appended, never removed, so a position taken from the index is always in
    // range.
    return i < 0 ? QString() : fItems[size_t(i)].Value;
}

QString TMavuNomenclature::GetPlural(const QString& key) const
{
    const int i = GetKeyIndex(key);
    return i < 0 ? QString() : fItems[size_t(i)].Plural;
}

const TMavuNomenclatureItem* TMavuNomenclature::GetNomenclatureItem(int index) const
{
    return index < 0 || index >= Count() ? nullptr : &fItems[size_t(index)];
}

const TMetaAttrs* TMavuNomenclature::GetMetaItems(int index) const
{
    const TMavuNomenclatureItem* item = GetNomenclatureItem(index);
    return item ? &item->meta : nullptr;
}

TMavuNomenclatureItem& TMavuNomenclature::Add()
{
    // Returns a reference into the vector, and the next Add may reallocate it, so fill the item
    // before adding another. The new item is invisible to key lookups until Reindex runs.
    return fItems.emplace_back();
}

void TMavuNomenclature::Reindex()
{
    fIndex.clear();
    fIndex.reserve(qsizetype(fItems.size()));
    // Keys are indexed exactly as stored. With keys "1", "2", "1" the index maps "1" to 0 and "2"
    // to 1, so the third item is reachable only by position.
    for (int i = 0; i < Count(); ++i) {
        const QString& key = fItems[size_t(i)].Key;
        if (!key.isEmpty() && !fIndex.contains(key))
            fIndex.insert(key, i); // the first item of a key wins
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TMavuNomenclatures

int TMavuNomenclatures::IndexOf(const QString& name) const
{
    const QString upper = name.toUpper();
    for (int i = 0; i < Count(); ++i)
        if (fInfos[size_t(i)].Name == upper)
            return i;
    return -1;
}

const TMavuNomenclature* TMavuNomenclatures::GetNomenclature(int index) const
{
    const TMavuNomenclatureInfo* info = GetInfo(index);
    return info ? info->Nomenclature.get() : nullptr;
}

const TMavuNomenclatureInfo* TMavuNomenclatures::GetInfo(int index) const
{
    return index < 0 || index >= Count() ? nullptr : &fInfos[size_t(index)];
}

void TMavuNomenclatures::SetNomenclatureByName(const QString& name, std::unique_ptr<TMavuNomenclature> list)
{
    const int i = IndexOf(name);
    if (i >= 0) {
        // Replacing destroys the previous list, so any pointer obtained to it earlier becomes
        // invalid. The stored name stays as first inserted.
        fInfos[size_t(i)].Nomenclature = std::move(list);
        return;
    }
    // Names are stored upper-cased so that IndexOf, which compares against the upper-cased
    // argument, finds them.
    fInfos.push_back({name.toUpper(), std::move(list)});
}

void TMavuNomenclatures::Remove(const QString& name)
{
    const int i = IndexOf(name);
    // Erasing shifts later infos down by one, so positions taken earlier go stale. Lists of the
    // other infos do not move, because they are held through unique_ptr.
    if (i >= 0)
        fInfos.erase(fInfos.begin() + i);
}

const TMavuNomenclature* TMavuNomenclatures::GetNomenclatureByName(const QString& name)
{
    const QString upper = name.toUpper();
    int i = IndexOf(upper);
    // Only a fresh file is tried (ignoreAge false), and the name's prefix picks the .json or .xml
    // cache file. After a load the name is searched again, because the list was appended at the
    // end.
    if (i < 0 && LoadNomenclatureFile(upper, DetectMavuNS(upper), false))
        i = IndexOf(upper);
    return GetNomenclature(i);
}

TMavuNomenclatures& NomenclatureRegistry()
{
    static TMavuNomenclatures registry;
    return registry;
}

// ---------------------------------------------------------------------------------------------------------------
// Storing

std::vector<int> OrderEntries(const std::vector<qint64>& numericKeys)
{
    // The positive keys already placed stay in ascending order, so "the first earlier entry whose key is greater"
    // is the first entry of the smallest greater key: an upper_bound over the placed keys (equal keys keep their
    // arrival order in the multimap, as they do in the sequence).
    std::list<int> sequence;
    // A std::list is used because inserting into it keeps every iterator stored in the multimap
    // valid.
    std::multimap<qint64, std::list<int>::iterator> placed;
    qint64 largest = 0;
    // Example: keys 3, 1, 2, 0, 5, 4 give positions 1, 2, 0, 3, 5, 4. Keys 1 and 2 move before the
    // 3, the 0 stays after it, and 4 moves before 5.
    for (int i = 0; i < int(numericKeys.size()); ++i) {
        const qint64 key = numericKeys[size_t(i)];
        if (key > 0 && key < largest) {
            // upper_bound never returns end here. largest is positive and was placed when it
            // arrived, so any key below it has a greater placed key.
            const auto target = placed.upper_bound(key)->second;
            placed.emplace(key, sequence.insert(target, i));
            continue;
        }
        sequence.push_back(i);
        if (key > 0)
            placed.emplace(key, std::prev(sequence.end()));
        // Zero and negative keys never raise largest, so they never cause later entries to move.
        largest = std::max(largest, key);
    }
    return {sequence.begin(), sequence.end()};
}

std::unique_ptr<TMavuNomenclature> ConvertNomenclature(const TNomenclature& list)
{
    const TEntryCollection& entries = *list.fEntry;
    std::vector<qint64> keys;
    keys.reserve(size_t(entries.Count()));
    for (int i = 0; i < entries.Count(); ++i) {
        const TEntry* e = entries.GetEntry(i);
        bool ok = false;
        // A missing entry, or a key that does not parse as an integer after trimming, counts as 0
        // and so keeps its place.
        const qint64 k = e ? e->fKey.trimmed().toLongLong(&ok) : 0;
        keys.push_back(ok ? k : 0);
    }

    auto result = std::make_unique<TMavuNomenclature>();
    result->SetDateUpdated(QDate::currentDate());
    for (int position : OrderEntries(keys)) {
        const TEntry* e = entries.GetEntry(position);
        if (!e)
            continue;
        const int attrCount = e->fMeta ? e->fMeta->Count() : 0;
        // The key is tested before trimming, so only a truly empty key with no attributes is
        // dropped.
        if (e->fKey.isEmpty() && attrCount == 0)
            continue;
        TMavuNomenclatureItem& item = result->Add();
        item.Key = e->fKey.trimmed();
        item.Value = e->fDescription.trimmed();
        for (int a = 0; a < attrCount; ++a) {
            const TMetaData* m = e->fMeta->GetMetaData(a);
            if (!m)
                continue;
            // The name is compared exactly, so "Plural" in another case lands in meta instead.
            if (m->fName == QStringLiteral("plural")) {
                item.Plural = m->GetValue().trimmed();
                continue;
            }
            // The stored form once: the wire class has trimmed it and turned apostrophes into quotation marks
            // already; passing the SQL read form through that setter again would double every quotation mark.
            item.meta.push_back({m->fName, m->fValue.trimmed()});
        }
    }
    result->Reindex();
    return result;
}

void StoreNomenclature(TMavuNomenclatures& registry, const TNomenclature& list)
{
    // The first stored list of an identifier wins. A later copy is ignored until Remove clears the
    // identifier.
    if (registry.FindNomenclature(list.fNomenclatureId))
        return;
    registry.SetNomenclatureByName(list.fNomenclatureId, ConvertNomenclature(list));
}

TMavuNS DetectMavuNS(const QString& name)
{
    // The test is case-sensitive, so callers upper-case the name first.
    return name.startsWith(QStringLiteral("NCL")) ? TMavuNS::ns_nHif_RestApi : TMavuNS::ns_Mavu;
}

QString replaceChars(const QString& text, bool toLatin)
{
    // The two strings are parallel: the character at position i in one maps to position i in the
    // other, so both must keep the same length and order. Text is lower-cased first, so only
    // lower-case forms are needed. Characters found in neither string pass through unchanged.
    static const QString cyrillic = QStringLiteral("авекмнорстх");
    static const QString latin = QStringLiteral("abekmhopctx");
    const QString& from = toLatin ? cyrillic : latin;
    const QString& to = toLatin ? latin : cyrillic;
    QString result = text.toLower().trimmed();
    for (QChar& c : result) {
        const qsizetype i = from.indexOf(c);
        if (i >= 0)
            c = to.at(i);
    }
    return result;
}
