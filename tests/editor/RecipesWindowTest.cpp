// The prescription editor window on a real database with small code lists: a new prescription written line by
// line and saved, a save failing halfway and its retry, an issued prescription shown read-only, the patient
// handed over by another program, and typed input that is wrong. Message boxes are answered in-process.
#include "AccountFixture.h"
#include "AppFolder.h"
#include "HandledErrors.h"
#include "KeyboardWalk.h"
#include "MedicineFixture.h"
#include "NomenclatureFixtures.h"
#include "TestSession.h"
#include "common/FormatSettings.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "editor/Recipes.h"
#include "ui/DataFields.h"
#include "ui/DatePicker.h"
#include "ui/Interaction.h"
#include "ui/MedicineList.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/PracticeForm.h"
#include "ui/SettingsForm.h"
#include "ui/SharedActions.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using nomtest::MakeList;
using nomtest::WriteCache;

// Reads the first value of a query as an int; used for COUNT(*).
int Count(const QString& sql)
{
    return ReadQueryValue(sql).toInt();
}

// Each test gets a new installation, small cached code lists and the medicines fixture. A doctor
// is logged in whose next number is 0 in the account and in the session. Message boxes are
// answered in-process because interaction is unattended.
class RecipesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeRegionalSettings();
        SetInteraction(TInteraction::ti_Unattended);
        nomtest::WriteSettings(app);
        apptest::CreateInstallation(app);
        // The registry is emptied first, so the lists read by the window are exactly the ones
        // written here.
        NomenclatureRegistry().Clear();
        const auto e = [](const char* key, const char* text) {
            return nomtest::TFixtureEntry{QString::fromUtf8(key), QString::fromUtf8(text), {}};
        };
        // CL004 holds the five identifier kinds whose keys the IdnFieldRules and CheckIdn tests
        // use; kind 1 is shown as ЕГН.
        WriteCache(*MakeList(QStringLiteral("CL004"),
                             {e("1", "ЕГН"), e("2", "ЛНЧ"), e("3", "SSN"), e("4", "Паспорт"), e("5", "Друг")}));
        WriteCache(*MakeList(QStringLiteral("CL001"), {e("1", "мъж"), e("2", "жена")}));
        // No entry 0: the list gets "( Не е избрано )" at the top.
        WriteCache(*MakeList(QStringLiteral("CL069"), {e("1", "Пациент"), e("4", "НЗОК"), e("5", "Друг")}));
        WriteCache(*MakeList(QStringLiteral("CL041"), {e("PDV", "Пловдив"), e("SOF", "София")}));
        WriteCache(*MakeList(QStringLiteral("CL005"), {e("BG", "България"), e("GR", "Гърция")}));
        WriteCache(*MakeList(QStringLiteral("CL002"), {e("1", "Активна"), e("2", "Частично изпълнена")}));
        WriteCache(*MakeList(QStringLiteral("CL010"), {e("1", "таблетка")}));
        WriteCache(*MakeList(QStringLiteral("CL035"), {e("4", "таблетка"), e("5", "капсула")}));
        medicinetest::AddMedicines();
        // The last argument is the stored next number: 0, which the failing-save test reads back
        // unchanged.
        doctor = accounttest::AddUser(QStringLiteral("doctor"), QStringLiteral("x"), 1, 0);
        TUserInfo user;
        user.ID = doctor;
        user.NextRecipeNumber = 0;
        session.LogIn(user);
        // Texts shown during set-up are thrown away, so each test sees only its own messages.
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override
    {
        session.LogOut();
        TFBConnection::InstanceFree();
    }

    // Finds a child by object name; a name that is not found is recorded as a failure that carries
    // the name.
    template <class T> static T* F(TRecipes& w, const char* name)
    {
        T* field = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(field, nullptr) << name;
        return field;
    }
    // setText goes round the typing filters that QTest::keyClicks meets, so a test can put text in
    // that a user could only paste.
    static void Set(TRecipes& w, const char* name, const QString& text) { F<TDataEdit>(w, name)->setText(text); }
    static QString Text(TRecipes& w, const char* name) { return F<QLineEdit>(w, name)->text(); }

    // The patient fields of a complete prescription, the identifier left on its field as a user would.
    static void FillPatient(TRecipes& w)
    {
        // editingFinished is emitted by hand because setText does not emit it; it is what runs the
        // identifier check, which fills in birth date and sex.
        Set(w, "fPatientIDN", QStringLiteral("7501010046"));
        Q_EMIT F<TDataEdit>(w, "fPatientIDN")->editingFinished();
        Set(w, "fPatientFirstName", QStringLiteral("Иван"));
        Set(w, "fPatientLastName", QStringLiteral("Петров"));
        Set(w, "fPatientCity", QStringLiteral("Пловдив"));
    }

    // NewLine opens the panel in insert mode and SaveLine stores the line in memory only. With
    // complete values the window returns to view mode, ready for the next call.
    static void AddLine(TRecipes& w, const char* code, const char* packs, const char* frequency, const char* dose)
    {
        w.NewLine();
        Set(w, "fMedicationCode", QString::fromUtf8(code));
        Set(w, "fPacksCount", QString::fromUtf8(packs));
        Set(w, "fFrequencyOfUse", QString::fromUtf8(frequency));
        Set(w, "fSingleDose", QString::fromUtf8(dose));
        w.SaveLine();
    }

    // Reads the account's stored next number, which is compared with the copy the session holds.
    static int NextNumberStored(int id)
    {
        return ReadQueryValue(QStringLiteral("SELECT NEXTNOMER FROM ACCOUNT WHERE ID = :ID"),
                              TParamList{{QStringLiteral("ID"), id}})
            .toInt();
    }

    testsupport::ScopedAppDir app;
    testsupport::TTestSession session;
    int doctor = 0;
};

