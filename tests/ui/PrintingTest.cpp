// Printing a stored prescription on a real database: the report is written to PDF and read back with pdftotext,
// so what is checked is what lands on paper. One page is kept as PNG in the test's folder for a person to look at.
#include "ui/Printing.h"

#include "AppFolder.h"
#include "NomenclatureFixtures.h"
#include "PrintingDoctor.h"
#include "TestSession.h"
#include "accounts/UserInfo.h"
#include "common/DecimalText.h"
#include "common/Errors.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "erecipe/P001Builder.h"
#include "nomenclatures/DosageParser.h"
#include "ui/FileDialog.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <cstdlib>
#include <iostream>

namespace {

using testsupport::ScopedAppDir;

using testsupport::RunTool;

// Runs pdftotext with -layout and "-" as output, so the text comes back on standard output,
// decoded as UTF-8. The layout keeps each printed line on one line, which the exact comparisons of
// the template tests rely on.
QString PdfText(const QString& pdf)
{
    return QString::fromUtf8(
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
}

// Adds one line with fixed medication code 101, 2 packages, single dose 0.5 and frequency 3. A
// null notes string is stored as SQL NULL rather than an empty text, so "no notes" and "blank
// notes" stay two different cases.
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

// All tests share one installation, created once per suite and held in sApp. Only the logged-in
// session is renewed for each test.
class Printing : public ::testing::Test
{
protected:
    // Order matters here: the installation must exist before the template is copied into its
    // reports folder and the lines are inserted into its database.
    static void SetUpTestSuite()
    {
        sApp = new ScopedAppDir();
        apptest::CreateInstallation(*sApp);
        QDir().mkpath(sApp->File(QStringLiteral("reports")));
        QFile::copy(testsupport::SourceDir() + QStringLiteral("/resources/reports/Report.html"), ShippedTemplate());
        // Prescription 5: a line with notes, one without, one whose notes are blanks; prescription 6 is another's.
        AddLine(51, 5, QStringLiteral("Аспирин 500 mg"), QStringLiteral("след храна"));
        // A null QString gives a NULL NOTES column: this line must print with no notes part.
        AddLine(52, 5, QStringLiteral("Аналгин 500 mg"), QString());
        // Notes made only of blanks: the shipped-template test expects "Указания:" once, so this
        // line must print no notes label either.
        AddLine(53, 5, QStringLiteral("Бромхексин 8 mg"), QStringLiteral("   "));
        // Line of prescription 6. "Чужд" must never appear when prescription 5 is printed.
        AddLine(61, 6, QStringLiteral("Чужд 1 mg"), QStringLiteral("чужди указания"));
        // A column that cannot be computed for prescription 6's lines: reading them fails as a damaged row would.
        TFBDatabase& db = TFBConnection::GetInstance()->Database();
        // For prescription 5's rows the column is 1 / (5 - 6) = -1, which is readable. For
        // prescription 6 it is 1 / 0, so any SELECT * over those rows fails, and that is the
        // failing query of FailuresRaiseAClearErrorAndWriteNothing.
        db.ExecuteImmediate(
            QStringLiteral("ALTER TABLE WHITE_RECIPES_ITEMS ADD UNREADABLE COMPUTED BY (1 / (RECIPE_ID - 6))"));
        // Commits the schema change while keeping the transaction context open, so the later
        // queries see the new column.
        db.CommitRetaining();
    }
    // The connection is freed first, then the application folder is deleted.
    static void TearDownTestSuite()
    {
        TFBConnection::InstanceFree();
        delete sApp;
        sApp = nullptr;
    }
    // Unattended mode makes Print announce its preview on stderr instead of opening it. The
    // interactive tests switch the mode back before they end.
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        session.LogIn(testsupport::PrintingDoctor(7));
    }

    // Header of prescription 5. The patient's name carries <b>, &, " and ' so the tests can check
    // that they reach the paper literally.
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
    // Removes any file left by an earlier case or run, so the existence checks after a failed
    // export only see what this call wrote.
    QString Output(const QString& name) const
    {
        QDir().mkpath(testsupport::TestTempRoot());
        const QString file = testsupport::TestTempRoot() + u'/' + name;
        QFile::remove(file);
        return file;
    }
    // The main window's call: the header and the lines of the selected prescription.
    static TPrintout PrintoutOf(const TLoadRecord& record) { return ReadPrintout(record); }
    // A printout whose lines are those of another prescription.
    static TPrintout WithLinesOf(const TLoadRecord& record, int prescription)
    {
        // Keeps the given header but reads the lines of another prescription. This is how
        // prescription 6's failing read is reached while everything else stays valid.
        return TPrintout{record, {}, ReadPrintLines(prescription)};
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite. It is null outside the suite.
    static ScopedAppDir* sApp;
    testsupport::TTestSession session;
};

ScopedAppDir* Printing::sApp = nullptr;

TEST_F(Printing, ShippedTemplateCarriesVariablesLinesNotesAndSupplements)
{
    ASSERT_TRUE(QFileInfo::exists(ShippedTemplate()));
    const TLoadRecord record = Record(QStringLiteral("Без 'захар' и глутен"));
    const QString pdf = Output(QStringLiteral("prescription.pdf"));
    ExportPdf(ShippedTemplate(), PrintoutOf(record), pdf);

    const QString text = PdfText(pdf);
    // The supplements are given as "Без 'захар' и глутен" but expected as "Без захар и глутен":
    // the apostrophes are dropped on paper.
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

    // With -singlefile, pdftoppm writes only the first page, at 80 dpi, to png + ".png".
    const QString png = testsupport::TestTempRoot() + QStringLiteral("/prescription-page");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                         QStringLiteral("-singlefile"), pdf, png});
    ASSERT_TRUE(QFileInfo::exists(png + QStringLiteral(".png")));
    // The path is printed so a person can open the rendered page.
    std::cout << "rendered page: " << (png + QStringLiteral(".png")).toStdString() << std::endl;
}

