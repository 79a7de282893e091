// The main window over a real database made by the installation check: the patient list and the prescription tree
// of the logged-in doctor, the actions on a prescription (delete, copy) and the exchange buttons. Message boxes and
// the reason dialog are answered in advance; the exchanges themselves are replaced where a test looks at the window
// around them (the operations are tested against the simulator in tests/erecipe).
#include "app/MainWindow.h"

#include "AccountFixture.h"
#include "HandledErrors.h"
#include "InstallationFixture.h"
#include "KeyboardWalk.h"
#include "MedicineFixture.h"
#include "NomenclatureFixtures.h"
#include "Simulator.h"
#include "TestSupport.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "app/ReasonDlg.h"
#include "common/AppVersion.h"
#include "common/Connectivity.h"
#include "common/FormatSettings.h"
#include "common/IniFile.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "editor/Recipes.h"
#include "ui/DataFields.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/SharedActions.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>

namespace {

using testsupport::ScopedAppDir;

// Inserts one prescription header and returns the ID the database gives back through RETURNING;
// callers use that value, not the 0 written in the insert. The middle name, surname, city, address
// and supplements are fixed, and the tests read them back: the patient list shows "Ана Петров
// Иванов" and the tree record joins city and address as "София, ул. Роза 1". NOMBER is always 5
// here, unlike the number a copy takes from the account.
int AddPrescription(int doctorId, const QString& idn, const QString& name, const QString& nrn, int status,
                    const QDate& issued, const QDate& birth = QDate(1980, 5, 17))
{
    // Each helper runs in its own transaction and commits before returning, so the rows are
    // committed before the window's own queries run.
    TTransaction tx;
    auto q = tx.Open(QStringLiteral("INSERT INTO WHITE_RECIPES (ID, LRN, NRN, STATUS, NOMBER, ISSUE_DATE, IDN_TYPE, "
                                    "IDN, NAME, MIDDLE_NAME, SURNAME, BIRTH_DATE, CITY, ADDRESS, DOCTOR_ID, "
                                    "SUPPLEMENTS) VALUES (0, 'L', :NRN, :STATUS, 5, :ISSUED, 1, :IDN, :NAME, "
                                    "'Петров', 'Иванов', :BIRTH, 'София', 'ул. Роза 1', :DOCTOR, 'добавки') "
                                    "RETURNING ID"),
                     TParamList{{QStringLiteral("NRN"), nrn},
                                {QStringLiteral("STATUS"), status},
                                {QStringLiteral("ISSUED"), issued},
                                {QStringLiteral("IDN"), idn},
                                {QStringLiteral("NAME"), name},
                                {QStringLiteral("BIRTH"), birth},
                                {QStringLiteral("DOCTOR"), doctorId}});
    // Field 0 is the RETURNING ID; it is read before the query is released and the transaction
    // committed.
    const int id = q->Field(0).toInt();
    q->Release();
    tx.Commit();
    return id;
}

// Adds one medicine line with a package count of 2 and the note "бележка"; the tree shows these as
// the line's "бр. оп. : 2" column and its supplements, and the code as "ЛП код : <code>".
int AddItem(int recipeId, int code, const QString& description)
{
    TTransaction tx;
    auto q = tx.Open(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                                    "MEDICATION_DESCRIPTION, PACKAGE_COUNT, NOTES) VALUES "
                                    "(0, :RECIPE, :CODE, :DESCR, 2, 'бележка') RETURNING ID"),
                     TParamList{{QStringLiteral("RECIPE"), recipeId},
                                {QStringLiteral("CODE"), code},
                                {QStringLiteral("DESCR"), description}});
    const int id = q->Field(0).toInt();
    q->Release();
    tx.Commit();
    return id;
}

// Binds the single :ID parameter and reads the first value as an int, both for COUNT(*) queries
// and for the account's NEXTNOMER.
int Count(const QString& sql, int id)
{
    return ReadQueryValue(sql, TParamList{{QStringLiteral("ID"), id}}).toInt();
}