TEST_F(RecipesWindow, NewPrescriptionIsPresetWrittenLineByLineAndSavedOnce)
{
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("e-Рецепти"));
    EXPECT_EQ(Text(*w, "fNumber"), QStringLiteral("1")); // the user's next number 0 shows as 1
    EXPECT_EQ(Text(*w, "fAllocationsCount"), QStringLiteral("1"));
    EXPECT_EQ(Text(*w, "fDate"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(F<TDataCombo>(*w, "fIDNType")->currentText(), QStringLiteral("ЕГН"));
    // The preset is 4 because the CL069 fixture has a key 4.
    EXPECT_EQ(F<TDataCombo>(*w, "fFinancingSource")->Value(), 4);
    EXPECT_EQ(Text(*w, "fPatientCountryCode"), QStringLiteral("BG"));
    EXPECT_EQ(Text(*w, "fPatientCountry"), QStringLiteral("България"));

    FillPatient(*w);
    // A valid ЕГН gives birth date and sex.
    EXPECT_EQ(Text(*w, "fPatientBirthday"), QStringLiteral("01.01.1975"));
    EXPECT_EQ(F<TDataCombo>(*w, "fPatientGender")->currentText(), QStringLiteral("мъж"));

    w->NewLine();
    EXPECT_EQ(w->ModeState(), ms_Insert);
    auto* tabs = F<QTabWidget>(*w, "tabs");
    // Tab 0 is the list and tab 1 the line panel; insert mode shows only the panel.
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_TRUE(tabs->isTabVisible(1));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Добавяне на лекарство"));
    EXPECT_TRUE(F<QPushButton>(*w, "btnSave")->isHidden());
    EXPECT_FALSE(F<QPushButton>(*w, "btnClose")->isEnabled());
    EXPECT_FALSE(F<QGroupBox>(*w, "gbMain")->isEnabled());
    EXPECT_TRUE(F<QLineEdit>(*w, "fSearch")->isHidden());
    // A new line starts with a period of 1 day.
    EXPECT_EQ(Text(*w, "fPeriod"), QStringLiteral("1"));
    EXPECT_EQ(F<TDataCombo>(*w, "fPeriodUnit")->currentText(), QStringLiteral("ден"));

    // Setting a code looks the product up in the medicines fixture and fills in its name,
    // divisibility and both forms.
    Set(*w, "fMedicationCode", QStringLiteral("101"));
    EXPECT_EQ(Text(*w, "fDescription"), QStringLiteral("Аспирин 500 mg"));
    EXPECT_EQ(F<QLabel>(*w, "fDivisibility")->text(), QStringLiteral("ЛП се изписва на бройка."));
    EXPECT_EQ(Text(*w, "fPharmaceuticalFormName"), QStringLiteral("таблетка"));
    EXPECT_EQ(Text(*w, "fDosageForm"), QStringLiteral("4"));
    EXPECT_EQ(Text(*w, "fDosageFormName"), QStringLiteral("таблетка"));
    Set(*w, "fPacksCount", QStringLiteral("2"));
    Set(*w, "fFrequencyOfUse", QStringLiteral("3"));
    Set(*w, "fSingleDose", QStringLiteral("1"));
    // With packs, frequency and dose all valid, the description gets the suffix, as
    // DescriptionSuffix computes it.
    EXPECT_EQ(Text(*w, "fDescription"), QStringLiteral("Аспирин 500 mg; D. 2; S. 3 x 1"));
    QTest::keyClicks(F<TDataEdit>(*w, "fBoundsDuration"), QStringLiteral("0"));
    EXPECT_EQ(Text(*w, "fBoundsDuration"), QString()); // "0" is cleared at once
    w->SaveLine();
    EXPECT_EQ(w->ModeState(), ms_View);
    EXPECT_FALSE(F<QPushButton>(*w, "btnSave")->isHidden());

    AddLine(*w, "102", "1", "2", "1,5");
    EXPECT_EQ(F<QLabel>(*w, "fDivisibility")->text(), QStringLiteral("ЛП се изписва на опаковка."));
    AddLine(*w, "103", "1", "1", "1");
    ASSERT_EQ(w->RecipeItems().size(), 3u);
    // "1,5" is stored as 1.5.
    EXPECT_DOUBLE_EQ(w->RecipeItems()[1].SingleDose, 1.5);

    // The search box filters the lines by any column on Enter.
    auto* search = F<QLineEdit>(*w, "fSearch");
    search->setText(QStringLiteral("Парацетамол"));
    Q_EMIT search->returnPressed();
    // Only the paracetamol line matches; the search is then cleared so the selection below counts
    // all shown lines.
    EXPECT_EQ(w->ItemsList()->Storage().NumberOfMatchesFound(), 1u);
    search->clear();
    Q_EMIT search->returnPressed();

    // The line added in this run goes without a word to the database.
    ASSERT_TRUE(w->SelectShownLine(2));
    EXPECT_TRUE(w->Actions().act_Edit->isEnabled());
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    w->DeleteLine();
    // The deleted line stays in RecipeItems, marked deleted, but it is no longer shown; nothing is
    // written until the prescription itself is saved.
    EXPECT_TRUE(w->RecipeItems()[2].Deleted());
    EXPECT_EQ(w->ItemsList()->ShownNodes().size(), 2u);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 0); // nothing before "Запиши"

    // Edit keeps the line's own values (no rebuild while loading).
    ASSERT_TRUE(w->SelectShownLine(0));
    w->EditLine();
    EXPECT_EQ(F<QTabWidget>(*w, "tabs")->tabText(1), QStringLiteral("Редакция на лекарство"));
    Set(*w, "fNotes", QStringLiteral("след храна"));
    w->SaveLine();
    EXPECT_EQ(w->RecipeItems()[0].Notes, QStringLiteral("след храна"));
    // The dosage form that came with the product is kept through editing the line.
    EXPECT_EQ(w->RecipeItems()[0].DosageForm, 4);

    // Three lines are in memory and one of them is deleted and was never stored, so two rows are
    // written. Number 1 is used, and the next number becomes 2 in the session and in ACCOUNT
    // alike.
    ASSERT_TRUE(w->SaveRecipeAndClose());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 2);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NOMBER FROM WHITE_RECIPES")).toInt(), 1);
    EXPECT_EQ(session.User().NextRecipeNumber, 2);
    EXPECT_EQ(NextNumberStored(doctor), 2);
    // PatientIdn reports the identifier that was saved, for the caller of the window.
    EXPECT_EQ(w->PatientIdn(), QStringLiteral("7501010046"));
}

// A 1366 × 768 laptop with a 32 px panel and a window title of about 30 px leaves some 700 px: the editor must fit
// there whether the list of medicines or the line panel is shown.
TEST_F(RecipesWindow, FitsALaptopScreenWithAPanel)
{
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    w->show();
    for (bool linePanel : {false, true}) {
        if (linePanel)
            w->NewLine();
        QCoreApplication::processEvents();
        // The larger of the layout's minimum size hint and any set minimum size: the window cannot
        // shrink below it.
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        EXPECT_LE(least.height(), 700) << "line panel " << linePanel;
        EXPECT_LE(least.width(), 1366) << "line panel " << linePanel;
        // The size the window is created with must also fit, not only its minimum.
        EXPECT_LE(w->height(), 700) << "line panel " << linePanel;
    }
}

