// A search in the medicine picker's tree of 20,000 medicines over all six columns, as the search box runs it:
// marking the storage's rows, rebuilding the model's visible rows and the model reset — once through the bare
// model, once through the picker's tree control (not shown, so nothing is painted) — against the floor of a plain
// substring scan over the same texts upper-cased beforehand. A search never touches the database: the rows live
// in the storage only, and this program opens none.

#include "MedicineSearchBench.h"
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

using namespace benchsupport;

constexpr double kFrameMs = 16.0;

// The picker's tree as its builder leaves it: six sections, a root, one child per medicine, the filters loaded.
void FillTree(TNodeTreeView& tree)
{
    tree.SetSectionValue(MedicineColumn);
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

// The bare model: marking, the visible rows and the reset, read back as a view would (the root's row count).
void BM_ModelSearch(benchmark::State& state)
{
    TNodesTree storage;
    TNodeTreeModel model(storage);
    model.SetColumns(kMedicineColumns);
    storage.SetSectionValue(MedicineColumn);
    TNodeTree* root = storage.AddChildNode(nullptr, QStringLiteral("Лекарствен продукт (CL009)"), {});
    for (const TMedicineListInfo& m : Medicines())
        storage.AddChildNode(root, m.Name, TNodeData::Of(m));
    storage.SetDataSize(int(sizeof(TMedicineListInfo)));
    storage.SetColumns(kMedicineColumns, QString());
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
    const std::vector<QStringList> rows = UpperCasedColumns(QStringLiteral("Лекарствен продукт (CL009)"));
    std::vector<int> shown;
    shown.reserve(kMedicineRows + 1);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineScan(rows, NextSearch(i), shown));
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ModelSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PickerSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
