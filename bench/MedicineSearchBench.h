#pragma once

// What the two search benchmarks share: 20,000 generated medicines shaped as the medicine picker holds them, the
// floor they are measured against (a plain substring scan over each row's column texts, upper-cased beforehand),
// and the reporter that prints "<what>: ours=… baseline=… ratio=…".

#include "storage/TextMatch.h"
#include "ui/MedicineList.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

constexpr int kMedicineRows = 20000;
constexpr int kMedicineColumns = 6;

// Lower case, so that every repetition is applied (an upper-case repeat is skipped on purpose).
inline const QStringList kMedicineSearches = {QStringLiteral("статин"), QStringLiteral("капс"),
                                              QStringLiteral("500 mg"), QStringLiteral("a12"),
                                              QStringLiteral("xyz"),    QStringLiteral("ибупро")};

inline QString NextSearch(size_t& i)
{
    return kMedicineSearches[qsizetype(i++ % size_t(kMedicineSearches.size()))];
}

inline std::vector<TMedicineListInfo> GenerateMedicines()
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
    medicines.reserve(kMedicineRows);
    quint32 seed = 24680;
    auto next = [&seed](int bound) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int i = 0; i < kMedicineRows; ++i) {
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

inline const std::vector<TMedicineListInfo>& Medicines()
{
    static const std::vector<TMedicineListInfo> medicines = GenerateMedicines();
    return medicines;
}

// The floor's input: each row's column texts (name, then the picker's further columns), upper-cased once;
// `extraFirstRow`, when given, stands first (a tree's root).
inline std::vector<QStringList> UpperCasedColumns(const QString& extraFirstRow = {})
{
    std::vector<QStringList> rows;
    rows.reserve(kMedicineRows + 1);
    if (!extraFirstRow.isEmpty())
        rows.push_back({UpperText(extraFirstRow)});
    for (const TMedicineListInfo& m : Medicines()) {
        const TNodeData data = TNodeData::Of(m);
        QStringList columns{UpperText(m.Name)};
        for (int i = 1; i < kMedicineColumns; ++i)
            columns.append(UpperText(MedicineColumn(i, data)));
        rows.push_back(std::move(columns));
    }
    return rows;
}

// The floor: a plain substring scan collecting the numbers of the matching rows.
inline size_t BaselineScan(const std::vector<QStringList>& rows, const QString& search, std::vector<int>& shown)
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

inline void PrintComparison(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.3fms baseline=%.3fms ratio=%.2f\n", what, ours, baseline,
                baseline > 0 ? ours / baseline : 0.0);
}

} // namespace benchsupport