// The trigger refuses code 102, the second of three lines, so the header and the first line have
// been inserted when the save fails.
TEST_F(RecipesWindow, AFailingSaveLeavesNothingKeepsTheWindowOpenAndTheRetrySavesOnce)
{
    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    db.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_LINE_REFUSED 'Редът е отказан'"));
    db.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_REFUSE FOR WHITE_RECIPES_ITEMS BEFORE INSERT AS\n"
                                       "BEGIN IF (NEW.MEDICATION_CODE = 102) THEN EXCEPTION E_LINE_REFUSED; END"));
    db.CommitRetaining();

    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    FillPatient(*w);
    AddLine(*w, "101", "1", "1", "1");
    AddLine(*w, "102", "1", "1", "1");
    AddLine(*w, "101", "2", "2", "2");
    TMessageBox::TakeShownTexts();

    // The database's refusal goes to the error handling: reported, not a plain message box.
    bool saved = true;
    // RunHandlingErrors records what the program's error handling reported and which message boxes
    // it showed while the call ran.
    const testsupport::THandledError handled = testsupport::RunHandlingErrors([&] { saved = w->SaveRecipeAndClose(); });
    EXPECT_FALSE(saved);
    ASSERT_EQ(handled.Reports.size(), 1);
    EXPECT_TRUE(handled.Reports[0].contains(u"E_LINE_REFUSED")) << handled.Reports[0].toStdString();
    EXPECT_TRUE(handled.Boxes.isEmpty()) << handled.Boxes.join(u'|').toStdString();
    EXPECT_TRUE(handled.LoopEnded);
    EXPECT_NE(w->result(), QDialog::Accepted);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 0);
    // The session holds 1, the number shown to the user, while ACCOUNT still holds 0: the failed
    // save stored no number.
    EXPECT_EQ(session.User().NextRecipeNumber, 1);
    EXPECT_EQ(NextNumberStored(doctor), 0);
    // No record ID is kept from the insert that was undone, so the retry inserts again instead of
    // updating a row that is gone.
    EXPECT_EQ(w->RecipteRecordID(), 0);

    db.ExecuteImmediate(QStringLiteral("DROP TRIGGER T_REFUSE"));
    db.CommitRetaining();
    // The retry stores all three lines once and stores the next number 2.
    ASSERT_TRUE(w->SaveRecipeAndClose());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 3);
    EXPECT_EQ(NextNumberStored(doctor), 2);
}

using RecipesWindowDeathTest = RecipesWindow;

TEST_F(RecipesWindowDeathTest, ALostDatabaseConnectionOnSaveEndsWithCode3)
{
    // The threadsafe style runs the death test in a child process that starts the test binary
    // again from the beginning.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    FillPatient(*w);
    AddLine(*w, "101", "1", "1", "1");
    // While this object lives, inserts into WHITE_RECIPES fail with the lost-connection message.
    const testsupport::TRefusedWrites refused(QStringLiteral("WHITE_RECIPES"), QStringLiteral("INSERT"),
                                              testsupport::kLostConnectionMessage);
    // The process must end with code 3, and its error output must match the pattern.
    EXPECT_EXIT(w->SaveRecipeAndClose(), ::testing::ExitedWithCode(3), "Firebird.*: 3/");
}

TEST_F(RecipesWindow, AnIssuedPrescriptionIsShownReadOnlyAndCloses)
{
    TRecipeHeader header;
    header.NRN = QStringLiteral("240101ABCDEF");
    header.Number = 7;
    header.IssueDate = QStringLiteral("05.11.2023");
    header.Patient.IdnType = 1;
    header.Patient.Idn = QStringLiteral("7501010046");
    header.Patient.Name = QStringLiteral("Иван");
    header.Patient.AreaCode = QStringLiteral("SOF");
    std::vector<TRecipeItem> items(1);
    items[0].MedicationCode = 101;
    items[0].Description = QStringLiteral("Аспирин");
    // The prescription is saved as a draft first, and then set to status 1 directly in the table,
    // which makes it an issued one.
    ASSERT_TRUE(SaveRecipe(header, items));
    ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET STATUS = 1 WHERE ID = :ID"),
              TParamList{{QStringLiteral("ID"), header.ID}});

    // The window is opened read-only, with the ID negated.
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, -header.ID, false)); // the sign is ignored
    EXPECT_EQ(w->RecipteRecordID(), header.ID);
    EXPECT_EQ(Text(*w, "fNRN"), QStringLiteral("240101ABCDEF"));
    EXPECT_EQ(Text(*w, "fStatus"), QStringLiteral("Активна"));
    // Status 1 is shown in blue, which matches StatusColor's Blue for 1.
    EXPECT_EQ(F<QLineEdit>(*w, "fStatus")->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(Text(*w, "fNumber"), QStringLiteral("7"));
    EXPECT_EQ(F<TDataCombo>(*w, "fPatientArea")->currentText(), QStringLiteral("София"));
    EXPECT_EQ(w->ItemsList()->ShownNodes().size(), 1u);
    EXPECT_FALSE(F<QTabWidget>(*w, "tabs")->isEnabled());
    EXPECT_FALSE(F<QPushButton>(*w, "btnSave")->isEnabled());
    EXPECT_FALSE(F<QLabel>(*w, "lblIssued")->isHidden());
    EXPECT_EQ(F<QLabel>(*w, "lblIssued")->text(),
              QStringLiteral("Рецептата вече е изпратена и не може да бъде редактирана."));
    // Saving a read-only prescription is refused and returns false.
    EXPECT_FALSE(w->SaveRecipeAndClose());
    // The toolbar is outside the tabs; it offers nothing that would change the lines.
    ASSERT_TRUE(w->SelectShownLine(0));
    EXPECT_FALSE(w->Actions().act_New->isEnabled());
    EXPECT_FALSE(w->Actions().act_Edit->isEnabled());
    EXPECT_FALSE(w->Actions().act_Delete->isEnabled());
    EXPECT_TRUE(w->Actions().act_PrintPreview->isEnabled());

    auto* close = F<QPushButton>(*w, "btnClose");
    EXPECT_TRUE(close->isEnabled());
    w->show();
    // The close button of the read-only window rejects the dialog and hides it.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_FALSE(w->isVisible());

    // Editable, the red line is gone.
    std::unique_ptr<TRecipes> editable(TRecipes::Create(session, header.ID, true));
    EXPECT_TRUE(F<QLabel>(*editable, "lblIssued")->isHidden());
    EXPECT_TRUE(F<QTabWidget>(*editable, "tabs")->isEnabled());
}