TEST_F(Printing, PartsFollowNotesAndSupplementsInAnyTemplate)
{
    struct Case
    {
        const char* Supplements;
        const char* Expected;
    };
    // Row 51 has notes, so its Child1 part prints " N51"; rows 52 and 53 have none. An empty
    // supplement, or one that is only "'", prints no footer. "Д'а" loses its apostrophe and prints
    // "F Да".
    const Case cases[] = {
        {"", "L51 N51|L52|L53|"},
        {"'", "L51 N51|L52|L53|"},
        {"Д'а", "L51 N51|L52|L53|F Да"},
    };
    const QString templateFile = sApp->File(QStringLiteral("reports/Parts.html"));
    // wr_Rows repeats once for each line, Child1 appears inside a row when that row has notes, and
    // Footer1 appears when there are supplements.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        templateFile, "<p>{{#wr_Rows}}L{{ID}}{{#Child1}} N{{ID}}{{/Child1}}|{{/wr_Rows}}{{#Footer1}}F "
                      "{{SUPPLEMENTS}}{{/Footer1}}</p>"));
    for (const Case& c : cases) {
        const TLoadRecord record = Record(QString::fromUtf8(c.Supplements));
        const QString pdf = Output(QStringLiteral("parts.pdf"));
        ExportPdf(templateFile, PrintoutOf(record), pdf);
        // The trimmed text is compared whole, so any stray part or separator would show up.
        EXPECT_EQ(PdfText(pdf).trimmed(), QString::fromUtf8(c.Expected)) << c.Supplements;
    }
}

