#pragma once

// Code lists for the tests: built in code, converted from the public code-list samples (clNNN.json with "nom" /
// "nomPlural"), written into the cache folder of a test application folder in our own cache-file form.

#include "TestSupport.h"
#include "messages/NomenclatureMessages.h"
#include "nomenclatures/Nomenclatures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace nomtest {

struct TFixtureEntry
{
    QString key;
    QString description;
    std::vector<std::pair<QString, QString>> meta;
};

inline std::unique_ptr<TNomenclature> MakeList(const QString& id, const std::vector<TFixtureEntry>& entries)
{
    auto list = std::make_unique<TNomenclature>();
    list->fNomenclatureId = id;
    for (const TFixtureEntry& e : entries) {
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

// A public sample list converted: one entry per key of "nom", its "nomPlural" word as the attribute plural.
inline std::unique_ptr<TNomenclature> SampleList(const QString& id, const QString& sampleFile)
{
    QFile f(testsupport::SharedDataDir() + QStringLiteral("/code-list-samples/") + sampleFile);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject nom = root.value(QStringLiteral("nom")).toObject();
    const QJsonObject plural = root.value(QStringLiteral("nomPlural")).toObject();
    std::vector<TFixtureEntry> entries;
    for (auto it = nom.begin(); it != nom.end(); ++it) {
        TFixtureEntry e{it.key(), it.value().toString(), {}};
        if (plural.contains(it.key()))
            e.meta.emplace_back(QStringLiteral("plural"), plural.value(it.key()).toString());
        entries.push_back(std::move(e));
    }
    return MakeList(id, entries);
}

inline bool HaveSamples()
{
    return !testsupport::SharedDataDir().isEmpty() &&
           QFile::exists(testsupport::SharedDataDir() + QStringLiteral("/code-list-samples/cl035.json"));
}

// Writes pSettings.ini (the age limits are read from it; without it every limit is 0).
inline void WriteSettings(const testsupport::ScopedAppDir& app, const QString& extra = {})
{
    QFile f(app.File(QStringLiteral("pSettings.ini")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write((QStringLiteral("[debug]\ntrace=0\n[nomenclatures]\nmavuTime=60\nnhifTime=180\n") + extra).toUtf8());
}

// The list's cache file, dated `ageDays` days back.
inline QString WriteCache(const TNomenclature& list, int ageDays = 0)
{
    const TMavuNS kind = DetectMavuNS(list.fNomenclatureId);
    WriteNomenclatureFile(list, kind);
    const QString file = NomenclatureFileName(list.fNomenclatureId, kind);
    QFile f(file);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
    return file;
}

} // namespace nomtest
