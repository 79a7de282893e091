/*
 * Builds TNomenclature lists for tests, either from TFixtureEntry values or from JSON code-list
 * samples, and writes the settings and cache files the nomenclature code reads. SampleList
 * converts the sample's "nom" and "nomPlural" objects into entries and hands them to MakeList.
 * WriteCache stores a list through the production writer and then backdates the file.
 */
#include "NomenclatureFixtures.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace nomtest {

std::unique_ptr<TNomenclature> MakeList(const QString& id, const std::vector<TFixtureEntry>& entries)
{
    auto list = std::make_unique<TNomenclature>();
    list->fNomenclatureId = id;
    for (const TFixtureEntry& e : entries) {
        // Entries are appended in the order given, each meta pair becoming one name/value item.
        TEntry* entry = list->fEntry->AddItem();
        entry->fKey = e.key;
        entry->SetDescription(e.description);
        for (const auto& [name, value] : e.meta) {
            TMetaData* m = entry->fMeta->AddItem();
            m->SetName(name);
            m->SetValue(value);
        }
    }
    return list;
}

std::unique_ptr<TNomenclature> SampleList(const QString& id, const QString& sampleFile)
{
    QFile f(testsupport::CodeListSamplesDir() + u'/' + sampleFile);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the code-list sample " << f.fileName().toStdString() << " cannot be read";
        return nullptr;
    }
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject nom = root.value(QStringLiteral("nom")).toObject();
    const QJsonObject plural = root.value(QStringLiteral("nomPlural")).toObject();
    std::vector<TFixtureEntry> entries;
    // QJsonObject iterates its keys in sorted order, so entries come sorted by key, not in file
    // order. Keys present only in "nomPlural" are ignored.
    for (auto it = nom.begin(); it != nom.end(); ++it) {
        // A value that is not a string becomes an empty description.
        TFixtureEntry e{it.key(), it.value().toString(), {}};
        if (plural.contains(it.key()))
            e.meta.emplace_back(QStringLiteral("plural"), plural.value(it.key()).toString());
        entries.push_back(std::move(e));
    }
    return MakeList(id, entries);
}

void WriteSettings(const testsupport::ScopedAppDir& app, const QString& extra)
{
    QFile f(app.File(QStringLiteral("pSettings.ini")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // 60 and 180 are the two age limits. `extra` follows the nomenclatures section, so its lines
    // join it unless they open a section of their own.
    f.write((QStringLiteral("[debug]\ntrace=0\n[nomenclatures]\nmavuTime=60\nnhifTime=180\n") + extra).toUtf8());
}

QString WriteCache(const TNomenclature& list, int ageDays)
{
    // The kind detected from the id decides both where the file is written and its name, so the
    // same kind is used for both calls.
    const TMavuNS kind = DetectMavuNS(list.fNomenclatureId);
    WriteNomenclatureFile(list, kind);
    const QString file = NomenclatureFileName(list.fNomenclatureId, kind);
    QFile f(file);
    // The file is opened only so its modification time can be set: ageDays = 3 dates it three days
    // before now.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
    return file;
}

} // namespace nomtest