// The supplements are set but the template has no Footer1 part, so they must simply be absent, not
// raise an error.
TEST_F(Printing, TemplateWithoutNamedPartsStillPrints)
{
    const QString templateFile = sApp->File(QStringLiteral("reports/Plain.html"));
    ASSERT_TRUE(testsupport::WriteFileBytes(templateFile, "<p>{{PatientName}}: {{#wr_Rows}}{{ID}} {{/wr_Rows}}</p>"));
    const TLoadRecord record = Record(QStringLiteral("с добавки"));
    const QString pdf = Output(QStringLiteral("plain.pdf"));
    ExportPdf(templateFile, PrintoutOf(record), pdf);
    // Rows are printed in ID order, and the name's markup characters appear as typed.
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
    // For the folder case only the common prefix is checked. The failing-query case uses
    // prescription 6, whose computed column divides by zero.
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
            // Each case rebuilds the printout, so the exception is raised by reading or rendering,
            // before any output.
            ExportPdf(c.Template, WithLinesOf(Record(QString()), c.Prescription), pdf);
            // Reached only if ExportPdf returned normally.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.Expected)) << c.Name << ": " << e.what();
        }
        // A failed export must leave no partial PDF behind.
        EXPECT_FALSE(QFileInfo::exists(pdf)) << c.Name;
        // The preview is not announced either: nothing was prepared to show.
        testing::internal::CaptureStderr();
        EXPECT_THROW(Print(c.Template, WithLinesOf(Record(QString()), c.Prescription)), EError) << c.Name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string()) << c.Name;
    }
    // The failed read of prescription 6 is logged, with its statement, to the installation's SQL
    // error log.
    EXPECT_TRUE(testsupport::ReadFileText(sApp->File(QStringLiteral("logs/SqlErrors.log")))
                    .contains(u"SELECT * FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID"));
    // The folder does not exist, so the PDF printer cannot start.
    const QString unwritable = sApp->File(QStringLiteral("no/such/folder/x.pdf"));
    try {
        ExportPdf(good, WithLinesOf(Record(QString()), 5), unwritable);
        ADD_FAILURE() << "no error for an unwritable PDF";
    } catch (const EError& e) {
        // Here the whole message is compared, path included.
        EXPECT_EQ(e.Message(), QStringLiteral("Печатът в \"%1\" не може да започне.").arg(unwritable));
    }
    // The connection is still usable after the failed query.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")).toInt(), 4);
}

TEST_F(Printing, PreviewIsAnnouncedWhenUnattendedAndShowsThePagesOtherwise)
{
    const TLoadRecord record = Record(QString());
    // Unattended: the preview is only announced on stderr, and Print returns at once.
    testing::internal::CaptureStderr();
    Print(ShippedTemplate(), PrintoutOf(record));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dialog] PrintPreview\n");

    // Interactive: Print blocks in the modal preview. The zero-delay timer fires inside that
    // dialog's event loop.
    SetInteraction(TInteraction::ti_Interactive);
    int pages = -1;
    QString title;
    QTimer::singleShot(0, qApp, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        // Without a preview, title stays empty and pages stays -1, so the checks below fail.
        if (!preview)
            return;
        title = preview->windowTitle();
        if (auto* widget = preview->findChild<QPrintPreviewWidget*>())
            pages = widget->pageCount();
        // Rejecting the preview is what lets Print return.
        preview->reject();
    });
    Print(ShippedTemplate(), PrintoutOf(record));
    // Restores the mode the other tests expect.
    SetInteraction(TInteraction::ti_Unattended);
    EXPECT_EQ(title, QStringLiteral("Преглед на печата"));
    EXPECT_EQ(pages, 1);
}

// ---------------------------------------------------------------------------------------------------------------
// What a pharmacist reads: a prescription with its number, the patient's identifier and birth date, the doctor's
// speciality by name, quantities with their units and each dosage as the sentence the national system receives,
// with numbers in Bulgarian form.

// The PDF's words with every run of white space (the narrow no-break spaces between digit groups too) as one blank.
QString Words(const QString& text)
{
    // The group separator is turned into a plain blank first, then simplified() trims and
    // collapses every run of white space. For example, "1", separator, "000", separator, "000"
    // becomes "1 000 000".
    QString words = text;
    words.replace(QChar(kPrintedGroupSeparator), u' ');
    return words.simplified();
}