// Fixture over an installed database with a logged-in doctor and four prescriptions: two for
// patient A, one for patient B and one for patient C under a second user. Each test calls Open
// after this data exists, so the window's first refresh already sees all of it.
class MainWindowDb : public apptest::TInstallationTest
{
protected:
    void SetUp() override
    {
        TInstallationTest::SetUp();
        // The status code list CL002 is cached with codes 0 to 7 named "статус N", so a
        // prescription with STATUS 2 shows "статус 2" in the tree's status column.
        std::vector<nomtest::TFixtureEntry> statuses;
        for (int s = 0; s <= 7; ++s)
            statuses.push_back({QString::number(s), QStringLiteral("статус %1").arg(s), {}});
        nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL002"), statuses));

        // The 7 matches the number the copy test expects its copy to take, with the counter then
        // at 8 both in the session and in ACCOUNT.
        ASSERT_NO_FATAL_FAILURE(LogInDoctor(7));
        // A second user whose prescription for patient C must never appear in this doctor's
        // patient list.
        other = accounttest::AddUser(QStringLiteral("other"), HashPassword(QStringLiteral("p")));

        // issued has status 2, an NRN and two lines; fresh, also for patient A, has status 0, no
        // NRN and one line, and is inserted later, so it has the higher ID the tree orders by.
        issued = AddPrescription(doctor, kIdnA, QStringLiteral("Борис"), kNrn, 2, QDate(2026, 1, 10));
        item1 = AddItem(issued, 101, QStringLiteral("Аспирин"));
        item2 = AddItem(issued, 102, QStringLiteral("Аналгин"));
        fresh = AddPrescription(doctor, kIdnA, QStringLiteral("Борис"), QString(), 0, QDate(2026, 2, 20));
        item3 = AddItem(fresh, 103, QStringLiteral("Парацетамол"));
        // Patient B sorts before patient A by name ("Ана" before "Борис") and is the one selected
        // after the first refresh.
        AddPrescription(doctor, kIdnB, QStringLiteral("Ана"), QString(), 0, QDate(2026, 3, 1));
        // Same date as B's prescription but under the other user, so only the filter by doctor
        // keeps it out.
        AddPrescription(other, kIdnC, QStringLiteral("Чужд"), QString(), 0, QDate(2026, 3, 1));
    }
    void TearDown() override
    {
        // The window is destroyed first, while the base fixture's database and session still
        // exist; afterwards the online override set by the exchange tests is cleared so it cannot
        // carry over into later tests.
        window.reset();
        TInstallationTest::TearDown();
        SetAssumedOnline(std::nullopt);
    }

    TMainWindow& Open()
    {
        // The window is built from the fixture's session; the model testers are attached right
        // after, in Fatal mode, so any inconsistent change from a later refresh or selection
        // aborts the test where it happens.
        window = std::make_unique<TMainWindow>(session);
        listTester = std::make_unique<QAbstractItemModelTester>(&window->Patients()->Model(),
                                                                QAbstractItemModelTester::FailureReportingMode::Fatal);
        treeTester = std::make_unique<QAbstractItemModelTester>(&window->Tree()->Model(),
                                                                QAbstractItemModelTester::FailureReportingMode::Fatal);
        window->show();
        return *window;
    }

    std::vector<const TLoadRecord*> TreeRecords() const
    {
        std::vector<const TLoadRecord*> records;
        // Keeps only the shown nodes that carry a TLoadRecord; nodes without one are left out, so
        // the result can be shorter than ShownNodes.
        for (TNodeTree* node : window->Tree()->ShownNodes())
            if (const auto* r = node->Data().As<TLoadRecord>())
                records.push_back(r);
        return records;
    }

    const QString kIdnA = QStringLiteral("8005176203");
    const QString kIdnB = QStringLiteral("7501020018");
    const QString kIdnC = QStringLiteral("6101057509");
    const QString kNrn = QStringLiteral("2601A0B1C2D3");
    // IDs filled in SetUp from the RETURNING values; 0 until then.
    int other = 0, issued = 0, fresh = 0, item1 = 0, item2 = 0, item3 = 0;
    std::unique_ptr<TMainWindow> window;
    std::unique_ptr<QAbstractItemModelTester> listTester;
    std::unique_ptr<QAbstractItemModelTester> treeTester;
};

