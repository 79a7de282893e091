// Printing a stored prescription on a real database: the report is written to PDF and read back with pdftotext,
// so what is checked is what lands on paper. One page is kept as PNG in the test's folder for a person to look at.
#include "ui/Printing.h"

#include "AppFolder.h"
#include "TestSession.h"
#include "common/Errors.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/Interaction.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <cstdlib>
#include <iostream>

namespace {

using testsupport::ScopedAppDir;

// Runs a poppler tool; a missing tool fails the test with the package to install.
QByteArray RunTool(const QString& tool, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        ADD_FAILURE() << tool.toStdString() << " is not installed (Debian package poppler-utils)";
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QString PdfText(const QString& pdf)
{
    return QString::fromUtf8(
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
}

void AddLine(int id, int recipe, const QString& description, const QString& notes)
{
    ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, MEDICATION_DESCRIPTION, "
                             "PACKAGE_COUNT, SINGLE_DOSE, FREQUENCY_OF_USE, NOTES) "
                             "VALUES (:ID, :RECIPE, 101, :DESCRIPTION, 2, 0.5, 3, :NOTES)"),
              TParamList{{QStringLiteral("ID"), id},
                         {QStringLiteral("RECIPE"), recipe},
                         {QStringLiteral("DESCRIPTION"), description},
                         {QStringLiteral("NOTES"), notes.isNull() ? QVariant() : QVariant(notes)}});
}

class Printing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sApp = new ScopedAppDir();
        apptest::CreateInstallation(*sApp);
        QDir().mkpath(sApp->File(QStringLiteral("reports")));
        QFile::copy(testsupport::SourceDir() + QStringLiteral("/resources/reports/Report.html"), ShippedTemplate());
        // Prescription 5: a line with notes, one without, one whose notes are blanks; prescription 6 is another's.
        AddLine(51, 5, QStringLiteral("Аспирин 500 mg"), QStringLiteral("след храна"));
        AddLine(52, 5, QStringLiteral("Аналгин 500 mg"), QString());
        AddLine(53, 5, QStringLiteral("Бромхексин 8 mg"), QStringLiteral("   "));
        AddLine(61, 6, QStringLiteral("Чужд 1 mg"), QStringLiteral("чужди указания"));
        // A column that cannot be computed for prescription 6's lines: reading them fails as a damaged row would.
        TFBDatabase& db = TFBConnection::GetInstance()->Database();
        db.ExecuteImmediate(
            QStringLiteral("ALTER TABLE WHITE_RECIPES_ITEMS ADD UNREADABLE COMPUTED BY (1 / (RECIPE_ID - 6))"));
        db.CommitRetaining();
    }
    static void TearDownTestSuite()
    {
        TFBConnection::InstanceFree();
        delete sApp;
        sApp = nullptr;
    }
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        session.LogIn(TUserInfo{.ID = 7,
                                .Name = QStringLiteral("д-р Мария Иванова"),
                                .UIN = QStringLiteral("1300000001"),
                                .Phone = QStringLiteral("0888123456"),
                                .nhifCode = QStringLiteral("00"),
                                .Practice = QStringLiteral("2201234567"),
                                .PracticeName = QStringLiteral("АИППМП Здраве")});
    }

    static TLoadRecord Record(const QString& supplements)
    {
        TLoadRecord record;
        record.Kind = TTreeRowKind::Prescription;
        record.PrescriptionID = 5;
        record.Date = QStringLiteral("13.12.2026");
        record.NRN = QStringLiteral("263470000001");
        record.Patient = QStringLiteral("Петър <b>&\"' Петров");
        record.Address = QStringLiteral("София, ул. Шипка 1");
        record.Age = 42;
        record.Supplements = supplements;
        return record;
    }
    static QString ShippedTemplate() { return sApp->File(QStringLiteral("reports/Report.html")); }
    QString Output(const QString& name) const
    {
        QDir().mkpath(testsupport::TestTempRoot());
        const QString file = testsupport::TestTempRoot() + u'/' + name;
        QFile::remove(file);
        return file;
    }
    // The main window's call: the lines of the selected prescription.
    static std::vector<TPrintLine> LinesOf(const TLoadRecord& record) { return ReadPrintLines(record.PrescriptionID); }

    static ScopedAppDir* sApp;
    testsupport::TTestSession session;
};

ScopedAppDir* Printing::sApp = nullptr;

TEST_F(Printing, ShippedTemplateCarriesVariablesLinesNotesAndSupplements)
{
    ASSERT_TRUE(QFileInfo::exists(ShippedTemplate()));
    const TLoadRecord record = Record(QStringLiteral("Без 'захар' и глутен"));
    const QString pdf = Output(QStringLiteral("prescription.pdf"));
    ExportPdf(ShippedTemplate(), record, LinesOf(record), pdf);

    const QString text = PdfText(pdf);
    for (const QString& expected :
         {QStringLiteral("263470000001"), QStringLiteral("Петър <b>&\"' Петров"), QStringLiteral("42"),
          QStringLiteral("София, ул. Шипка 1"), QStringLiteral("13.12.2026"), QStringLiteral("д-р Мария Иванова"),
          QStringLiteral("2201234567"), QStringLiteral("АИППМП Здраве"), QStringLiteral("1300000001"),
          QStringLiteral("0888123456"), QStringLiteral("Аспирин 500 mg"), QStringLiteral("Аналгин 500 mg"),
          QStringLiteral("Бромхексин 8 mg"), QStringLiteral("след храна"), QStringLiteral("ДОПЪЛНИТЕЛНО"),
          QStringLiteral("Без захар и глутен")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n--- in ---\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Указания:")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Чужд"))) << text.toStdString();

    const QString png = testsupport::TestTempRoot() + QStringLiteral("/prescription-page");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                         QStringLiteral("-singlefile"), pdf, png});
    ASSERT_TRUE(QFileInfo::exists(png + QStringLiteral(".png")));
    std::cout << "rendered page: " << (png + QStringLiteral(".png")).toStdString() << std::endl;
}