// A second, separate installation for prescription 7, with the dosage and dosage-form lists,
// specialities and medicines loaded, so the printout can turn codes into words.
class PrintedPrescription : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sApp = new ScopedAppDir();
        apptest::CreateInstallation(*sApp);
        nomtest::WriteSettings(*sApp);
        QDir().mkpath(sApp->File(QStringLiteral("reports")));
        QFile::copy(testsupport::SourceDir() + QStringLiteral("/resources/reports/Report.html"),
                    sApp->File(QStringLiteral("reports/Report.html")));
        // The lists of the dosage sentence and the dosage-form words, as an issue would have them.
        for (const auto& [id, file] : {std::pair{QStringLiteral("CL013"), QStringLiteral("cl013.json")},
                                       std::pair{QStringLiteral("CL020"), QStringLiteral("cl020.json")},
                                       std::pair{QStringLiteral("CL034"), QStringLiteral("cl034.json")},
                                       std::pair{QStringLiteral("CL035"), QStringLiteral("cl035.json")}}) {
            // Each list comes from a sample file. A missing sample stops the suite's setup.
            const auto list = nomtest::SampleList(id, file);
            ASSERT_NE(list, nullptr);
            nomtest::WriteCache(*list);
        }
        // Speciality 1078 is the logged-in doctor's, so the paper shows "Обща медицина" by name.
        nomtest::WriteCache(
            *nomtest::MakeList(QStringLiteral("CL006"), {{QStringLiteral("1078"),
                                                          QStringLiteral("Обща медицина"),
                                                          {{QStringLiteral("nhif_code"), QStringLiteral("00")}}}}));
        ASSERT_TRUE(QFile::copy(testsupport::CodeListSamplesDir() + QStringLiteral("/form.json"),
                                sApp->File(QStringLiteral("Mavu/Nomenclature/form.json"))));

        // Medicine 101's form and quantity give "таблетка · 500 mg · код 101" on paper.
        ExecQuery(QStringLiteral("INSERT INTO MEDICINE (ID, NAME, FORM_ID, FORM, QUANTITY, DIVISIBLE) VALUES "
                                 "(101, 'Аналгин 500 mg таблетки', 10, 'таблетка', '500 mg', 0)"));
        ExecQuery(QStringLiteral("INSERT INTO MEDICINE (ID, NAME, FORM_ID, FORM, QUANTITY, DIVISIBLE) VALUES "
                                 "(102, 'Витамин D3 таблетки', 10, 'таблетка', '25 mcg', 1)"));
        // Prescription 7 has an empty NRN, number 42, issue date 2026-12-13, 3 dispensings and
        // birth date 1980-01-01. The test expects "№ 42", "Брой отпускания: 3", "Дата на раждане:
        // 01.01.1980" and "Валидна до: 13.06.2027", six months after issue.
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES (ID, NRN, STATUS, NOMBER, ISSUE_DATE, REPEAT_COUNTER, "
                                 "IDN_TYPE, IDN, NAME, SURNAME, BIRTH_DATE, NOTE, DOCTOR_ID) VALUES (7, '', -1, 42, "
                                 "'2026-12-13', 3, 1, '8001010008', 'Петър', 'Петров', '1980-01-01', "
                                 "'Контролен преглед след месец', 7)"));
        // The editor's descriptions: the product and the dosage suffix.
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                                 "MEDICATION_DESCRIPTION, PACKAGE_COUNT, DOSAGE_FORM, FREQUENCY_OF_USE, SINGLE_DOSE, "
                                 "PERIOD, PERIOD_UNIT, BOUNDS_DURATION) VALUES (71, 7, 101, "
                                 "'Аналгин 500 mg таблетки; D. 2; S. 3 x 0.5', 2, 78, 3, 0.5, 1, 1, 10)"));
        // A single dose of 1000000 checks the group separators: it must print as "1 000 000",
        // never as "1000000" or in exponent form.
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                                 "MEDICATION_DESCRIPTION, PACKAGE_COUNT, DOSAGE_FORM, FREQUENCY_OF_USE, SINGLE_DOSE) "
                                 "VALUES (72, 7, 102, 'Витамин D3 таблетки; D. 10; S. 1 x 1000000', 10, 78, 1, "
                                 "1000000)"));
    }
    // The renderer is cleared before the parser it points to is freed.
    static void TearDownTestSuite()
    {
        SetDosageRenderer(nullptr);
        TMAVUDosageParser::FreeInstance();
        NomenclatureRegistry().Clear();
        TFBConnection::InstanceFree();
        delete sApp;
        sApp = nullptr;
    }
    // Set before every test, because WithoutTheDosageListsThePaperStillSaysHowMuchAndHowOften
    // clears it.
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        SetDosageRenderer(&TMAVUDosageParser::Instance());
        // nhifCode "00" is never printed. CarriesWhatAPharmacistNeeds checks that ": 00" is
        // absent.
        TUserInfo user;
        user.ID = 7;
        user.Name = QStringLiteral("д-р Мария Иванова");
        user.Practice = QStringLiteral("2201234567");
        user.PracticeName = QStringLiteral("АИППМП Здраве");
        user.Speciality = QStringLiteral("1078");
        user.nhifCode = QStringLiteral("00");
        user.UIN = QStringLiteral("1300000001");
        session.LogIn(std::move(user));
    }
    void TearDown() override
    {
        SetDosageRenderer(nullptr);
        SetInteraction(TInteraction::ti_Unattended);
    }

    // An empty NRN stands for a prescription not issued yet: no "НРН" line, and the proposed file
    // name uses the number 42.
    static TLoadRecord Record(const QString& nrn)
    {
        TLoadRecord record;
        record.Kind = TTreeRowKind::Prescription;
        record.PrescriptionID = 7;
        record.Date = QStringLiteral("13.12.2026");
        record.NRN = nrn;
        record.Patient = QStringLiteral("Петър Петров");
        record.Age = 46;
        return record;
    }
    // Always writes to the same file, removed first so an older PDF cannot pass for this one.
    static QString Pdf(const TPrintout& printout)
    {
        QDir().mkpath(testsupport::TestTempRoot());
        const QString pdf = testsupport::TestTempRoot() + QStringLiteral("/printed.pdf");
        QFile::remove(pdf);
        ExportPdf(sApp->File(QStringLiteral("reports/Report.html")), printout, pdf);
        return pdf;
    }

    static ScopedAppDir* sApp;
    testsupport::TTestSession session;
};

