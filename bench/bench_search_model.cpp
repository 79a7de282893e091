// A search in the medicine picker's tree of 20,000 medicines over all six columns, as the search box runs it:
// marking the storage's rows, rebuilding the model's visible rows and the model reset — once through the bare
// model, once through the picker's tree control (not shown, so nothing is painted) — against the floor of a plain
// substring scan over the same texts upper-cased beforehand. A search never touches the database: the rows live
// in the storage only, and this program opens none.

#include "storage/TextMatch.h"
#include "ui/MedicineList.h"
#include "ui/NodeViews.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 20000;
constexpr int kColumns = 6;
constexpr double kFrameMs = 16.0;

// The medicine picker's further columns.
QString MedicineSection(int column, const TNodeData& data)
{
    const auto* medicine = data.As<TMedicineListInfo>();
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

std::vector<TMedicineListInfo> GenerateMedicines()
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
    std::vector<TMedicineListInfo> medicines;
    medicines.reserve(kRows);
    quint32 seed = 24680;
    auto next = [&seed](int bound) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int i = 0; i < kRows; ++i) {
        TMedicineListInfo m;
        m.ID = 100000 + i;
        m.FormID = 1 + next(int(forms.size()));
        m.Form = forms[m.FormID - 1];
        m.Name = starts[next(int(starts.size()))] + middles[next(int(middles.size()))] + ends[next(int(ends.size()))] +
                 QStringLiteral(" Акорд %1 mg %2 ").arg(5 * (1 + next(200))).arg(m.Form) +
                 QStringLiteral("x %1").arg(10 * (1 + next(10)));
        m.PermitOwner = QStringLiteral("Фарма %1 АД").arg(next(300));
        m.ATC = QStringLiteral("N02BE%1").arg(next(100), 2, 10, QChar(u'0'));
        m.Divisible = next(2) == 1;
        m.NhifCode = QStringLiteral("%1%2").arg(QChar(u'A' + next(26))).arg(next(10000), 4, 10, QChar(u'0'));
        m.DefaultDosageFormID = 1 + next(60);
        m.preferred = next(20) == 0;
        medicines.push_back(std::move(m));
    }
    return medicines;
}

const std::vector<TMedicineListInfo>& Medicines()
{
    static const std::vector<TMedicineListInfo> medicines = GenerateMedicines();
    return medicines;
}

// The picker's tree as its builder leaves it: six sections, a root, one child per medicine, the filters loaded.
void FillTree(TNodeTreeView& tree)
{
    tree.SetSectionValue(MedicineSection);
    tree.SetBuildTree([](TNodeTreeView& t) {
        t.ClearNodes();
        t.SetColumnsHeader({{QStringLiteral("Наименование"), 350, Qt::AlignLeft},
                            {QStringLiteral("Номер по номенклатура на НСЦРЛП"), 100, Qt::AlignHCenter},
                            {QStringLiteral("Лекарствена форма"), 120, Qt::AlignLeft},
                            {QStringLiteral("Делимост на ЛП."), 50, Qt::AlignHCenter},
                            {QStringLiteral("Номер по номенклатура на НЗОК."), 70, Qt::AlignHCenter},
                            {QStringLiteral("Код на форма на дозировка по подразбиране"), 60, Qt::AlignHCenter}});
        TNodeTree* root = t.AddNode(nullptr, QStringLiteral("Лекарствен продукт (CL009)"));
        for (const TMedicineListInfo& m : Medicines())
            t.AddNode(root, m.Name, TNodeData::Of(m));
        t.SetDataSize(int(sizeof(TMedicineListInfo)));
        t.LoadFilters();
        t.ExpandNode(nullptr, true);
    });
    tree.SetSql(QString());
}

// Lower case, so that every repetition is applied (an upper-case repeat is skipped on purpose).
const QStringList kSearches = {QStringLiteral("статин"), QStringLiteral("капс"), QStringLiteral("500 mg"),
                               QStringLiteral("a12"),    QStringLiteral("xyz"),  QStringLiteral("ибупро")};

QString NextSearch(size_t& i)
{
    return kSearches[qsizetype(i++ % size_t(kSearches.size()))];
}

// The floor: the root's and each medicine's six column texts, upper-cased once beforehand, scanned with a plain
// substring test; the matching rows' numbers are collected.
std::vector<QStringList> UpperCasedColumns()
{
    std::vector<QStringList> rows;
    rows.reserve(kRows + 1);
    rows.push_back({UpperText(QStringLiteral("Лекарствен продукт (CL009)"))});
    for (const TMedicineListInfo& m : Medicines()) {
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

// The bare model: marking, the visible rows and the reset, read back as a view would (the root's row count).
void BM_ModelSearch(benchmark::State& state)
{
    TNodesTree storage;
    TNodeTreeModel model(storage);
    model.SetColumns(kColumns);
    storage.SetSectionValue(MedicineSection);
    TNodeTree* root = storage.AddChildNode(nullptr, QStringLiteral("Лекарствен продукт (CL009)"), {});
    for (const TMedicineListInfo& m : Medicines())
        storage.AddChildNode(root, m.Name, TNodeData::Of(m));
    storage.SetDataSize(int(sizeof(TMedicineListInfo)));
    storage.SetColumns(kColumns, QString());
    storage.Filter(QStringLiteral("warm"), -1); // each row's texts are taken once, at the first search
    size_t i = 0;
    for (auto _ : state) {
        model.BeginChange();
        storage.Filter(NextSearch(i), -1);
        model.EndChange();
        benchmark::DoNotOptimize(model.rowCount(model.index(0, 0)));
    }
}

// The picker's search as the search box runs it: the tree control's FilterNodeByName (the model reset reaches
// the view, the first top-level node is selected and expanded), the window not shown.
void BM_PickerSearch(benchmark::State& state)
{
    TNodeTreeView tree;
    FillTree(tree);
    tree.FilterNodeByName(QStringLiteral("warm"), -1);
    size_t i = 0;
    for (auto _ : state) {
        tree.FilterNodeByName(NextSearch(i), -1);
        benchmark::DoNotOptimize(tree.NumberOfMatchesFound());
    }
}

void BM_Baseline(benchmark::State& state)
{
    const std::vector<QStringList> rows = UpperCasedColumns();
    std::vector<int> shown;
    shown.reserve(kRows + 1);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineScan(rows, NextSearch(i), shown));
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ModelSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PickerSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    const double floor = reporter.Ms("BM_Baseline");
    const double picker = reporter.Ms("BM_PickerSearch");
    PrintComparison("picker search within one frame (baseline = 16 ms)", picker, kFrameMs);
    PrintComparison("search with model reset (model only)", reporter.Ms("BM_ModelSearch"), floor);
    PrintComparison("search with model reset (picker tree, not painted)", picker, floor);
    benchmark::Shutdown();
    return 0;
}
