#pragma once

// Code lists for the tests: built in code, converted from the public code-list samples (clNNN.json with "nom" /
// "nomPlural"), written into the cache folder of a test application folder in our own cache-file form.

#include "TestSupport.h"
#include "messages/NomenclatureMessages.h"
#include "nomenclatures/Nomenclatures.h"

#include <QFile>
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

std::unique_ptr<TNomenclature> MakeList(const QString& id, const std::vector<TFixtureEntry>& entries);

// A published sample list of tests/data/code-lists converted: one entry per key of "nom", its "nomPlural" word
// as the attribute plural. A sample that cannot be read is a test failure (and nullptr).
std::unique_ptr<TNomenclature> SampleList(const QString& id, const QString& sampleFile);

// Writes pSettings.ini (the age limits are read from it; without it every limit is 0).
void WriteSettings(const testsupport::ScopedAppDir& app, const QString& extra = {});

// The list's cache file, dated `ageDays` days back.
QString WriteCache(const TNomenclature& list, int ageDays = 0);

} // namespace nomtest