TEST_F(MainWindowDb, PatientListHoldsTheDoctorsPatientsByName)
{
    TMainWindow& w = Open();
    const TNodeListModel& list = w.Patients()->Model();
    ASSERT_EQ(list.rowCount(), 2); // the other doctor's patient is not there
    // Rows are ordered by the displayed name, first name then middle name then surname, so B's
    // "Ана" comes before A's "Борис".
    EXPECT_EQ(list.data(list.index(0, 0)).toString(), QStringLiteral("Ана Петров Иванов"));
    EXPECT_EQ(list.data(list.index(0, 1)).toString(), kIdnB);
    EXPECT_EQ(list.data(list.index(1, 0)).toString(), QStringLiteral("Борис Петров Иванов"));
    EXPECT_EQ(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Пациент"));
    EXPECT_EQ(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("ЕГН"));
    // The first line is selected after the refresh; the menus are open once somebody is logged in.
    EXPECT_EQ(w.SelectedPatient(), kIdnB);
    EXPECT_TRUE(w.ServiceMenu()->menuAction()->isEnabled());
    // The info line names the logged-in user with the "д-р" prefix and the login name.
    EXPECT_EQ(w.InfoLine1()->text(), QStringLiteral("Потребител : д-р doctor"));
}

TEST_F(MainWindowDb, TreeShowsPrescriptionsNewestFirstWithTheirMedicines)
{
    TMainWindow& w = Open();
    // SelectPatient returns false when it cannot select the patient; the rest of the test looks at
    // patient A's two prescriptions.
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    TNodeTreeView& tree = *w.Tree();
    const TColumnsHeader& header = tree.ColumnsHeader();
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[0].Text, QStringLiteral("Дата/Лекарство"));
    EXPECT_EQ(header[0].Width, 750);
    EXPECT_EQ(header[1].Text, QStringLiteral("НРН/Код ЛП"));
    EXPECT_EQ(header[2].Text, QStringLiteral("Статус"));
    EXPECT_EQ(header[2].Alignment, Qt::AlignHCenter);

    // The storage root's first child is the "е-рецепти" group; the prescriptions are its children,
    // and patient A has exactly two, so the second has no Next.
    const TNodeTree& root = *tree.Storage().Root().FirstChild();
    EXPECT_EQ(root.Caption(), QStringLiteral("е-рецепти"));
    const TNodeTree* first = root.FirstChild();
    ASSERT_NE(first, nullptr);
    const TNodeTree* second = first->Next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Next(), nullptr);

    // The newer prescription (higher ID) first; the medicines under their prescription.
    const auto* newer = first->Data().As<TLoadRecord>();
    ASSERT_NE(newer, nullptr);
    EXPECT_TRUE(newer->IsPrescription());
    EXPECT_EQ(newer->PrescriptionID, fresh);
    // A prescription's caption is its issue date in day.month.year form: 2026-02-20 shows as
    // "20.02.2026".
    EXPECT_EQ(first->Caption(), QStringLiteral("20.02.2026"));
    const auto* older = second->Data().As<TLoadRecord>();
    EXPECT_TRUE(older->IsPrescription());
    EXPECT_EQ(older->PrescriptionID, issued);
    // A header record has LineID 0, while its lines carry their own item IDs.
    EXPECT_EQ(older->LineID, 0);
    EXPECT_EQ(older->NRN, kNrn);
    EXPECT_EQ(older->StatusDescription, QStringLiteral("статус 2"));
    EXPECT_EQ(older->Address, QStringLiteral("София, ул. Роза 1"));
    EXPECT_EQ(older->Supplements, QStringLiteral("добавки"));
    // The age depends on today's date, so the expectation uses the same AgeOn helper on the birth
    // date AddPrescription defaults to rather than a fixed number.
    EXPECT_EQ(older->Age, AgeOn(QDate(1980, 5, 17), QDate::currentDate()));

    ASSERT_NE(first->FirstChild(), nullptr);
    EXPECT_EQ(first->FirstChild()->Data().As<TLoadRecord>()->LineID, item3);
    const TNodeTree* med = second->FirstChild();
    ASSERT_NE(med, nullptr);
    const auto* m1 = med->Data().As<TLoadRecord>();
    // A medicine line reuses the record's fields for its own columns: Status is -1, NRN holds the
    // code text and IDN the package count, and PrescriptionID still names its parent.
    EXPECT_EQ(m1->Kind, TTreeRowKind::Line);
    EXPECT_EQ(m1->LineID, item1);
    EXPECT_EQ(m1->PrescriptionID, issued);
    EXPECT_EQ(m1->Status, -1);
    EXPECT_EQ(m1->NRN, QStringLiteral("ЛП код : 101"));
    EXPECT_EQ(m1->IDN, QStringLiteral("бр. оп. : 2"));
    EXPECT_EQ(med->Caption(), QStringLiteral("описание : Аспирин"));
    EXPECT_EQ(m1->Supplements, QStringLiteral("бележка"));
    // item1 comes before item2, the order in which they were added.
    EXPECT_EQ(med->Next()->Data().As<TLoadRecord>()->LineID, item2);

    // Columns and colours as the view shows them.
    const TNodeTreeModel& model = tree.Model();
    // IndexOf maps a node and a column to a model index; column 1 of a prescription is its NRN and
    // column 2 its status text.
    const QModelIndex olderIndex = model.IndexOf(second, 1);
    EXPECT_EQ(model.data(olderIndex).toString(), kNrn);
    EXPECT_EQ(model.data(model.IndexOf(second, 2)).toString(), QStringLiteral("статус 2"));
    // The issued prescription, with an NRN and status 2, is painted navy (0, 0, 128), while the
    // fresh one with status 0 has no foreground role at all and keeps the view's default colour.
    EXPECT_EQ(model.data(model.IndexOf(second, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 128));
    EXPECT_FALSE(model.data(model.IndexOf(first, 0), Qt::ForegroundRole).isValid());
}

// Tab from the patient search goes through the window as it is laid out: the searches, the lists, the exchange
// buttons and the exit; a screen reader names every stop.
TEST_F(MainWindowDb, TabVisitsTheWindowInVisualOrderAndEveryStopHasAName)
{
    TMainWindow& w = Open();
    // The window must be active before the walk, or the key presses would not reach its focus
    // chain; qWaitForWindowActive waits until the platform confirms it.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QStringList stops = testsupport::WalkTabOrder();
    // Stops are object names; on a mismatch the whole walked list is printed, so a changed order
    // shows in one line.
    EXPECT_EQ(stops, testsupport::Utf8List({"edPatientSearch", "btnPatientSearch", "edTreeSearch", "btnTreeSearch",
                                            "lvPatients", "tvTree", "btnExit"}))
        << stops.join(u' ').toStdString();
    // Each stop the walk found is then checked for its accessible name and mnemonic.
    testsupport::ExpectNamedStopsAndMnemonics(w, stops);
}

