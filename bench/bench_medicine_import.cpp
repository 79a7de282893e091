// The medicine import and the code-list registry at the sizes of the national lists.
//
// import:  ours = SaveData of a generated CL009 list of 20,000 products into a database made by the schema tool
//          (deactivation, entry → row → bound statement, one transaction); baseline = the floor: one prepared
//          INSERT of the same rows with positional parameters in one transaction.
// lookup:  ours = TMavuNomenclature::GetValue on a 20,000-entry list (ns per lookup); baseline = a bare QHash
//          probe with the same keys.
// startup: ours = loading the CL009 and CL044 cache files into the registry (ms); baseline = reading the same
//          files and scanning them with QXmlStreamReader, no objects built.
// Each timing is the best of several runs (the machine is shared and noisy).
//
// Usage: bench_medicine_import [products]   (default 20000)
#include "AppFolder.h"
#include "TestSupport.h"
#include "common/AppPath.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "db/Sql.h"
#include "messages/NomenclatureMessages.h"
#include "nomenclatures/MedicineImport.h"
#include "nomenclatures/Nomenclatures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// Measures elapsed time on the steady clock, so changes to the wall clock during a run cannot skew
// a timing; the result is in seconds as a double.
double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Builds an in-memory list of `count` entries with keys from 100001 to 100000+count. Medicine
// entries get nine metadata items in a fixed order (form_id 0, inn_code 1, atc 2, form 3,
// permit_number 4, permit_owner 5, package 6, is_narcotic 7, quantity 8). BaselineInsert reads
// them back by these positions, so adding or reordering an item here shifts its columns. Other
// entries get only two items, ekatte and region, which gives the shape used for CL044.
std::unique_ptr<TNomenclature> Generate(const QString& id, int count, bool medicines)
{
    auto list = std::make_unique<TNomenclature>();
    list->fNomenclatureId = id;
    for (int i = 1; i <= count; ++i) {
        TEntry* e = list->fEntry->AddItem();
        // Keys are offset so the first entry is "100001". The random lookup keys in main use the
        // same offset, so every lookup hits an existing key.
        e->fKey = QString::number(100000 + i);
        e->SetDescription(QStringLiteral("Продукт %1 500 mg филмирани таблетки").arg(i));
        auto add = [e](const char* name, const QString& value) {
            TMetaData* m = e->fMeta->AddItem();
            m->SetName(QString::fromLatin1(name));
            m->SetValue(value);
        };
        if (medicines) {
            add("form_id", QString::number(10 + i % 50));
            add("inn_code", QStringLiteral("substance %1").arg(i % 700));
            // The suffix is zero-padded to two digits; for example, i = 7 gives "N02BB07" and i =
            // 123 gives "N02BB23".
            add("atc", QStringLiteral("N02BB%1").arg(i % 100, 2, 10, QLatin1Char('0')));
            add("form", QStringLiteral("филмирана таблетка"));
            add("permit_number", QString::number(20000000 + i));
            add("permit_owner", QStringLiteral("Фарма %1 АД").arg(i % 300));
            add("package", QStringLiteral("30 x 1"));
            add("is_narcotic", QStringLiteral("false"));
            add("quantity", QStringLiteral("500 mg"));
        } else {
            add("ekatte", QString::number(i));
            add("region", QStringLiteral("Област %1").arg(i % 28));
        }
    }
    return list;
}

// The table is emptied before the clock starts, so each run inserts into an empty MEDICINE table
// as OursInsert does. Parameters bind positionally to the ? placeholders. For example, parameter 5
// (PERMIT_NUMBER) takes metadata 4 (permit_number). PACKAGE is a fixed 30, and DIVISIBLE and
// "Active" are literals in the SQL.
double BaselineInsert(const TNomenclature& list)
{
    ExecQuery(QStringLiteral("DELETE FROM MEDICINE"));
    const auto start = Clock::now();
    TTransaction tx;
    auto q = tx.Prepare(
        QStringLiteral("INSERT INTO MEDICINE (ID, NAME, FORM_ID, FORM, PERMIT_OWNER, PERMIT_NUMBER, PACKAGE, "
                       "PACKAGE_DESCRIPTION, ATC, INN, DIVISIBLE, QUANTITY, \"Active\") "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 1)"));
    for (int i = 0; i < list.fEntry->Count(); ++i) {
        const TEntry& e = *list.fEntry->GetEntry(i);
        const TMetaDataCollection& m = *e.fMeta;
        q->SetParam(0, e.fKey);
        q->SetParam(1, e.fDescription);
        q->SetParam(2, m.GetMetaData(0)->fValue.toInt());
        q->SetParam(3, m.GetMetaData(3)->fValue);
        q->SetParam(4, m.GetMetaData(5)->fValue);
        q->SetParam(5, m.GetMetaData(4)->fValue);
        q->SetParam(6, 30);
        q->SetParam(7, m.GetMetaData(6)->fValue);
        q->SetParam(8, m.GetMetaData(2)->fValue);
        q->SetParam(9, m.GetMetaData(1)->fValue);
        q->SetParam(10, m.GetMetaData(8)->fValue);
        q->ExecQuery();
    }
    // The prepared statement is released before the transaction commits. Both steps fall inside
    // the timed span.
    q.reset();
    tx.Commit();
    return Seconds(start);
}

// The same untimed DELETE as the baseline, so both sides start from an empty table.
double OursInsert(const TNomenclature& list)
{
    ExecQuery(QStringLiteral("DELETE FROM MEDICINE"));
    const auto start = Clock::now();
    SaveData(list);
    return Seconds(start);
}

// Reads each whole file into memory and walks every XML token without building any objects. The
// token counter gives the loop body work to do.
double ScanFiles(const QStringList& files)
{
    const auto start = Clock::now();
    qint64 tokens = 0;
    for (const QString& name : files) {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(f.readAll());
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
    }
    const double s = Seconds(start);
    return tokens > 0 ? s : s;
}

// The registry is cleared outside the timed span, so each run loads both lists afresh instead of
// finding them already present.
double LoadFiles()
{
    NomenclatureRegistry().Clear();
    const auto start = Clock::now();
    LoadNomenclatureFile(QStringLiteral("CL009"), TMavuNS::ns_Mavu, true);
    LoadNomenclatureFile(QStringLiteral("CL044"), TMavuNS::ns_Mavu, true);
    return Seconds(start);
}

// A ratio above 1 means ours is slower; for example, ours = 0.9 and baseline = 0.6 print ratio =
// 1.50.
void Report(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.3f baseline=%.3f ratio=%.2f\n", what, ours, baseline, ours / baseline);
}

} // namespace

