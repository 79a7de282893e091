// Upserts through the statement helpers on an embedded database in a temporary folder.
//
// ours:     ExecQuery per row, each in a transaction of its own committed at once — how single edits are stored.
// baseline: one prepared statement re-executed in one transaction — how bulk work (the medicine import) stores.
// A first line compares the query helper against the bare prepared statement, both in one transaction.
//
// Usage: bench_db [rows]   (default 10000)
#include "db/FBConnection.h"
#include "db/Sql.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRounds = 5;

const QString kUpsert = QStringLiteral("UPDATE OR INSERT INTO %1 (ID, NAME, PRICE) VALUES (:ID, :NAME, :PRICE) "
                                       "MATCHING (ID)");

void CreateTable(const QString& name)
{
    ExecQuery(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), "
                             "PRICE DOUBLE PRECISION)")
                  .arg(name));
}

template <typename Body> double RowsPerSecond(int rows, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return rows / elapsed.count();
}

QString Name(int id)
{
    return QStringLiteral("Лекарство %1 – 10 mg").arg(id);
}

void Print(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.0f baseline=%.0f ratio=%.4f\n", what, ours, baseline, ours / baseline);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("ZORVIK_APP_DIR", folder.path().toUtf8());
    try {
        TFBConnection::CreateNewDataBase();
        for (const char* table : {"BENCH_WARM", "BENCH_EXEC", "BENCH_QUERY", "BENCH_RAW"})
            CreateTable(QString::fromLatin1(table));

        // Warm the engine's caches and the file's growth so that neither measured side pays for them alone.
        {
            TTransaction tx;
            auto warm = tx.Prepare(kUpsert.arg(QStringLiteral("BENCH_WARM")), TParamList{});
            for (int id = 1; id <= rows; ++id) {
                warm->SetParamByName(QStringLiteral("ID"), id);
                warm->SetParamByName(QStringLiteral("NAME"), Name(id));
                warm->ExecQuery();
            }
            warm->Release();
            tx.Commit();
        }

        // The one-transaction sides are quick and the machine is shared: alternate them over a few rounds (new IDs
        // each round) and keep each side's best.
        double query = 0;
        double raw = 0;
        for (int round = 0; round < kRounds; ++round) {
            const int first = round * rows + 1;
            const int last = first + rows - 1;
            query = std::max(query, RowsPerSecond(rows, [first, last] {
                                 TTransaction tx;
                                 auto q = tx.Prepare(kUpsert.arg(QStringLiteral("BENCH_QUERY")), TParamList{});
                                 for (int id = first; id <= last; ++id) {
                                     q->SetParamByName(QStringLiteral("ID"), id);
                                     q->SetParamByName(QStringLiteral("NAME"), Name(id));
                                     q->SetParamByName(QStringLiteral("PRICE"), id * 0.01);
                                     q->ExecQuery();
                                 }
                                 q->Release();
                                 tx.Commit();
                             }));
            raw = std::max(raw, RowsPerSecond(rows, [first, last] {
                               TFBDatabase& db = TFBConnection::GetInstance()->Database();
                               auto s = db.Prepare(
                                   QStringLiteral("UPDATE OR INSERT INTO BENCH_RAW (ID, NAME, PRICE) VALUES (?, ?, ?) "
                                                  "MATCHING (ID)"));
                               for (int id = first; id <= last; ++id) {
                                   s->SetParam(0, id);
                                   s->SetParam(1, Name(id));
                                   s->SetParam(2, id * 0.01);
                                   s->Execute();
                               }
                               db.CommitRetaining();
                           }));
        }
        Print("upsert rows/s, query helper vs bare statement, one transaction", query, raw);

        const double exec = RowsPerSecond(rows, [rows] {
            const QString sql = kUpsert.arg(QStringLiteral("BENCH_EXEC"));
            for (int id = 1; id <= rows; ++id)
                ExecQuery(sql, TParamList{{QStringLiteral("ID"), id},
                                          {QStringLiteral("NAME"), Name(id)},
                                          {QStringLiteral("PRICE"), id * 0.01}});
        });
        Print("upsert rows/s, ExecQuery with commit per row vs one prepared statement in one transaction", exec, query);

        if (ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM BENCH_EXEC")).toInt() != rows ||
            ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM BENCH_QUERY")).toInt() != rows * kRounds) {
            std::fprintf(stderr, "row counts do not match\n");
            return 1;
        }
        TFBConnection::InstanceFree();
    } catch (const EError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
