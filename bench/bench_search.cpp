// Search in a medicine list of 20,000 rows with six columns, over all columns, as the medicine picker does:
// marking the storage's rows plus listing the visible ones, against the floor of a plain substring scan
// over the same texts already upper-cased (nothing can search them faster without an index).

#include "storage/NodeTrees.h"
#include "storage/TextMatch.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 20000;
constexpr int kColumns = 6;

struct TMedicine
{
    int ID = 0;
    QString Name;
    QString Form;
    bool Divisible = false;
    QString NhifCode;
    int DefaultDosageFormID = 0;
};

// The medicine picker's further columns.
QString MedicineSection(int column, const TNodeData& data)
{
    const auto* medicine = data.As<TMedicine>();
    if (!medicine)
        return {};
    switch (column) {
    case 1:
        return QString::number(medicine->ID);
    case 2:
        return medicine->Form;
    case 3:
        return medicine->Divisible ? QStringLiteral("●") : QString();
    case 4:
        return medicine->NhifCode;
    case 5:
        return QString::number(medicine->DefaultDosageFormID);
    default:
        return {};
    }
}

std::vector<TMedicine> GenerateMedicines()
{
    const QStringList starts = {QStringLiteral("Пара"),   QStringLiteral("Ибу"),  QStringLiteral("Амокси"),
                                QStringLiteral("Мето"),   QStringLiteral("Лоза"), QStringLiteral("Аторва"),
                                QStringLiteral("Омепра"), QStringLiteral("Цефу"), QStringLiteral("Кло"),
                                QStringLiteral("Дикло"),  QStringLiteral("Мета"), QStringLiteral("Лево")};
    const QStringList middles = {QStringLiteral("це"), QStringLiteral("про"), QStringLiteral("ци"),
                                 QStringLiteral("фе"), QStringLiteral("ста"), QStringLiteral("зо")};
    const QStringList ends = {QStringLiteral("тамол"), QStringLiteral("фен"),    QStringLiteral("лин"),
                              QStringLiteral("прол"),  QStringLiteral("ртан"),   QStringLiteral("статин"),
                              QStringLiteral("зол"),   QStringLiteral("роксим"), QStringLiteral("пидогрел")};
    const QStringList forms = {QStringLiteral("филмирана таблетка"), QStringLiteral("капсула, твърда"),
                               QStringLiteral("перорален разтвор"), QStringLiteral("таблетка"),
                               QStringLiteral("прах за инжекционен разтвор")};
    std::vector<TMedicine> medicines;
    medicines.reserve(kRows);
    quint32 seed = 12345;
    auto next = [&seed](int bound) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int i = 0; i < kRows; ++i) {
        TMedicine m;
        m.ID = 100000 + i;
        m.Form = forms[next(int(forms.size()))];
        m.Name = starts[next(int(starts.size()))] + middles[next(int(middles.size()))] + ends[next(int(ends.size()))] +
                 QStringLiteral(" Акорд %1 mg %2 ").arg(5 * (1 + next(200))).arg(m.Form) +
                 QStringLiteral("x %1").arg(10 * (1 + next(10)));
        m.Divisible = next(2) == 1;
        m.NhifCode = QStringLiteral("%1%2").arg(QChar(u'A' + next(26))).arg(next(10000), 4, 10, QChar(u'0'));
        m.DefaultDosageFormID = 1 + next(60);
        medicines.push_back(std::move(m));
    }
    return medicines;
}

const std::vector<TMedicine>& Medicines()
{
    static const std::vector<TMedicine> medicines = GenerateMedicines();
    return medicines;
}

void FillStorage(TNodesTree& storage)
{
    storage.Clear();
    storage.SetDataSize(sizeof(TMedicine));
    storage.SetSectionValue(MedicineSection);
    storage.SetColumns(kColumns, QString());
    for (const TMedicine& m : Medicines())
        storage.AddChildNode(nullptr, m.Name, TNodeData::Of(m));
}

// Lower case, so that the storage applies every repetition (an upper-case repeat is skipped on purpose).
const QStringList kSearches = {QStringLiteral("статин"), QStringLiteral("капс"), QStringLiteral("500 mg"),
                               QStringLiteral("a12"), QStringLiteral("xyz")};

// The floor: each row's six column texts, upper-cased once beforehand, scanned with a plain substring test.
std::vector<QStringList> UpperCasedColumns()
{
    std::vector<QStringList> rows;
    rows.reserve(kRows);
    for (const TMedicine& m : Medicines()) {
        const TNodeData data = TNodeData::Of(m);
        QStringList columns{UpperText(m.Name)};
        for (int i = 1; i < kColumns; ++i)
            columns.append(UpperText(MedicineSection(i, data)));
        rows.push_back(std::move(columns));
    }
    return rows;
}

size_t BaselineScan(const std::vector<QStringList>& rows, const QString& search, std::vector<int>& shown)
{
    const QString filter = UpperText(search);
    shown.clear();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const QString& column : rows[r]) {
            if (column.contains(filter)) {
                shown.push_back(int(r));
                break;
            }
        }
    }
    return shown.size();
}

void BM_Ours(benchmark::State& state)
{
    TNodesTree storage;
    FillStorage(storage);
    storage.Filter(QStringLiteral("warm"), -1); // the texts are taken once, at the first search
    size_t i = 0;
    for (auto _ : state) {
        storage.Filter(kSearches[qsizetype(i++ % size_t(kSearches.size()))], -1);
        std::vector<TNodeTree*> visible = storage.VisibleNodes();
        benchmark::DoNotOptimize(visible.data());
    }
}

void BM_Baseline(benchmark::State& state)
{
    const std::vector<QStringList> rows = UpperCasedColumns();
    std::vector<int> shown;
    shown.reserve(kRows);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BaselineScan(rows, kSearches[qsizetype(i++ % size_t(kSearches.size()))], shown));
    }
}

// The first search after a load also takes every row's texts (six column texts, upper-cased); its floor is
// upper-casing the same texts and scanning them.
void BM_FirstOurs(benchmark::State& state)
{
    TNodesTree storage;
    for (auto _ : state) {
        state.PauseTiming();
        FillStorage(storage);
        state.ResumeTiming();
        storage.Filter(kSearches.front(), -1);
        std::vector<TNodeTree*> visible = storage.VisibleNodes();
        benchmark::DoNotOptimize(visible.data());
    }
}

void BM_FirstBaseline(benchmark::State& state)
{
    std::vector<int> shown;
    for (auto _ : state) {
        const std::vector<QStringList> rows = UpperCasedColumns();
        benchmark::DoNotOptimize(BaselineScan(rows, kSearches.front(), shown));
    }
}

BENCHMARK(BM_FirstOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FirstBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean real time per iteration, in milliseconds.
class TCollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            fMilliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    double Ms(const std::string& name) const
    {
        const auto it = fMilliseconds.find(name);
        return it == fMilliseconds.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> fMilliseconds;
};

void PrintComparison(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.3fms baseline=%.3fms ratio=%.2f\n", what, ours, baseline,
                baseline > 0 ? ours / baseline : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    PrintComparison("first search after a load", reporter.Ms("BM_FirstOurs"), reporter.Ms("BM_FirstBaseline"));
    PrintComparison("search", reporter.Ms("BM_Ours"), reporter.Ms("BM_Baseline"));
    benchmark::Shutdown();
    return 0;
}