// The first window finds nobody with this ЛНЧ, so it fills everything from the request and turns
// the ISO birth date into dd.MM.yyyy. The save then makes the patient known. The second request
// has a different name and country, and the stored values are shown instead.
TEST_F(RecipesWindow, HandedOverPatientIsTakenFromTheDatabaseWhenKnownElseFromTheRequest)
{
    TAddRecipeParams params;
    params.idnType = 2;
    params.idn = QStringLiteral("1002003008");
    params.name = QStringLiteral("Мария");
    params.middleName = QStringLiteral("Д'Арк");
    params.surname = QStringLiteral("Иванова");
    params.birthDate = QStringLiteral("1980-03-02");
    params.gender = 2;
    params.countryCode = QStringLiteral("GR");
    params.area = QStringLiteral("PDV");
    params.city = QStringLiteral("Пловдив");
    params.address = QStringLiteral("ул. \"Гладстон\" 1");

    {
        std::unique_ptr<TRecipes> w(TRecipes::CreateDS(session, params, true));
        EXPECT_EQ(Text(*w, "fNumber"), QStringLiteral("1"));
        EXPECT_EQ(F<TDataCombo>(*w, "fIDNType")->currentText(), QStringLiteral("ЛНЧ"));
        EXPECT_EQ(Text(*w, "fPatientIDN"), QStringLiteral("1002003008"));
        EXPECT_EQ(Text(*w, "fPatientFirstName"), QStringLiteral("Мария"));
        EXPECT_EQ(Text(*w, "fPatientMiddleName"), QStringLiteral("Д'Арк"));
        EXPECT_EQ(Text(*w, "fPatientLastName"), QStringLiteral("Иванова"));
        EXPECT_EQ(Text(*w, "fPatientBirthday"), QStringLiteral("02.03.1980"));
        EXPECT_EQ(F<TDataCombo>(*w, "fPatientGender")->currentText(), QStringLiteral("жена"));
        EXPECT_EQ(Text(*w, "fPatientCountry"), QStringLiteral("Гърция"));
        EXPECT_EQ(F<TDataCombo>(*w, "fPatientArea")->currentText(), QStringLiteral("Пловдив"));
        EXPECT_EQ(Text(*w, "fPatientAddress"), QStringLiteral("ул. \"Гладстон\" 1"));
        AddLine(*w, "101", "1", "1", "1");
        ASSERT_TRUE(w->SaveRecipeAndClose());
    }

    // Known now: the stored data wins over what the request says.
    params.name = QStringLiteral("Друго");
    params.countryCode = QStringLiteral("BG");
    std::unique_ptr<TRecipes> w(TRecipes::CreateDS(session, params, true));
    EXPECT_EQ(Text(*w, "fPatientFirstName"), QStringLiteral("Мария"));
    EXPECT_EQ(Text(*w, "fPatientCountryCode"), QStringLiteral("GR"));
    EXPECT_EQ(Text(*w, "fPatientMiddleName"), QStringLiteral("Д'Арк"));
    EXPECT_EQ(F<TDataCombo>(*w, "fIDNType")->currentText(), QStringLiteral("ЛНЧ"));
}

TEST_F(RecipesWindow, RequiredFieldsTurnTheirLabelsRedAndNotSelectedCountsAsAChoice)
{
    // An empty new prescription is refused with the required-fields message. The patient's
    // first-name label is marked, but the number's is not, because the number comes filled in.
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    EXPECT_FALSE(w->SaveRecipeAndClose());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});
    EXPECT_TRUE(IsLabelMarkedMissing(F<QLabel>(*w, "lblPatientFirstName")));
    EXPECT_FALSE(IsLabelMarkedMissing(F<QLabel>(*w, "lblNumber")));

    FillPatient(*w);
    auto* financing = F<TDataCombo>(*w, "fFinancingSource");
    // The CL069 fixture has no key 0, so entry 0 is the placeholder the window puts at the top.
    ASSERT_EQ(financing->itemText(0), QStringLiteral("( Не е избрано )"));
    // The placeholder at index 0 is accepted as a choice, and its key 0 is what gets stored.
    financing->setCurrentIndex(0);
    ASSERT_TRUE(w->SaveRecipeAndClose());
    EXPECT_FALSE(IsLabelMarkedMissing(F<QLabel>(*w, "lblPatientFirstName")));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT FINANCING_SOURCE FROM WHITE_RECIPES")).toInt(), 0);
}

TEST_F(RecipesWindow, FieldsHelpTheUserTypeDatesKindsAndEnter)
{
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    w->show();
    QApplication::setActiveWindow(w.get());

    // SetNextPickedDate sets the answer the date picker opened by the click will give;
    // std::nullopt stands for Cancel.
    SetNextPickedDate(QDate(2024, 3, 1));
    QTest::mouseClick(F<TDataEdit>(*w, "fDate"), Qt::LeftButton);
    EXPECT_EQ(Text(*w, "fDate"), QStringLiteral("01.03.2024"));
    SetNextPickedDate(std::nullopt); // cancelled: the date stays
    QTest::mouseClick(F<TDataEdit>(*w, "fDate"), Qt::LeftButton);
    EXPECT_EQ(Text(*w, "fDate"), QStringLiteral("01.03.2024"));

    auto* idn = F<TDataEdit>(*w, "fPatientIDN");
    // Typed keys go through FilterIdnText for ЕГН: the spaces and the "x" are dropped, and the 10
    // digits fit the field's MaxLength.
    QTest::keyClicks(idn, QStringLiteral("750 101 0046x"));
    EXPECT_EQ(idn->text(), QStringLiteral("7501010046"));
    EXPECT_EQ(idn->maxLength(), 10);
    F<TDataCombo>(*w, "fIDNType")->SetValue(3);
    EXPECT_EQ(idn->maxLength(), 11);
    EXPECT_EQ(idn->placeholderText(), QStringLiteral("(AAA-GG-SSSS)"));
    idn->clear();
    // Kind 3 upper-cases the letters and stops at its 11 characters, so the last three digits are
    // not taken.
    QTest::keyClicks(idn, QStringLiteral("abc-12-3456789"));
    EXPECT_EQ(idn->text(), QStringLiteral("ABC-12-3456"));
    F<TDataCombo>(*w, "fIDNType")->SetValue(4);
    EXPECT_EQ(idn->maxLength(), 80); // no length of its own: the column's

    auto* number = F<TDataEdit>(*w, "fNumber");
    number->setFocus();
    // Enter in a field moves the focus on instead of pressing a default button, so the dialog
    // keeps its result 0.
    QTest::keyClick(number, Qt::Key_Return);
    EXPECT_FALSE(number->hasFocus());
    EXPECT_EQ(w->result(), 0); // Enter pressed no button
}