int main(int argc, char** argv)
{
    // A zero, negative or non-numeric argument makes atoi return at most 0, which is clamped to 1
    // product.
    const int products = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    QTemporaryDir dir;
    // Creates a scratch database and folders under the temporary directory. A non-empty result is
    // an error message and ends the run with exit code 1.
    const QString installError = apptest::CreateScratchInstallation(dir.path());
    if (!installError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(installError));
        return 1;
    }

    const auto cl009 = Generate(QStringLiteral("CL009"), products, true);
    // CL044 is always 5,300 entries, whatever the products argument is.
    const auto cl044 = Generate(QStringLiteral("CL044"), 5300, false);

    // Import: interleaved, best of three each.
    double ours = 1e9, baseline = 1e9;
    // Baseline and ours alternate within each run, so a change in machine load affects both sides.
    // The minimum keeps each side's best run.
    for (int run = 0; run < 3; ++run) {
        baseline = std::min(baseline, BaselineInsert(*cl009));
        ours = std::min(ours, OursInsert(*cl009));
    }

    // Key lookups.
    const auto list = ConvertNomenclature(*cl009);
    QHash<QString, int> plain;
    for (int i = 0; i < list->Count(); ++i)
        plain.insert(list->GetNomenclatureItem(i)->Key, i);
    std::vector<QString> keys;
    std::mt19937 random(7);
    // A fixed seed makes the 200,000 keys the same on every run. Each key is 100001 + (r mod
    // products), so every key falls in the generated range.
    for (int i = 0; i < 200000; ++i)
        keys.push_back(QString::number(100001 + int(random() % unsigned(products))));
    double lookupOurs = 1e9, lookupBase = 1e9;
    // Every lookup result is added into sink, which is printed later, so neither lookup loop can
    // be removed as unused.
    qsizetype sink = 0;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        for (const QString& k : keys)
            sink += list->GetValue(k).size();
        // Converts a run into nanoseconds per lookup; for example, 0.02 s over 200,000 keys gives
        // 100 ns.
        lookupOurs = std::min(lookupOurs, Seconds(start) / double(keys.size()) * 1e9);
        start = Clock::now();
        for (const QString& k : keys)
            sink += plain.value(k);
        lookupBase = std::min(lookupBase, Seconds(start) / double(keys.size()) * 1e9);
    }

    // Start-up loading from the cache files.
    WriteNomenclatureFile(*cl009, TMavuNS::ns_Mavu);
    WriteNomenclatureFile(*cl044, TMavuNS::ns_Mavu);
    const QStringList files{NomenclatureFileName(QStringLiteral("CL009"), TMavuNS::ns_Mavu),
                            NomenclatureFileName(QStringLiteral("CL044"), TMavuNS::ns_Mavu)};
    double loadOurs = 1e9, loadBase = 1e9;
    for (int run = 0; run < 3; ++run) {
        // Seconds are scaled to milliseconds for the report.
        loadBase = std::min(loadBase, ScanFiles(files) * 1000);
        loadOurs = std::min(loadOurs, LoadFiles() * 1000);
    }

    // Releases the database connection while the temporary directory still exists; `dir` removes
    // the folder only when main returns.
    TFBConnection::InstanceFree();
    std::printf("(lookup checksum %lld)\n", static_cast<long long>(sink));
    Report("key lookup in 20000 entries, ns", lookupOurs, lookupBase);
    Report("start-up load of CL009 + CL044 cache files, ms", loadOurs, loadBase);
    Report("CL009 import of products through SaveData, s", ours, baseline);
    return 0;
}