ScopedAppDir* PrintedPrescription::sApp = nullptr;

TEST_F(PrintedPrescription, CarriesWhatAPharmacistNeeds)
{
    const QString pdf = Pdf(ReadPrintout(Record(QStringLiteral("263470000001"))));
    // There is no -layout here: Words() makes the text one line of words, so phrases split across
    // lines still match.
    const QString text = Words(QString::fromUtf8(RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})));
    for (const QString& expected : {
             QStringLiteral("№ 42"),
             QStringLiteral("НРН: 263470000001"),
             QStringLiteral("ЕГН: 8001010008"),
             QStringLiteral("Дата на раждане: 01.01.1980"),
             QStringLiteral("Специалност: Обща медицина"),
             QStringLiteral("0,5 таблетка 3 пъти на ден за 10 дни"),
             QStringLiteral("1 000 000 таблетки веднъж на ден"),
             QStringLiteral("2 опаковки"),
             QStringLiteral("10 бройки"),
             QStringLiteral("таблетка · 500 mg · код 101"),
             QStringLiteral("Брой отпускания: 3"),
             QStringLiteral("Валидна до: 13.06.2027"),
             QStringLiteral("Доп. указания: Контролен преглед след месец"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n--- in ---\n" << text.toStdString();
    // The medicine once, without the editor's dosage suffix; no number in the wire's or an exponent form.
    EXPECT_EQ(text.count(QStringLiteral("Аналгин 500 mg таблетки")), 1) << text.toStdString();
    // "0.5" and "1000000" are how numbers look on the wire, "e+06" is an exponent form, and ": 00"
    // is the fund's code.
    for (const QString& absent : {QStringLiteral("; D."), QStringLiteral("S. 3 x"), QStringLiteral("0.5"),
                                  QStringLiteral("1000000"), QStringLiteral("e+06"), QStringLiteral(": 00")})
        EXPECT_FALSE(text.contains(absent)) << absent.toStdString() << "\n--- in ---\n" << text.toStdString();

    const QString png = testsupport::TestTempRoot() + QStringLiteral("/printed-page");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                         QStringLiteral("-singlefile"), pdf, png});
    std::cout << "rendered page: " << (png + QStringLiteral(".png")).toStdString() << std::endl;
}