TEST_F(RecipesWindow, WrongInputGetsAMessageAndNothingIsHalfSaved)
{
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    FillPatient(*w);

    // The line panel: typing is filtered; what still gets in is named instead of stored as 0.
    w->NewLine();
    // The letters are dropped as they are typed.
    QTest::keyClicks(F<TDataEdit>(*w, "fMedicationCode"), QStringLiteral("1a0b1"));
    EXPECT_EQ(Text(*w, "fMedicationCode"), QStringLiteral("101"));
    // Typed letters do not get into the dose at all; setText below puts "abc" in anyway, so that
    // SaveLine meets a dose that is not a number.
    QTest::keyClicks(F<TDataEdit>(*w, "fSingleDose"), QStringLiteral("abc"));
    EXPECT_EQ(Text(*w, "fSingleDose"), QString());
    Set(*w, "fPacksCount", QStringLiteral("1"));
    Set(*w, "fFrequencyOfUse", QStringLiteral("1"));
    Set(*w, "fSingleDose", QStringLiteral("abc"));
    TMessageBox::TakeShownTexts();
    w->SaveLine();
    // The line is refused with a message and the panel stays in insert mode, rather than a dose of
    // 0 being stored.
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Единичната доза „x“ трябва да е число (напр. 1 или 0,5).")});
    EXPECT_EQ(w->ModeState(), ms_Insert);
    Set(*w, "fMedicationCode", QStringLiteral("abc")); // no product: description cleared, panel incomplete
    Set(*w, "fSingleDose", QStringLiteral("1"));
    w->SaveLine();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});
    EXPECT_TRUE(w->RecipeItems().empty());
    // The panel is closed, so the steps that follow run in view mode.
    w->CancelLine();

    // An identifier with spaces pasted in whole: the check says so but does not hold the user.
    Set(*w, "fPatientIDN", QStringLiteral("750 101 0046"));
    Q_EMIT F<TDataEdit>(*w, "fPatientIDN")->editingFinished();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Въведено е грешно ЕГН.")});
    Set(*w, "fPatientIDN", QStringLiteral("7501010046"));

    // Each wrong value blocks the save with its own message, and the field is then given back its
    // earlier text, so that only one thing is wrong at a time.
    const struct
    {
        const char* field;
        QString text;
        QString message;
    } cases[] = {
        {"fPatientCountryCode", QStringLiteral("B"), QStringLiteral("Въведен е грешен код.")},
        {"fDate", QStringLiteral("31.02.2024"),
         QStringLiteral("Въведена е невалидна дата в полето „Дата на издаване“: 31.02.2024.")},
        {"fPatientBirthday", QStringLiteral("31.02.2024"),
         QStringLiteral("Въведена е невалидна дата в полето „Дата на раждане“: 31.02.2024.")},
    };
    for (const auto& c : cases) {
        const QString before = Text(*w, c.field);
        Set(*w, c.field, c.text);
        EXPECT_FALSE(w->SaveRecipeAndClose()) << c.field;
        EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{c.message}) << c.field;
        Set(*w, c.field, before);
    }
    // The column holds two characters: a third one cannot even be typed, one alone is named.
    Set(*w, "fPatientCountryCode", QStringLiteral("BGR"));
    EXPECT_EQ(Text(*w, "fPatientCountryCode"), QStringLiteral("BG"));
    Set(*w, "fPatientCountryCode", QStringLiteral("B"));
    Q_EMIT F<TDataEdit>(*w, "fPatientCountryCode")->editingFinished();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Въведен е грешен код.")});
    EXPECT_EQ(Text(*w, "fPatientCountryCode"), QStringLiteral("B")); // the field keeps its text
    EXPECT_EQ(Text(*w, "fPatientCountry"), QString());
    Set(*w, "fPatientCountryCode", QStringLiteral("BG"));

    // The memo has no typing limit; the length check at save time catches the text, and nothing is
    // written.
    F<TDataMemo>(*w, "fSupplements")->setPlainText(QString(10000, u'ж'));
    EXPECT_FALSE(w->SaveRecipeAndClose());
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Полето „Предписани нелекарствени добавки“ е по-дълго от 4000 знака.")});
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 0);
    F<TDataMemo>(*w, "fSupplements")->clear();

    // A one-line field takes no more than its column holds.
    Set(*w, "fComment", QString(10000, u'ж'));
    EXPECT_EQ(Text(*w, "fComment").size(), 4000);
    ASSERT_TRUE(w->SaveRecipeAndClose());
    // The cut text is stored whole: 4000 characters, which is the column's limit.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT CHAR_LENGTH(NOTE) FROM WHITE_RECIPES")).toInt(), 4000);
}

TEST_F(RecipesWindow, RunAnswersWhetherTheUserSavedAndWhichIdentifier)
{
    // The modal window is worked from inside its own event loop, as a user would.
    QTimer::singleShot(0, [] {
        auto* w = qobject_cast<TRecipes*>(QApplication::activeModalWidget());
        // An ASSERT here returns from the lambda only; a missing window is a failure, and Run then
        // waits for a user.
        ASSERT_NE(w, nullptr);
        FillPatient(*w);
        AddLine(*w, "101", "1", "1", "1");
        QTest::mouseClick(F<QPushButton>(*w, "btnSave"), Qt::LeftButton);
    });
    QString usedIdn;
    // Run returns true after a save and gives back the identifier that was used.
    EXPECT_TRUE(TRecipes::Run(session, 0, usedIdn, true));
    EXPECT_EQ(usedIdn, QStringLiteral("7501010046"));
    const int id = ReadQueryValue(QStringLiteral("SELECT MAX(ID) FROM WHITE_RECIPES")).toInt();

    QTimer::singleShot(0, [] {
        auto* w = qobject_cast<TRecipes*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        Set(*w, "fPatientFirstName", QStringLiteral("Променен"));
        TMessageBox::SetNextAnswer(QMessageBox::Yes); // discard the change
        QTest::mouseClick(F<QPushButton>(*w, "btnClose"), Qt::LeftButton);
    });
    usedIdn.clear();
    // Discarding a change is not a save: Run returns false, the identifier stays empty, and the
    // stored name is unchanged.
    EXPECT_FALSE(TRecipes::Run(session, id, usedIdn, true));
    EXPECT_EQ(usedIdn, QString());
    EXPECT_EQ(LoadRecipe(id)->Header.Patient.Name, QStringLiteral("Иван"));
}