TEST_F(MainWindowDb, ClickRulesFollowTheSelectedNode)
{
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    // On the issued prescription (status 2, with an NRN) editing is open but deleting and issuing
    // are not, while cancel and check are.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    TSharedActions& a = w.Actions();
    EXPECT_TRUE(a.act_Edit->isEnabled());
    EXPECT_FALSE(a.act_Delete->isEnabled());
    EXPECT_FALSE(w.IssueButton()->isEnabled());
    EXPECT_TRUE(w.CancelButton()->isEnabled());
    EXPECT_TRUE(w.CheckButton()->isEnabled());

    // The fresh prescription (status 0, no NRN) reverses the rule: it can be deleted and issued
    // but not cancelled.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    EXPECT_TRUE(a.act_Delete->isEnabled());
    EXPECT_TRUE(w.IssueButton()->isEnabled());
    EXPECT_FALSE(w.CancelButton()->isEnabled());

    // A medicine line disables every prescription action and exchange button; only New stays on.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Line, item1));
    EXPECT_FALSE(a.act_Edit->isEnabled() || a.act_Delete->isEnabled() || a.act_Copy->isEnabled() ||
                 a.act_PrintPreview->isEnabled());
    EXPECT_FALSE(w.IssueButton()->isEnabled() || w.CancelButton()->isEnabled() || w.CheckButton()->isEnabled());
    EXPECT_TRUE(a.act_New->isEnabled());
    // The medicine node's second column is its code text; that is what "Копиране на НРН" copies.
    w.CopyNrn();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ЛП код : 101"));
}

TEST_F(MainWindowDb, SearchFiltersThePatientsAndAnEmptyResultClearsTheTree)
{
    TMainWindow& w = Open();
    // The first six digits of A's ID match only A; the single result is selected and its
    // prescriptions fill the tree.
    w.PatientSearch()->setText(kIdnA.left(6));
    w.SearchPatients();
    EXPECT_EQ(w.Patients()->Model().rowCount(), 1);
    EXPECT_EQ(w.SelectedPatient(), kIdnA);
    EXPECT_FALSE(w.Tree()->ShownNodes().empty());

    // A text that matches nobody empties the list; with no patient selected, the tree is cleared
    // and editing is disabled.
    w.PatientSearch()->setText(QStringLiteral("няма такъв"));
    w.SearchPatients();
    EXPECT_EQ(w.Patients()->Model().rowCount(), 0);
    EXPECT_TRUE(w.Tree()->ShownNodes().empty());
    EXPECT_FALSE(w.Actions().act_Edit->isEnabled());

    // Emptying the box shows every patient again.
    w.PatientSearch()->clear();
    // No SearchPatients call follows clear(), so the full list comes back from the change of text
    // alone.
    EXPECT_EQ(w.Patients()->Model().rowCount(), 2);
    EXPECT_FALSE(w.SelectedPatient().isEmpty());
}

TEST_F(MainWindowDb, DeleteAsksThenRemovesTheHeaderWithItsLines)
{
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    // Header and lines are counted separately to show that the delete removes both, not just the
    // header.
    const QString countHeader = QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES WHERE ID = :ID");
    const QString countLines = QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = :ID");

    // "No" keeps it.
    TMessageBox::SetNextAnswer(QMessageBox::No);
    w.Delete();
    // TakeShownTexts returns the texts shown since it was last called and clears them, so each
    // check sees only the step before it.
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kDeleteQuestion});
    EXPECT_EQ(Count(countHeader, fresh), 1);

    // The record is selected again before the second Delete, so that call does not depend on the
    // selection the declined question left behind.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    w.Delete();
    EXPECT_EQ(Count(countHeader, fresh), 0);
    EXPECT_EQ(Count(countLines, fresh), 0);
    // The issued prescription's two lines are untouched, so the delete reached only the selected
    // header.
    EXPECT_EQ(Count(countLines, issued), 2);
    // After the delete the tree is refreshed, and no record, header or line, still points at the
    // removed prescription.
    for (const TLoadRecord* r : TreeRecords())
        EXPECT_NE(r->PrescriptionID, fresh);

    // An issued prescription is never deleted, and nobody is asked.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    // Drains any text left over so that the check below sees only what this Delete shows.
    TMessageBox::TakeShownTexts();
    w.Delete();
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
    EXPECT_EQ(Count(countHeader, issued), 1);
}

TEST_F(MainWindowDb, ADatabaseErrorOfDeleteIsReportedNotShownInAPlainBox)
{
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    // For as long as this object lives, DELETE on WHITE_RECIPES fails with the given message, so
    // the confirmed delete runs into a database error.
    const testsupport::TRefusedWrites refused(QStringLiteral("WHITE_RECIPES"), QStringLiteral("DELETE"),
                                              QStringLiteral("Изтриването е отказано"));
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    // RunHandlingErrors runs the call and gathers the error reports, the plain message boxes and
    // whether the event loop ended.
    const testsupport::THandledError handled = testsupport::RunHandlingErrors([&] { w.Delete(); });
    // Exactly one report carries the database text, and the only plain box is the delete question
    // itself; the row is still there afterwards.
    ASSERT_EQ(handled.Reports.size(), 1);
    EXPECT_TRUE(handled.Reports[0].contains(u"Изтриването е отказано")) << handled.Reports[0].toStdString();
    EXPECT_EQ(handled.Boxes, QStringList{kDeleteQuestion});
    EXPECT_TRUE(handled.LoopEnded);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES WHERE ID = :ID"), fresh), 1);
}

using MainWindowDbDeathTest = MainWindowDb;

