// Search in a medicine list of 20,000 rows with six columns, over all columns, as the medicine picker does:
// marking the storage's rows plus listing the visible ones, against the floor of a plain substring scan
// over the same texts already upper-cased (nothing can search them faster without an index).

#include "MedicineSearchBench.h"
#include "storage/NodeTrees.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace benchsupport;

void FillStorage(TNodesTree& storage)
{
    storage.Clear();
    storage.SetDataSize(sizeof(TMedicineListInfo));
    storage.SetSectionValue(MedicineColumn);
    storage.SetColumns(kMedicineColumns, QString());
    for (const TMedicineListInfo& m : Medicines())
        storage.AddChildNode(nullptr, m.Name, TNodeData::Of(m));
}

void BM_Ours(benchmark::State& state)
{
    TNodesTree storage;
    FillStorage(storage);
    storage.Filter(QStringLiteral("warm"), -1); // the texts are taken once, at the first search
    size_t i = 0;
    for (auto _ : state) {
        storage.Filter(NextSearch(i), -1);
        std::vector<TNodeTree*> visible = storage.VisibleNodes();
        benchmark::DoNotOptimize(visible.data());
    }
}

void BM_Baseline(benchmark::State& state)
{
    const std::vector<QStringList> rows = UpperCasedColumns();
    std::vector<int> shown;
    shown.reserve(kMedicineRows);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BaselineScan(rows, NextSearch(i), shown));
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
        storage.Filter(kMedicineSearches.front(), -1);
        std::vector<TNodeTree*> visible = storage.VisibleNodes();
        benchmark::DoNotOptimize(visible.data());
    }
}

void BM_FirstBaseline(benchmark::State& state)
{
    std::vector<int> shown;
    for (auto _ : state) {
        const std::vector<QStringList> rows = UpperCasedColumns();
        benchmark::DoNotOptimize(BaselineScan(rows, kMedicineSearches.front(), shown));
    }
}

BENCHMARK(BM_FirstOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FirstBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