TEST_F(RecipesWindow, ClosingAsksBeforeUnsavedChangesAreLost)
{
    TRecipeHeader header;
    header.NRN = QStringLiteral("240101ABCDEF");
    header.IssueDate = QStringLiteral("05.11.2023");
    header.Patient.IdnType = 1;
    header.Patient.Idn = QStringLiteral("7501010046");
    std::vector<TRecipeItem> items(1);
    items[0].MedicationCode = 101;
    ASSERT_TRUE(SaveRecipe(header, items));

    // Each case names what the user did before closing and whether closing must ask. A line added
    // and deleted again leaves nothing to store, so nothing is asked. The read-only window never
    // asks.
    const struct
    {
        const char* name;
        int id; // 0: a new prescription
        bool editable;
        std::function<void(TRecipes&)> change; // what the user did before closing
        bool asks;
    } cases[] = {
        {"new, untouched", 0, true, [](TRecipes&) {}, false},
        {"new, a name typed", 0, true, [](TRecipes& w) { Set(w, "fPatientFirstName", QStringLiteral("Иван")); }, true},
        {"new, a line added", 0, true, [](TRecipes& w) { AddLine(w, "101", "1", "1", "1"); }, true},
        {"new, a line added and deleted again", 0, true,
         [](TRecipes& w) {
             AddLine(w, "101", "1", "1", "1");
             w.SelectShownLine(0);
             TMessageBox::SetNextAnswer(QMessageBox::Yes);
             w.DeleteLine();
         },
         false},
        {"new, a line being written", 0, true,
         [](TRecipes& w) {
             w.NewLine();
             Set(w, "fMedicationCode", QStringLiteral("101"));
         },
         true},
        {"stored, a stored line deleted", header.ID, true,
         [](TRecipes& w) {
             w.SelectShownLine(0);
             TMessageBox::SetNextAnswer(QMessageBox::Yes);
             w.DeleteLine();
         },
         true},
        {"stored, the financing source changed", header.ID, true,
         [](TRecipes& w) { F<TDataCombo>(w, "fFinancingSource")->SetValue(5); }, true},
        {"issued, read-only", header.ID, false, [](TRecipes&) {}, false},
    };
    for (const auto& c : cases) {
        // Every asking case is answered both ways: No keeps the window open, Yes closes it.
        for (const bool discard : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (discard ? ", discarded" : ", kept"));
            std::unique_ptr<TRecipes> w(TRecipes::Create(session, c.id, c.editable));
            w->show();
            c.change(*w);
            TMessageBox::TakeShownTexts();
            // HasUnsavedChanges must agree with whether the close asks.
            EXPECT_EQ(w->HasUnsavedChanges(), c.asks);
            if (c.asks)
                TMessageBox::SetNextAnswer(discard ? QMessageBox::Yes : QMessageBox::No);
            // Esc is what a user presses; a line panel takes Esc for itself, so there the window's close button.
            if (w->ModeState() != ms_View)
                w->close();
            else
                QTest::keyClick(w.get(), Qt::Key_Escape);
            EXPECT_EQ(TMessageBox::TakeShownTexts(), c.asks ? QStringList{kDiscardChangesQuestion} : QStringList{});
            // The window stays visible only when it asked and the answer kept the changes.
            EXPECT_EQ(w->isVisible(), c.asks && !discard);
            // Hidden before the next round, so that only one window is open at a time.
            w->hide();
        }
    }
    // Even the discarded deletion of the stored line was not written.
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 1); // nothing was written
}

// In an interactive run a message box would wait for a user who is not there: one that shows up is a failure and
// is closed, so the test ends instead of hanging.
class TModalWatchdog
{
public:
    TModalWatchdog()
    {
        // Every 100 ms, a message box that is the active modal widget is reported and rejected, so
        // that its loop returns.
        QObject::connect(&fTimer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "unexpected message: " << box->text().toStdString();
                box->reject();
            }
        });
        fTimer.start(100);
    }

private:
    QTimer fTimer;
};

// Works the next modal window from inside its own loop; a window that never comes is a failure, not a hang, and
// the answer never outlives the test (a single-shot timer of Qt's would).
class TModalAnswer
{
public:
    explicit TModalAnswer(std::function<void(QWidget*)> answer) : fAnswer(std::move(answer))
    {
        fTimer.setSingleShot(true);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // The timer fires once; if no modal window is up by then, Came stays false and the
            // test fails instead of waiting.
            fCame = modal != nullptr;
            if (!modal)
                return;
            // The offscreen platform activates a new window a moment after it shows.
            QApplication::setActiveWindow(modal);
            EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
            fAnswer(modal);
        });
        // Zero delay: it fires at the next pass of an event loop, which is the modal window's own
        // loop once the key press opens it.
        fTimer.start(0);
    }
    bool Came() const { return fCame; }

private:
    std::function<void(QWidget*)> fAnswer;
    QTimer fTimer;
    bool fCame = false;
};