TEST_F(MainWindowDbDeathTest, ALostDatabaseConnectionOnDeleteEndsWithCode3)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary, which
    // re-runs the fixture up to the statement instead of forking this process with its open
    // window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    // This time the refused DELETE fails with the lost-connection message, which must end the
    // program instead of being reported.
    const testsupport::TRefusedWrites refused(QStringLiteral("WHITE_RECIPES"), QStringLiteral("DELETE"),
                                              testsupport::kLostConnectionMessage);
    // The process must exit with code 3 and its stderr must match "Firebird.*: 3/"; setting the
    // answer inside the statement puts it in the process that runs Delete.
    EXPECT_EXIT(
        {
            TMessageBox::SetNextAnswer(QMessageBox::Yes);
            w.Delete();
        },
        ::testing::ExitedWithCode(3), "Firebird.*: 3/");
}

TEST_F(MainWindowDb, CopyMakesANewPrescriptionWithoutNrnAndWithTheNextNumber)
{
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    // Copy starts from the issued prescription, so the copy must drop the NRN and status that the
    // source has.
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    w.Copy();
    // Copy asks first and, once confirmed, reports success in a second box.
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{kCopyQuestion, kOperationSucceeded}));

    // Every row after the source by ID is read; field 6 is IDN, and the copy is the row for
    // patient A that is not fresh.
    auto q = OpenQuery(QStringLiteral("SELECT ID, LRN, NRN, STATUS, NOMBER, ISSUE_DATE, IDN, NAME, DOCTOR_ID, "
                                      "SUPPLEMENTS FROM WHITE_RECIPES WHERE ID > :ID ORDER BY ID"),
                       TParamList{{QStringLiteral("ID"), issued}});
    // The rows after the source: the fresh one, the other patients', then the copy.
    int copy = 0;
    for (; !q->Eof(); q->Next())
        if (q->Field(6).toString() == kIdnA && q->Field(0).toInt() != fresh) {
            copy = q->Field(0).toInt();
            // LRN and NRN come back empty and STATUS 0, so the copy is a new unsent prescription,
            // and NOMBER 7 comes from the doctor's counter, not the source's 5.
            EXPECT_EQ(q->Field(1).toString(), QString());
            EXPECT_EQ(q->Field(2).toString(), QString());
            EXPECT_EQ(q->Field(3).toInt(), 0);
            EXPECT_EQ(q->Field(4).toInt(), 7);
            // The copy is dated today instead of with the source's issue date, while the patient
            // name, doctor and supplements are carried over.
            EXPECT_EQ(q->Field(5).toDate(), QDate::currentDate());
            EXPECT_EQ(q->Field(7).toString(), QStringLiteral("Борис"));
            EXPECT_EQ(q->Field(8).toInt(), doctor);
            EXPECT_EQ(q->Field(9).toString(), QStringLiteral("добавки"));
        }
    q->Release();
    ASSERT_GT(copy, 0);
    // Both of the source's lines are copied to the new header.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = :ID"), copy), 2);
    // The counter moves from 7 to 8 both in the session's user data and in the ACCOUNT row.
    EXPECT_EQ(session.User().NextRecipeNumber, 8);
    EXPECT_EQ(Count(QStringLiteral("SELECT NEXTNOMER FROM ACCOUNT WHERE ID = :ID"), doctor), 8);
    // The tree shows the copy at the top.
    ASSERT_FALSE(TreeRecords().empty());
    EXPECT_TRUE(TreeRecords().front()->IsPrescription());
    EXPECT_EQ(TreeRecords().front()->PrescriptionID, copy);
}

TEST_F(MainWindowDb, ExchangeRunsWithTheWindowDisabledAndShowsItsResult)
{
    // Connectivity is assumed online so the exchange buttons reach the operations instead of
    // stopping at the offline message.
    SetAssumedOnline(true);
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));

    bool enabledDuring = true;
    int calls = 0;
    // TExchangeOperations swaps the exchanges for lambdas: Certificate gives the serial to sign
    // with, and Issue receives the prescription ID, that serial and out-parameters for an error
    // and a warning.
    TExchangeOperations ops;
    ops.Certificate = [] { return QStringLiteral("5A1001A1B2C3D4E5"); };
    // The lambda records whether the window was enabled while it ran, then fails with an error
    // text that the window must show as the only box.
    ops.Issue = [&](int id, const QString& serial, QString& error, QString&) {
        ++calls;
        enabledDuring = w.isEnabled();
        EXPECT_EQ(id, fresh);
        EXPECT_EQ(serial, QStringLiteral("5A1001A1B2C3D4E5"));
        error = QStringLiteral("отказано от НЗИС");
        return false;
    };
    w.SetExchangeOperations(ops);
    w.Issue();
    EXPECT_EQ(calls, 1);
    // The window was disabled during the call and enabled again after it, even though the call
    // failed.
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("отказано от НЗИС")});

    // A success without a text of its own; no certificate: nothing is sent and nothing said.
    ops.Issue = [&](int, const QString&, QString&, QString&) { return ++calls > 0; };
    w.SetExchangeOperations(ops);
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    w.Issue();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kOperationSucceeded});
    // An empty certificate serial stops the issue before the operation runs: calls stays at 2 and
    // no box appears.
    ops.Certificate = [] { return QString(); };
    w.SetExchangeOperations(ops);
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    w.Issue();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());

    // Off-line every button stops with the same message.
    SetAssumedOnline(false);
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    w.Check();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kNoInternet});
}

