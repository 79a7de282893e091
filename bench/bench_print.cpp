// A 30-line prescription written to PDF on an embedded database in a temporary folder.
//
// ours:     the lines read from the database (ReadPrintout), then ExportPdf with the shipped template: template
//           read and parsed, values escaped, the HTML laid out by the text document engine and painted page by page.
// baseline: the same texts in the page's two faces (regular, bold) drawn straight onto a QPdfWriter with QPainter,
//           one drawText per line, no layout.
// Interleaved runs, the median of each; milliseconds per prescription.
//
// Usage: bench_print [runs]   (default 15)
#include "AppFolder.h"
#include "PrintingDoctor.h"
#include "TestSupport.h"
#include "accounts/UserSession.h"
#include "common/AppPath.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "db/Sql.h"
#include "ui/Printing.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kLines = 30;
constexpr int kRecipe = 9;

QString Description(int i)
{
    return QStringLiteral("Лекарство %1 – 500 mg, таблетки").arg(i);
}

QString Notes(int i)
{
    return i % 3 == 0 ? QStringLiteral("след храна, с много вода") : QString();
}

void AddLines()
{
    for (int i = 1; i <= kLines; ++i)
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                                 "MEDICATION_DESCRIPTION, PACKAGE_COUNT, SINGLE_DOSE, FREQUENCY_OF_USE, NOTES) "
                                 "VALUES (:ID, :RECIPE, :CODE, :DESCRIPTION, 2, 0.5, 3, :NOTES)"),
                  TParamList{{QStringLiteral("ID"), i},
                             {QStringLiteral("RECIPE"), kRecipe},
                             {QStringLiteral("CODE"), 100 + i},
                             {QStringLiteral("DESCRIPTION"), Description(i)},
                             {QStringLiteral("NOTES"), Notes(i)}});
}

TLoadRecord Record()
{
    TLoadRecord record;
    record.Kind = TTreeRowKind::Prescription;
    record.PrescriptionID = kRecipe;
    record.Date = QStringLiteral("13.12.2026");
    record.NRN = QStringLiteral("263470000001");
    record.Patient = QStringLiteral("Петър Петров");
    record.Address = QStringLiteral("София, ул. Шипка 1");
    record.Age = 42;
    record.Supplements = QStringLiteral("Без захар");
    return record;
}

void Baseline(const QString& file)
{
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    // The page's two faces, as the template sets them: values and medicines bold, the rest regular.
    const QFont regular(QStringLiteral("DejaVu Sans"), 10);
    QFont bold = regular;
    bold.setBold(true);
    painter.setFont(regular);
    const TLoadRecord record = Record();
    const TUserInfo& user = ActiveSession().User();
    const int step = painter.fontMetrics().height();
    int y = step;
    auto line = [&](const QString& text, bool strong = false) {
        if (y > writer.height() - step) {
            writer.newPage();
            y = step;
        }
        painter.setFont(strong ? bold : regular);
        painter.drawText(0, y, text);
        y += step;
    };
    for (const QString& text : {record.NRN, record.Date, user.PracticeName, user.Practice, user.Name, user.UIN,
                                user.nhifCode, user.Phone, record.Patient, QString::number(record.Age), record.Address})
        line(text, true);
    for (int i = 1; i <= kLines; ++i) {
        line(Description(i), true);
        line(QStringLiteral("2  по 0.5, 3 пъти"));
        if (!Notes(i).isEmpty())
            line(Notes(i));
    }
    line(record.Supplements);
    line(user.Name);
}

template <typename Body> double Milliseconds(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString installError = apptest::CreateScratchInstallation(dir.path());
    if (!installError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(installError));
        return 1;
    }
    AddLines();

    TUserSession session;
    session.LogIn(testsupport::PrintingDoctor(1));

    const QString templateFile = testsupport::SourceDir() + QStringLiteral("/resources/reports/Report.html");
    const TLoadRecord record = Record();
    const QString oursFile = dir.filePath(QStringLiteral("ours.pdf"));
    const QString baselineFile = dir.filePath(QStringLiteral("baseline.pdf"));

    // One untimed round of each: fonts and the database are warm for both sides.
    ExportPdf(templateFile, ReadPrintout(record), oursFile);
    Baseline(baselineFile);
    std::vector<double> ours, baseline;
    for (int run = 0; run < runs; ++run) {
        baseline.push_back(Milliseconds([&] { Baseline(baselineFile); }));
        ours.push_back(Milliseconds([&] { ExportPdf(templateFile, ReadPrintout(record), oursFile); }));
    }
    const double o = Median(ours), b = Median(baseline);
    std::printf("print: ours=%.1f baseline=%.1f ratio=%.2f\n", o, b, o / b);
    std::fflush(stdout);
    // The database goes before its temporary folder does.
    TFBConnection::InstanceFree();
    return 0;
}