// The window that opened a modal one is active again once it closes, as a window manager makes it.
void Reactivate(QWidget& window)
{
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Keys go to whatever has the focus, as a user's would; if nothing has it, that is a failure.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

// Typed character by character, Cyrillic too (QTest::keyClicks passes Latin-1 only).
void TypeInto(QWidget* widget, const QString& text)
{
    // The key code is the upper-case character's code and the event's text is the character
    // itself, so a Cyrillic letter arrives as text the widget can take.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

void Type(const QString& text)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    TypeInto(focus, text);
}

QString FocusName()
{
    const QWidget* focus = QApplication::focusWidget();
    // "(none)" can be compared like any name when nothing has the focus.
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

void ShowActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    // The test waits until the window is really active, because focus and key events only work on
    // the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A first prescription makes the patient known. In interactive mode a real message box would show,
// so the watchdog fails the test if one appears.
TEST_F(RecipesWindow, APrescriptionIsWrittenWithTheKeyboardOnly)
{
    {
        // A patient the database knows: the identifier brings the rest.
        std::unique_ptr<TRecipes> first(TRecipes::Create(session, 0, true));
        FillPatient(*first);
        AddLine(*first, "103", "1", "1", "1");
        ASSERT_TRUE(first->SaveRecipeAndClose());
    }
    SetInteraction(TInteraction::ti_Interactive);
    const TModalWatchdog watchdog;
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    ShowActive(*w);
    // The window puts the focus on the identifier first.
    EXPECT_EQ(FocusName(), QStringLiteral("fPatientIDN"));

    Type(QStringLiteral("7501010046"));
    // Enter: the patient is complete, so a new line starts with the medicine search; Enter finds, Enter takes.
    bool searchFocused = false;
    {
        // The answer runs inside the picker's modal loop. Typing goes to the search and Enter
        // searches, which moves the focus to the tree; Enter there takes the product and closes
        // the picker.
        const TModalAnswer pick([&](QWidget* modal) {
            auto* list = qobject_cast<TMedicineList*>(modal);
            ASSERT_NE(list, nullptr);
            searchFocused = QApplication::focusWidget() == list->SearchEdit();
            TypeInto(list->SearchEdit(), QStringLiteral("Парацет"));
            QTest::keyClick(list->SearchEdit(), Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), list->Tree());
            QTest::keyClick(list->Tree(), Qt::Key_Return);
            EXPECT_FALSE(list->isVisible());
        });
        // Press returns only after the picker's loop has ended.
        Press(Qt::Key_Return);
        EXPECT_TRUE(pick.Came());
    }
    Reactivate(*w);
    EXPECT_TRUE(searchFocused);
    EXPECT_EQ(Text(*w, "fPatientFirstName"), QStringLiteral("Иван"));
    EXPECT_EQ(w->ModeState(), ms_Insert);
    EXPECT_EQ(Text(*w, "fMedicationCode"), QStringLiteral("102"));
    EXPECT_EQ(FocusName(), QStringLiteral("fPacksCount")); // the dosage form came with the product

    Type(QStringLiteral("2"));
    // Enter moves from packs to frequency, and then from frequency to the dose.
    Press(Qt::Key_Return);
    Type(QStringLiteral("3"));
    Press(Qt::Key_Return);
    EXPECT_EQ(FocusName(), QStringLiteral("fSingleDose"));
    Type(QStringLiteral("1"));
    // Enter on the dose writes the line and starts the next one; its search is left with Esc.
    {
        // Esc leaves the next line's picker without choosing anything; the window stays in insert
        // mode with an empty line and the focus on its code.
        const TModalAnswer leave([](QWidget* modal) {
            EXPECT_NE(qobject_cast<TMedicineList*>(modal), nullptr);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        Press(Qt::Key_Return);
        EXPECT_TRUE(leave.Came());
    }
    Reactivate(*w);
    ASSERT_EQ(w->RecipeItems().size(), 1u);
    const TRecipeItem& line = w->RecipeItems()[0];
    EXPECT_EQ(line.MedicationCode, 102);
    EXPECT_EQ(line.PacksCount, 2);
    EXPECT_EQ(line.FrequencyOfUse, 3);
    EXPECT_DOUBLE_EQ(line.SingleDose, 1);
    EXPECT_EQ(w->ModeState(), ms_Insert);
    EXPECT_EQ(FocusName(), QStringLiteral("fMedicationCode"));

    // Ctrl+S: the empty new line is dropped and the prescription saved.
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 2);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS WHERE MEDICATION_CODE = 102 "
                                   "AND PACKAGE_COUNT = 2 AND FREQUENCY_OF_USE = 3")),
              1);
    // Back to unattended, as SetUp sets it for the other tests.
    SetInteraction(TInteraction::ti_Unattended);
}

TEST_F(RecipesWindow, KeysThatUsedToGetStuck)
{
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    ShowActive(*w);
    auto* area = F<TDataCombo>(*w, "fPatientArea");

    // "Област" takes the letters of its entries and lets the keys that move on through.
    const struct
    {
        int key;
        const char* focusAfter;
    } areaKeys[] = {
        {Qt::Key_Return, "fPatientCity"}, {Qt::Key_Tab, "fPatientCity"}, {Qt::Key_Backtab, "fPatientCountryCode"}};
    for (const auto& k : areaKeys) {
        area->setFocus();
        Press(k.key, k.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(FocusName(), QString::fromLatin1(k.focusAfter)) << k.key;
    }
    area->setFocus();
    Type(QStringLiteral("x"));
    // "x" begins no entry, so nothing is selected; "С" selects the first entry that starts with
    // it.
    EXPECT_EQ(area->currentIndex(), -1);
    Type(QStringLiteral("С"));
    EXPECT_EQ(area->currentText(), QStringLiteral("София"));

    // Tab leaves the supplements; Enter there starts a new line of text.
    auto* supplements = F<TDataMemo>(*w, "fSupplements");
    supplements->setFocus();
    Type(QStringLiteral("витамин"));
    Press(Qt::Key_Return);
    Press(Qt::Key_Tab);
    // Enter put a line break into the text, and Tab left the memo instead of inserting a tab.
    EXPECT_EQ(supplements->toPlainText(), QStringLiteral("витамин\n"));
    // Tab from the supplements goes to the identifier kind, which is also the last stop in the tab
    // walk below.
    EXPECT_EQ(FocusName(), QStringLiteral("fIDNType"));

    // F12 is the double click of the date fields (and of every field with a picker).
    for (const char* date : {"fDate", "fPatientBirthday"}) {
        F<QWidget>(*w, date)->setFocus();
        SetNextPickedDate(QDate(2024, 3, 1));
        // F12 opens the date picker, which gives the date set just before.
        Press(Qt::Key_F12);
        EXPECT_EQ(Text(*w, date), QStringLiteral("01.03.2024")) << date;
    }

    // Enter on a focused button presses it: "Затвори" asks about what was typed above, and closes.
    w->findChild<QPushButton*>(QStringLiteral("btnClose"))->setFocus();
    TMessageBox::TakeShownTexts();
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    // Enter presses the focused close button, which asks about the patient data typed above and
    // closes after Yes.
    Press(Qt::Key_Return);
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kDiscardChangesQuestion});
    EXPECT_FALSE(w->isVisible());
}