// After an issue the doctor reads the НРН in the result and finds it in the tree, selected and in sight, at the
// window's default width and at its narrowest.
TEST_F(MainWindowDb, AnIssueNamesTheNrnAndTheTreeShowsIt)
{
    SetAssumedOnline(true);
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, fresh));
    TExchangeOperations ops;
    ops.Certificate = [] { return QStringLiteral("5A1001A1B2C3D4E5"); };
    // The lambda writes the NRN and status 1 for the prescription and returns a warning; the
    // window learns the NRN only by reading the record again.
    ops.Issue = [&](int id, const QString&, QString&, QString& warning) {
        ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET NRN = '263470000009', STATUS = 1 WHERE ID = :ID"),
                  TParamList{{QStringLiteral("ID"), id}});
        warning = QStringLiteral("Предупреждение от НЗИС");
        return true;
    };
    w.SetExchangeOperations(ops);
    w.Issue();
    // The result box joins the issue text carrying the NRN and, on a second line, the warning.
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Е-рецептата е издадена с НРН 263470000009.\nПредупреждение от НЗИС")});
    // The same prescription stays selected with its new NRN, and Check becomes available for it.
    ASSERT_NE(w.SelectedRecord(), nullptr);
    EXPECT_EQ(w.SelectedRecord()->PrescriptionID, fresh);
    EXPECT_EQ(w.SelectedRecord()->NRN, QStringLiteral("263470000009"));
    EXPECT_TRUE(w.CheckButton()->isEnabled());

    QHeaderView* header = w.Tree()->header();
    // 1024 x 700 and 928 x 512 are checked; 928 is the width the layout test expects as the
    // window's minimum.
    for (const QSize size : {QSize(1024, 700), QSize(928, 512)}) {
        w.resize(size);
        // Events are processed so the resize and the header's section sizes settle before they are
        // measured.
        QCoreApplication::processEvents();
        const int viewport = w.Tree()->viewport()->width();
        // Columns 1 and 2 must end inside the viewport, column 0 must keep more than 150 pixels,
        // and no horizontal scroll bar may appear.
        for (int column : {1, 2})
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), viewport)
                << "column " << column << " at width " << size.width();
        EXPECT_GT(header->sectionSize(0), 150) << size.width();
        EXPECT_FALSE(w.Tree()->horizontalScrollBar()->isVisible()) << size.width();
    }
}

TEST_F(MainWindowDb, CancelWithoutAReasonSendsNothing)
{
    SetAssumedOnline(true);
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));
    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    QString sentReason;
    int calls = 0;
    TExchangeOperations ops;
    ops.Certificate = [] { return QStringLiteral("5A1001A1B2C3D4E5"); };
    // The cancel lambda checks that it gets the issued prescription's NRN, keeps the reason it was
    // sent and returns a warning as its result text.
    ops.Cancel = [&](int, const QString& nrn, const QString& reason, const QString&, QString&, QString& warning) {
        ++calls;
        EXPECT_EQ(nrn, kNrn);
        sentReason = reason;
        warning = QStringLiteral("анулирана");
        return true;
    };
    w.SetExchangeOperations(ops);

    // Not confirmed: no reason asked, nothing sent.
    w.Cancel(); // the question's default answer is No
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kCancelQuestion});
    EXPECT_TRUE(w.isEnabled());

    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    // The reason dialog answers with an empty text, which the window refuses with
    // kEmptyCancelReason before any operation runs.
    TReasonDlg::SetNextReason(QString());
    w.Cancel();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{kCancelQuestion, kEmptyCancelReason}));
    EXPECT_TRUE(w.isEnabled());

    ASSERT_TRUE(w.SelectTreeRecord(TTreeRowKind::Prescription, issued));
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    TReasonDlg::SetNextReason(QStringLiteral("грешна доза"));
    // With both a Yes and a reason, the operation runs once and gets the typed reason, and its
    // warning is shown after the question.
    w.Cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sentReason, QStringLiteral("грешна доза"));
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{kCancelQuestion, QStringLiteral("анулирана")}));
}