TEST_F(Printing, PartsFollowNotesAndSupplementsInAnyTemplate)
{
    struct Case
    {
        const char* Supplements;
        const char* Expected;
    };
    const Case cases[] = {
        {"", "L51 N51|L52|L53|"},
        {"'", "L51 N51|L52|L53|"},
        {"Д'а", "L51 N51|L52|L53|F Да"},
    };
    const QString templateFile = sApp->File(QStringLiteral("reports/Parts.html"));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        templateFile, "<p>{{#wr_Rows}}L{{ID}}{{#Child1}} N{{ID}}{{/Child1}}|{{/wr_Rows}}{{#Footer1}}F "
                      "{{SUPPLEMENTS}}{{/Footer1}}</p>"));
    for (const Case& c : cases) {
        const TLoadRecord record = Record(QString::fromUtf8(c.Supplements));
        const QString pdf = Output(QStringLiteral("parts.pdf"));
        ExportPdf(templateFile, record, LinesOf(record), pdf);
        EXPECT_EQ(PdfText(pdf).trimmed(), QString::fromUtf8(c.Expected)) << c.Supplements;
    }
}

TEST_F(Printing, TemplateWithoutNamedPartsStillPrints)
{
    const QString templateFile = sApp->File(QStringLiteral("reports/Plain.html"));
    ASSERT_TRUE(testsupport::WriteFileBytes(templateFile, "<p>{{PatientName}}: {{#wr_Rows}}{{ID}} {{/wr_Rows}}</p>"));
    const TLoadRecord record = Record(QStringLiteral("с добавки"));
    const QString pdf = Output(QStringLiteral("plain.pdf"));
    ExportPdf(templateFile, record, LinesOf(record), pdf);
    EXPECT_EQ(PdfText(pdf).trimmed(), QStringLiteral("Петър <b>&\"' Петров: 51 52 53"));
}

TEST_F(Printing, FailuresRaiseAClearErrorAndWriteNothing)
{
    const QString good = sApp->File(QStringLiteral("reports/Good.html"));
    const QString broken = sApp->File(QStringLiteral("reports/Broken.html"));
    ASSERT_TRUE(testsupport::WriteFileBytes(good, "<p>{{#wr_Rows}}{{ID}}{{/wr_Rows}}</p>"));
    ASSERT_TRUE(testsupport::WriteFileBytes(broken, "<p>\n{{#wr_Rows}}{{ID}}</p>"));
    struct Case
    {
        const char* Name;
        QString Template;
        int Prescription;
        QString Expected;
    };
    const Case cases[] = {
        {"missing template", sApp->File(QStringLiteral("reports/None.html")), 5,
         QStringLiteral("Шаблонът за печат \"%1\" не може да бъде прочетен")
             .arg(sApp->File(QStringLiteral("reports/None.html")))},
        {"template is a folder", sApp->File(QStringLiteral("reports")), 5, QStringLiteral("Шаблонът за печат")},
        {"malformed template", broken, 5, QStringLiteral("Шаблонът за печат е неправилен (ред 2)")},
        {"failing query", good, 6, QStringLiteral("Лекарствата на рецептата не могат да бъдат прочетени:\n")},
    };
    for (const Case& c : cases) {
        const QString pdf = Output(QStringLiteral("failed.pdf"));
        try {
            ExportPdf(c.Template, Record(QString()), ReadPrintLines(c.Prescription), pdf);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.Expected)) << c.Name << ": " << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(pdf)) << c.Name;
        // The preview is not announced either: nothing was prepared to show.
        testing::internal::CaptureStderr();
        EXPECT_THROW(Print(c.Template, Record(QString()), ReadPrintLines(c.Prescription)), EError) << c.Name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string()) << c.Name;
    }
    EXPECT_TRUE(testsupport::ReadFileText(sApp->File(QStringLiteral("logs/SqlErrors.log")))
                    .contains(u"SELECT * FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID"));
    const QString unwritable = sApp->File(QStringLiteral("no/such/folder/x.pdf"));
    try {
        ExportPdf(good, Record(QString()), ReadPrintLines(5), unwritable);
        ADD_FAILURE() << "no error for an unwritable PDF";
    } catch (const EError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Печатът в \"%1\" не може да започне.").arg(unwritable));
    }
    // The connection is still usable after the failed query.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")).toInt(), 4);
}

TEST_F(Printing, PreviewIsAnnouncedWhenUnattendedAndShowsThePagesOtherwise)
{
    const TLoadRecord record = Record(QString());
    testing::internal::CaptureStderr();
    Print(ShippedTemplate(), record, LinesOf(record));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dialog] PrintPreview\n");

    SetInteraction(TInteraction::ti_Interactive);
    int pages = -1;
    QString title;
    QTimer::singleShot(0, qApp, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!preview)
            return;
        title = preview->windowTitle();
        if (auto* widget = preview->findChild<QPrintPreviewWidget*>())
            pages = widget->pageCount();
        preview->reject();
    });
    Print(ShippedTemplate(), record, LinesOf(record));
    SetInteraction(TInteraction::ti_Unattended);
    EXPECT_EQ(title, QStringLiteral("Преглед на печата"));
    EXPECT_EQ(pages, 1);
}

} // namespace