// The sentence on paper is the one the issue request carries, numbers aside.
TEST_F(PrintedPrescription, DosageIsTheIssuedSentenceWithPrintedNumbers)
{
    TPrescriptionItemRow item;
    item.DosageForm = QStringLiteral("78");
    item.FrequencyOfUse = QStringLiteral("3");
    item.Period = QStringLiteral("1");
    item.PeriodUnit = 1;
    item.BoundsDuration = 10;
    item.SingleDose = 0.5;
    // Built from item fields equal to those of row 71, so the sentence on the wire and the one on
    // paper come from the same data.
    const auto request = BuildP001Request({}, {item}, {}, QStringLiteral("L"), &TMAVUDosageParser::Instance());
    // Walks down to the first group, its first medication and its first dosage instruction, which
    // hold the interpretation text.
    const QString wire = request->fPrescription->fGroup->GetGroup(0)
                             ->fMedications->GetMedication(0)
                             ->fDosageInstruction->GetDosageInstruction(0)
                             ->fInterpretation;
    EXPECT_EQ(wire, QStringLiteral("0.5 таблетка 3 пъти на ден за 10 дни"));

    const QString text = Words(QString::fromUtf8(
        RunTool(QStringLiteral("pdftotext"), {Pdf(ReadPrintout(Record(QString()))), QStringLiteral("-")})));
    // The printed sentence is the wire's with the decimal point changed to a comma: "0.5" becomes
    // "0,5".
    EXPECT_TRUE(text.contains(QString(wire).replace(QStringLiteral("0.5"), QStringLiteral("0,5"))))
        << text.toStdString();
    // Not issued yet: no НРН line.
    EXPECT_FALSE(text.contains(QStringLiteral("НРН"))) << text.toStdString();
}