TEST_F(MainWindowDb, UpdateCheckWithoutNewsStillOffersTheUpdater)
{
    TMainWindow& w = Open();
    // The update check action is looked up by its menu text; if two actions had that text, the
    // last would be kept.
    QAction* check = nullptr;
    for (QAction* a : w.ServiceMenu()->actions())
        if (a->text() == QStringLiteral("Проверка за обновяване на Zorvik-P"))
            check = a;
    ASSERT_NE(check, nullptr);
    const QString question =
        QStringLiteral("Не е открита нова версия на продукта \"Zorvik-P\".\nЖелаете ли, да обновите продукта ?");
    check->trigger(); // answered No
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{question});
    // With no news and no Yes, the update notice stays hidden.
    EXPECT_TRUE(w.UpdateNotice()->isHidden());

    // Yes: the updater is missing from this folder, so the run stops without a message and the window goes on with
    // a new connection to the database.
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    check->trigger();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{question});
    // No shared connection instance is left after the attempt, yet the count below still reads the
    // prescription and the window remains visible.
    EXPECT_FALSE(TFBConnection::HasInstance());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES WHERE ID = :ID"), issued), 1);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowDb, ANewerVersionOnTheServerShowsTheNoticeThatOffersTheUpdate)
{
    // The server's version is the running one with its minor number raised by one, so it is always
    // newer.
    const TAppVersion running = ReadAppVersion();
    const QString newer = TAppVersion(running.fMajor, running.fMinor + 1).ToString();
    QTemporaryDir updates;
    // The simulator serves updates from this folder, and the .inf file under novaup names the new
    // version in its [update] section.
    ASSERT_TRUE(testsupport::WriteFileBytes(updates.path() + QStringLiteral("/novaup/Zorvik-P.inf"),
                                            "[update]\nnewversion=" + newer.toUtf8() + "\n"));
    testsupport::TSimulator sim({QStringLiteral("--update-dir"), updates.path()});
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    // The settings file points the update host at the simulator's port and trusts the simulator's
    // CA; UpdateFile writes the changes before the window reads them.
    TIniFile ini(app.File(QStringLiteral("pSettings.ini")));
    ini.WriteString(QStringLiteral("endpoints"), QStringLiteral("updateHost"),
                    QStringLiteral("127.0.0.1:%1").arg(sim.Port()));
    ini.WriteString(QStringLiteral("tls"), QStringLiteral("caFile"), sim.CaFile());
    ini.UpdateFile();
    SetAssumedOnline(true);

    // The notice is checked as soon as Open returns, so the window must ask the server while it
    // opens.
    TMainWindow& w = Open();
    const QString notice = QStringLiteral("Налична е новата версия %1 на продукта \"Zorvik-P\"").arg(newer);
    EXPECT_FALSE(w.UpdateNotice()->isHidden());
    EXPECT_EQ(w.UpdateNotice()->text(), notice);
    // Clicking the notice asks whether to update; with no answer set, the question gets No.
    QTest::mouseClick(w.UpdateNotice(), Qt::LeftButton); // answered No
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Желаете ли, да обновите продукта ?")});
}

TEST_F(MainWindowDb, EntriesOfFunctionsNotInstalledSaySo)
{
    TMainWindow& w = Open();
    // Separators are skipped, so the list holds only the entry texts in menu order.
    QStringList entries;
    for (QAction* action : w.ServiceMenu()->actions())
        if (!action->isSeparator())
            entries << action->text();
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Потребителски настройки"), QStringLiteral("Архивиране"),
                           QStringLiteral("Възстановяване"), QStringLiteral("Проверка за обновяване на Zorvik-P"),
                           QStringLiteral("Kelvaro поддръжка")}));
    // Entries 1 and 2 are the backup entries; each is looked up again by its text and triggered in
    // turn.
    for (int i : {1, 2}) {
        QAction* action = nullptr;
        for (QAction* a : w.ServiceMenu()->actions())
            if (a->text() == entries[i])
                action = a;
        ASSERT_NE(action, nullptr);
        action->trigger();
        // Without the backup library its two entries do nothing at all.
        EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{}) << entries[i].toStdString();
    }
    // The messages viewer is built in: it opens (unattended, as a cancelled picker) instead of a notice.
    w.findChild<QAction*>(QStringLiteral("actMessages"))->trigger();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{});
    // The support program is missing from this folder.
    w.findChild<QAction*>(QStringLiteral("actSupport"))->trigger();
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Не е намеренa програмата TeamViewer за да се осъществи поддръжка!")});
    // The user menu is read with every action, and it must hold exactly these four entries.
    QStringList user;
    for (QAction* action : w.UserMenu()->actions())
        user << action->text();
    EXPECT_EQ(user, (QStringList{QStringLiteral("Данни за практиката"), QStringLiteral("Смяна на парола"),
                                 QStringLiteral("Добави потребител"), QStringLiteral("Деактивирай потребител")}));
}

TEST(MainWindowReasonDlg, AnswersItsTextOnlyWhenConfirmed)
{
    // A dialog on its own, whose fixed geometry is checked right after show.
    TReasonDlg dialog;
    EXPECT_EQ(dialog.Title(), QStringLiteral("Анулиране на Е-рецептата."));
    EXPECT_EQ(dialog.LabelCaption(), QStringLiteral("Причина"));
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(410, 344));
    EXPECT_EQ(dialog.ReasonEdit()->geometry(), QRect(10, 30, 380, 230));
    EXPECT_EQ(dialog.ConfirmButton()->geometry(), QRect(205, 270, 90, 25));
    dialog.ReasonEdit()->setPlainText(QStringLiteral("причина"));
    // Cancel drops the typed text: Reason is empty even though the box holds "причина".
    dialog.CancelButton()->click();
    EXPECT_TRUE(dialog.Reason().isEmpty());
    // Confirm returns the box's text; the same dialog can then be shown again.
    dialog.ConfirmButton()->click();
    EXPECT_EQ(dialog.Reason(), QStringLiteral("причина"));
    // The box grows with the window.
    dialog.show();
    // Growing the dialog by 100 x 56, from 410 x 344 to 510 x 400, grows the edit by the same
    // amounts, from 380 x 230 to 480 x 286.
    dialog.resize(510, 400);
    EXPECT_EQ(dialog.ReasonEdit()->size(), QSize(480, 286));
}