TEST_F(RecipesWindow, TabVisitsEveryWindowInVisualOrderAndEveryStopHasAName)
{
    const QStringList editorView = testsupport::Utf8List({"fPatientIDN",
                                                          "fPatientBirthday",
                                                          "fPatientGender",
                                                          "fPatientFirstName",
                                                          "fPatientMiddleName",
                                                          "fPatientLastName",
                                                          "fPatientCountryCode",
                                                          "fPatientArea",
                                                          "fPatientCity",
                                                          "fPatientAddress",
                                                          "fSearch",
                                                          "fItemsList",
                                                          "btnSave",
                                                          "btnClose",
                                                          "fNumber",
                                                          "fDate",
                                                          "fFinancingSource",
                                                          "fAllocationsCount",
                                                          "fComment",
                                                          "fSupplements",
                                                          "fIDNType"});
    const QStringList editorLine = testsupport::Utf8List(
        {"fMedicationCode", "fDescription", "fDosageForm", "fPacksCount", "fFrequencyOfUse", "fSingleDose", "fPeriod",
         "fPeriodUnit", "fBoundsDuration", "fNotes", "fGenericReplacement"});
    // Each window is opened, shown active, and walked once round with Tab from where it puts the
    // focus. The stops must match the list in order, and each stop must have a name.
    const struct
    {
        const char* name;
        std::function<QDialog*()> open;
        QStringList stops; // from where the window puts the focus, once round
    } windows[] = {
        {"editor", [this] { return TRecipes::Create(session, 0, true); }, editorView},
        {"editor, a line being written",
         [this] {
             TRecipes* w = TRecipes::Create(session, 0, true);
             w->NewLine();
             return w;
         },
         editorLine},
        {"medicine picker", [this] { return new TMedicineList(session.User().ID, true, QString()); },
         testsupport::Utf8List(
             {"edSearch", "btnSearch", "btnExpand", "btnExport", "tvTree", "chkPreferredOnly", "btnClose"})},
        {"practice form", [this] { return new TPractice(session, true); },
         testsupport::Utf8List({"edPractice", "edPracticeName", "edPracticeUIC", "edManager", "edBank", "edIBAN",
                                "edBIC", "edUIN", "edDoctorName", "edRhif", "edRhifRegion", "edPhone", "edSpeciality",
                                "edNhifCode", "mmNote", "btnSave", "btnCancel"})},
        {"settings, keyboard tab", [] { return new TSettings(); },
         testsupport::Utf8List({"qt_tabwidget_tabbar", "cbSwitchLayout", "cbBulgarianLayout", "btnSave", "btnClose"})},
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window.name);
        std::unique_ptr<QDialog> w(window.open());
        ShowActive(*w);
        const QStringList stops = testsupport::WalkTabOrder();
        EXPECT_EQ(stops, window.stops) << stops.join(u' ').toStdString();
        testsupport::ExpectNamedStopsAndMnemonics(*w, stops);
        w->hide();
    }
}

TEST_F(RecipesWindow, MistakesAreCaughtWhileWriting)
{
    // The list shows "S" and "X" as the line panel names them: S. how many times, x how much; half a tablet stays
    // in the description.
    {
        std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
        FillPatient(*w);
        AddLine(*w, "101", "2", "3", "0,5");
        ASSERT_EQ(w->ItemsList()->ShownNodes().size(), 1u);
        const TNodeTree* row = w->ItemsList()->ShownNodes()[0];
        const TNodeTreeModel& model = w->ItemsList()->Model();
        const QModelIndex index = model.IndexOf(row);
        // Column 3 is headed "S" and holds the frequency; column 4 is headed "X" and holds the
        // dose in the comma form.
        EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("S"));
        EXPECT_EQ(model.data(index.siblingAtColumn(3)).toString(), QStringLiteral("3"));
        EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("X"));
        EXPECT_EQ(model.data(index.siblingAtColumn(4)).toString(), QStringLiteral("0,5"));
        // The half tablet is kept in the description as "0,5".
        EXPECT_EQ(w->RecipeItems()[0].Description, QStringLiteral("Аспирин 500 mg; D. 2; S. 3 x 0,5"));
    }

    // A financing-source list without the preset's key: the patient pays a white prescription.
    NomenclatureRegistry().Clear();
    const auto e = [](const char* key, const char* text) {
        return nomtest::TFixtureEntry{QString::fromUtf8(key), QString::fromUtf8(text), {}};
    };
    // The new CL069 has no key 4, so the preset falls back to key 1, the patient.
    WriteCache(*MakeList(QStringLiteral("CL069"), {e("1", "Пациент"), e("2", "НЗОК"), e("3", "Друг източник")}));
    {
        std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
        EXPECT_EQ(F<TDataCombo>(*w, "fFinancingSource")->currentText(), QStringLiteral("Пациент"));
        // With medicines in the table, the notice stays hidden.
        EXPECT_TRUE(F<QWidget>(*w, "pnlMedicinesNotice")->isHidden()); // the medicines are there
    }

    // A medicine table never refreshed is said in the editor, with the refresh at hand (off-line here).
    ExecQuery(QStringLiteral("DELETE FROM PREFERRED_MEDICATIONS"));
    // The medicines are emptied, the preferred ones first.
    ExecQuery(QStringLiteral("DELETE FROM MEDICINE"));
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    auto* notice = F<QWidget>(*w, "pnlMedicinesNotice");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(F<QLabel>(*w, "lblMedicinesNotice")->text(), kMedicinesNotRefreshed);
    TMessageBox::TakeShownTexts();
    // Off-line, the refresh says so in a message and the notice stays.
    F<QPushButton>(*w, "btnRefreshMedicines")->click();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("В момента нямате Internet.")});
    EXPECT_FALSE(notice->isHidden());
    // A read-only window does not show the notice.
    std::unique_ptr<TRecipes> readOnly(TRecipes::Create(session, 0, false));
    EXPECT_TRUE(F<QWidget>(*readOnly, "pnlMedicinesNotice")->isHidden());
}

TEST(DatePicker, StartsAtTheGivenDateAndAnswersTheChosenDayOrNothing)
{
    SetInteraction(TInteraction::ti_Interactive);
    // The dialog is answered from a zero-delay timer inside PickDate's modal loop. The helper
    // records the date the calendar started on, moves the selection by the given number of days
    // and clicks the given button.
    const auto answer = [](int addDays, QDialogButtonBox::StandardButton button, QDate* shown) {
        QTimer::singleShot(0, [=] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* calendar = dialog->findChild<QCalendarWidget*>(QStringLiteral("Calendar"));
            ASSERT_NE(calendar, nullptr);
            *shown = calendar->selectedDate();
            calendar->setSelectedDate(calendar->selectedDate().addDays(addDays));
            dialog->findChild<QDialogButtonBox*>()->button(button)->click();
        });
    };
    QDate shown;
    QDate date(2024, 2, 28);
    answer(1, QDialogButtonBox::Ok, &shown);
    // OK returns true and writes the chosen day back: 28 February 2024 plus one day is the leap
    // day 29 February.
    EXPECT_TRUE(PickDate(nullptr, date));
    EXPECT_EQ(shown, QDate(2024, 2, 28));
    EXPECT_EQ(date, QDate(2024, 2, 29));

    answer(5, QDialogButtonBox::Cancel, &shown);
    // Cancel returns false and leaves the date as it was, even though the calendar's selection had
    // moved.
    EXPECT_FALSE(PickDate(nullptr, date));
    EXPECT_EQ(date, QDate(2024, 2, 29));

    QDate none;
    answer(0, QDialogButtonBox::Ok, &shown);
    // A null date makes the calendar start on today, and OK gives back today.
    EXPECT_TRUE(PickDate(nullptr, none));
    EXPECT_EQ(shown, QDate::currentDate());
    EXPECT_EQ(none, QDate::currentDate());
    SetInteraction(TInteraction::ti_Unattended);
}

} // namespace