TEST_F(PrintedPrescription, WithoutTheDosageListsThePaperStillSaysHowMuchAndHowOften)
{
    // Without a renderer the lines fall back to "По <dose> – <frequency>", which still uses
    // Bulgarian number forms.
    SetDosageRenderer(nullptr);
    const QString text = Words(QString::fromUtf8(
        RunTool(QStringLiteral("pdftotext"), {Pdf(ReadPrintout(Record(QString()))), QStringLiteral("-")})));
    EXPECT_TRUE(text.contains(QStringLiteral("По 0,5 – 3 пъти на ден за 10 дни"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("По 1 000 000 – веднъж на ден"))) << text.toStdString();
}

TEST_F(PrintedPrescription, PreviewWritesThePdfUnderTheProposedName)
{
    const TPrintout printout = ReadPrintout(Record(QStringLiteral("263470000001")));
    // The name uses the NRN when there is one, otherwise the number 42, followed by the date as
    // yyyy-MM-dd.
    EXPECT_EQ(QFileInfo(ProposedPdfFile(printout)).fileName(), QStringLiteral("Рецепта-263470000001-2026-12-13.pdf"));
    EXPECT_EQ(QFileInfo(ProposedPdfFile(ReadPrintout(Record(QString())))).fileName(),
              QStringLiteral("Рецепта-42-2026-12-13.pdf"));
    EXPECT_EQ(QFileInfo(ProposedPdfFile(printout)).absolutePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());

    SetInteraction(TInteraction::ti_Interactive);
    // Drains names and texts recorded earlier, so the checks below see only this test's.
    TFileDialog::TakeProposedNames();
    TMessageBox::TakeShownTexts();
    QDir().mkpath(testsupport::TestTempRoot());
    QStringList written;
    QStringList captions;
    QTimer::singleShot(0, qApp, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!preview)
            return;
        // Each action saves through the file dialog and then reports it in a message box. Both
        // answers are queued before the trigger.
        for (const char* name : {"act_PDFExport", "act_Save"}) {
            auto* action = preview->findChild<QAction*>(QString::fromLatin1(name));
            // A missing action is skipped, and the size check on written then fails.
            if (!action)
                continue;
            captions << action->text();
            const QString file =
                testsupport::TestTempRoot() + u'/' + QString::fromLatin1(name) + QStringLiteral(".pdf");
            QFile::remove(file);
            TFileDialog::SetNextFileName(file);
            TMessageBox::SetNextAnswer(QMessageBox::Ok);
            action->trigger();
            // Only a non-empty file counts as written.
            if (QFileInfo(file).size() > 0)
                written << file;
        }
        // A cancelled file dialog writes nothing and says nothing.
        TFileDialog::SetNextFileName(QString());
        // This third trigger has a cancelled dialog. It still records a proposed name, but writes
        // nothing and shows no message.
        if (auto* action = preview->findChild<QAction*>(QStringLiteral("act_PDFExport")))
            action->trigger();
        preview->reject();
    });
    Print(sApp->File(QStringLiteral("reports/Report.html")), printout);
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Експорт в PDF"), QStringLiteral("Запис")}));
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(Words(QString::fromUtf8(RunTool(QStringLiteral("pdftotext"), {written.at(0), QStringLiteral("-")})))
                    .contains(QStringLiteral("1 000 000 таблетки")));
    // Three dialogs, the last one cancelled, and each proposed the same name.
    EXPECT_EQ(TFileDialog::TakeProposedNames(), QStringList(3, ProposedPdfFile(printout)));
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              (QStringList{QStringLiteral("Рецептата е записана в \"%1\".").arg(written.value(0)),
                           QStringLiteral("Рецептата е записана в \"%1\".").arg(written.value(1))}));
}

TEST(PrintedMedicine, DosageSuffixOfTheEditorIsLeftOut)
{
    struct Case
    {
        const char* Description;
        const char* Medicine;
    };
    // Only a trailing "; D. n; S. a x b" suffix is removed, trailing blanks included. Other text
    // after a semicolon is kept, and so is a "; D." with no "S." part. An empty description stays
    // empty.
    const Case cases[] = {
        {"Аналгин 500 mg таблетки; D. 2; S. 3 x 1", "Аналгин 500 mg таблетки"},
        {"Аналгин; D. 2; S. 3 x 0.5", "Аналгин"},
        {"Аналгин; D. 2; S. 3 x 0,5", "Аналгин"},
        {"Аналгин; D. 12; S. 1 x 1000000 ", "Аналгин"},
        {"Аналгин 500 mg таблетки", "Аналгин 500 mg таблетки"},
        {"Сироп; за деца", "Сироп; за деца"},
        {"Капки; D. 1", "Капки; D. 1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MedicineWithoutDosageSuffix(QString::fromUtf8(c.Description)), QString::fromUtf8(c.Medicine))
            << c.Description;
}

} // namespace