TEST(MainWindowLayout, SplitterMovesThePatientSearchPanel)
{
    // No database fixture here: an app folder and a session with nobody logged in are enough to
    // build the window.
    ScopedAppDir app;
    testsupport::TTestSession session;
    TMainWindow w(session);
    w.show();
    w.Splitter()->setSizes({400, 600});
    // setSizes does not emit splitterMoved, so the signal is emitted by hand as a drag would, with
    // the handle at 400.
    Q_EMIT w.Splitter()->splitterMoved(400, 1);
    EXPECT_EQ(w.PatientSearchPanel()->width(), 403);
    // Nobody logged in: the menus stay closed.
    EXPECT_FALSE(w.UserMenu()->menuAction()->isEnabled());
    // The minimum width is at least 928, the narrowest size the issue test lays out.
    EXPECT_GE(w.minimumSize().width(), 928);
}

TEST_F(MainWindowDb, AHandedOverPatientGetsTheEditorAndIsSelectedOnceSaved)
{
    // The code lists and the medicine the editor needs for a complete prescription.
    const auto e = [](const char* key, const char* text) {
        // Wraps a key and its text as a cache entry with no further fields.
        return nomtest::TFixtureEntry{QString::fromUtf8(key), QString::fromUtf8(text), {}};
    };
    // Each code list the editor reads is written with only the codes the patient and the line
    // below use, such as area SOF and country BG.
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL004"), {e("1", "ЕГН"), e("2", "ЛНЧ")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL001"), {e("1", "мъж"), e("2", "жена")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL069"), {e("1", "Пациент"), e("4", "НЗОК")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL041"), {e("SOF", "София")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL005"), {e("BG", "България")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL010"), {e("1", "таблетка")}));
    nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL035"), {e("4", "таблетка")}));
    medicinetest::AddMedicines();
    InitializeRegionalSettings(); // the dates the editor writes and reads, as the program's start sets them
    TMainWindow& w = Open();
    ASSERT_TRUE(w.SelectPatient(kIdnA));

    // The patient handed over is new to the database: ID type 1, an ID no prescription uses, and
    // the first name the editor must show.
    TAddRecipeParams patient;
    patient.idnType = 1;
    patient.idn = QStringLiteral("7501010046");
    patient.name = QStringLiteral("Иван");
    patient.surname = QStringLiteral("Петров");
    patient.birthDate = QStringLiteral("01.01.1975");
    patient.gender = 1;
    patient.countryCode = QStringLiteral("BG");
    patient.area = QStringLiteral("SOF");
    patient.city = QStringLiteral("София");
    // The editor runs modally, so it is found as the active modal widget and its fields by object
    // name.
    const auto editor = [] { return qobject_cast<TRecipes*>(QApplication::activeModalWidget()); };
    const auto field = [](TRecipes* r, const char* name) {
        return r->findChild<TDataEdit*>(QString::fromLatin1(name));
    };

    // Closed without saving: nothing stored, the selection and the toolbar as they were.
    QString shownName;
    // DSAddRecipe blocks while the modal editor runs, so the test acts inside it from a zero timer
    // that fires once the editor's event loop is running.
    QTimer::singleShot(0, [&] {
        TRecipes* r = editor();
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(w.Actions().act_New->isEnabled()) << "the window's toolbar is detached while the editor runs";
        shownName = field(r, "fPatientFirstName")->text();
        r->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    });
    // Closing without saving makes DSAddRecipe return false.
    EXPECT_FALSE(w.DSAddRecipe(patient));
    EXPECT_EQ(shownName, QStringLiteral("Иван"));
    // With nothing saved, patient A stays selected and the toolbar is back.
    EXPECT_EQ(w.SelectedPatient(), kIdnA);
    EXPECT_TRUE(w.Actions().act_New->isEnabled());
    const QString countSql = QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES WHERE IDN = :ID");
    // Nothing was stored under the new patient's ID.
    EXPECT_EQ(ReadQueryValue(countSql, TParamList{{QStringLiteral("ID"), patient.idn}}).toInt(), 0);

    // Saved: the new patient is in the list and selected.
    QTimer::singleShot(0, [&] {
        TRecipes* r = editor();
        ASSERT_NE(r, nullptr);
        // A line is filled with code 101, one pack, a frequency and a single dose, then saved to
        // the prescription before the whole editor is saved.
        r->NewLine();
        field(r, "fMedicationCode")->setText(QStringLiteral("101"));
        field(r, "fPacksCount")->setText(QStringLiteral("1"));
        field(r, "fFrequencyOfUse")->setText(QStringLiteral("2"));
        field(r, "fSingleDose")->setText(QStringLiteral("1"));
        r->SaveLine();
        r->findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
        if (r->isVisible()) { // refused: the messages say why, and the test must not wait for a user
            TMessageBox::SetNextAnswer(QMessageBox::Yes);
            r->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
        }
    });
    // On failure the boxes shown while saving are printed to show why the editor refused.
    EXPECT_TRUE(w.DSAddRecipe(patient)) << TMessageBox::TakeShownTexts().join(u'\n').toStdString();
    EXPECT_EQ(ReadQueryValue(countSql, TParamList{{QStringLiteral("ID"), patient.idn}}).toInt(), 1);
    // Once saved, the new patient is in the list and selected in place of A, and the toolbar is
    // attached again.
    EXPECT_EQ(w.SelectedPatient(), patient.idn);
    EXPECT_TRUE(w.Actions().act_New->isEnabled());
}

} // namespace
