// The prescription editor window on a real database with small code lists: a new prescription written line by
// line and saved, a save failing halfway and its retry, an issued prescription shown read-only, the patient
// handed over by another program, and typed input that is wrong. Message boxes are answered in-process.
#include "AccountFixture.h"
#include "AppFolder.h"
#include "HandledErrors.h"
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
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/SharedActions.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using nomtest::MakeList;
using nomtest::WriteCache;

int Count(const QString& sql)
{
    return ReadQueryValue(sql).toInt();
}

class RecipesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeRegionalSettings();
        SetInteraction(TInteraction::ti_Unattended);
        nomtest::WriteSettings(app);
        apptest::CreateInstallation(app);
        NomenclatureRegistry().Clear();
        const auto e = [](const char* key, const char* text) {
            return nomtest::TFixtureEntry{QString::fromUtf8(key), QString::fromUtf8(text), {}};
        };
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
        doctor = accounttest::AddUser(QStringLiteral("doctor"), QStringLiteral("x"), 1, 0);
        session.LogIn(TUserInfo{.ID = doctor, .NextRecipeNumber = 0});
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override
    {
        session.LogOut();
        TFBConnection::InstanceFree();
    }

    template <class T> static T* F(TRecipes& w, const char* name)
    {
        T* field = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(field, nullptr) << name;
        return field;
    }
    static void Set(TRecipes& w, const char* name, const QString& text) { F<TDataEdit>(w, name)->setText(text); }
    static QString Text(TRecipes& w, const char* name) { return F<QLineEdit>(w, name)->text(); }

    // The patient fields of a complete prescription, the identifier left on its field as a user would.
    static void FillPatient(TRecipes& w)
    {
        Set(w, "fPatientIDN", QStringLiteral("7501010046"));
        Q_EMIT F<TDataEdit>(w, "fPatientIDN")->editingFinished();
        Set(w, "fPatientFirstName", QStringLiteral("Иван"));
        Set(w, "fPatientLastName", QStringLiteral("Петров"));
        Set(w, "fPatientCity", QStringLiteral("Пловдив"));
    }

    static void AddLine(TRecipes& w, const char* code, const char* packs, const char* frequency, const char* dose)
    {
        w.NewLine();
        Set(w, "fMedicationCode", QString::fromUtf8(code));
        Set(w, "fPacksCount", QString::fromUtf8(packs));
        Set(w, "fFrequencyOfUse", QString::fromUtf8(frequency));
        Set(w, "fSingleDose", QString::fromUtf8(dose));
        w.SaveLine();
    }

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
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_TRUE(tabs->isTabVisible(1));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Добавяне на лекарство"));
    EXPECT_TRUE(F<QPushButton>(*w, "btnSave")->isHidden());
    EXPECT_FALSE(F<QPushButton>(*w, "btnClose")->isEnabled());
    EXPECT_FALSE(F<QGroupBox>(*w, "gbMain")->isEnabled());
    EXPECT_TRUE(F<QLineEdit>(*w, "fSearch")->isHidden());
    EXPECT_EQ(Text(*w, "fPeriod"), QStringLiteral("1"));
    EXPECT_EQ(F<TDataCombo>(*w, "fPeriodUnit")->currentText(), QStringLiteral("ден"));

    Set(*w, "fMedicationCode", QStringLiteral("101"));
    EXPECT_EQ(Text(*w, "fDescription"), QStringLiteral("Аспирин 500 mg"));
    EXPECT_EQ(F<QLabel>(*w, "fDivisibility")->text(), QStringLiteral("ЛП се изписва на бройка."));
    EXPECT_EQ(Text(*w, "fPharmaceuticalFormName"), QStringLiteral("таблетка"));
    EXPECT_EQ(Text(*w, "fDosageForm"), QStringLiteral("4"));
    EXPECT_EQ(Text(*w, "fDosageFormName"), QStringLiteral("таблетка"));
    Set(*w, "fPacksCount", QStringLiteral("2"));
    Set(*w, "fFrequencyOfUse", QStringLiteral("3"));
    Set(*w, "fSingleDose", QStringLiteral("1"));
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
    EXPECT_DOUBLE_EQ(w->RecipeItems()[1].SingleDose, 1.5);

    // The search box filters the lines by any column on Enter.
    auto* search = F<QLineEdit>(*w, "fSearch");
    search->setText(QStringLiteral("Парацетамол"));
    Q_EMIT search->returnPressed();
    EXPECT_EQ(w->ItemsList()->Storage().NumberOfMatchesFound(), 1u);
    search->clear();
    Q_EMIT search->returnPressed();

    // The line added in this run goes without a word to the database.
    ASSERT_TRUE(w->SelectShownLine(2));
    EXPECT_TRUE(w->Actions().act_Edit->isEnabled());
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    w->DeleteLine();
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
    EXPECT_EQ(w->RecipeItems()[0].DosageForm, 4);

    ASSERT_TRUE(w->SaveRecipeAndClose());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 2);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NOMBER FROM WHITE_RECIPES")).toInt(), 1);
    EXPECT_EQ(session.User().NextRecipeNumber, 2);
    EXPECT_EQ(NextNumberStored(doctor), 2);
    EXPECT_EQ(w->PatientIdn(), QStringLiteral("7501010046"));
}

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
    const testsupport::THandledError handled = testsupport::RunHandlingErrors([&] { saved = w->SaveRecipeAndClose(); });
    EXPECT_FALSE(saved);
    ASSERT_EQ(handled.Reports.size(), 1);
    EXPECT_TRUE(handled.Reports[0].contains(u"E_LINE_REFUSED")) << handled.Reports[0].toStdString();
    EXPECT_TRUE(handled.Boxes.isEmpty()) << handled.Boxes.join(u'|').toStdString();
    EXPECT_TRUE(handled.LoopEnded);
    EXPECT_NE(w->result(), QDialog::Accepted);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 0);
    EXPECT_EQ(session.User().NextRecipeNumber, 1);
    EXPECT_EQ(NextNumberStored(doctor), 0);
    EXPECT_EQ(w->RecipteRecordID(), 0);

    db.ExecuteImmediate(QStringLiteral("DROP TRIGGER T_REFUSE"));
    db.CommitRetaining();
    ASSERT_TRUE(w->SaveRecipeAndClose());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 3);
    EXPECT_EQ(NextNumberStored(doctor), 2);
}

using RecipesWindowDeathTest = RecipesWindow;

TEST_F(RecipesWindowDeathTest, ALostDatabaseConnectionOnSaveEndsWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    FillPatient(*w);
    AddLine(*w, "101", "1", "1", "1");
    const testsupport::TRefusedWrites refused(QStringLiteral("WHITE_RECIPES"), QStringLiteral("INSERT"),
                                              testsupport::kLostConnectionMessage);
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
    ASSERT_TRUE(SaveRecipe(header, items));
    ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET STATUS = 1 WHERE ID = :ID"),
              TParamList{{QStringLiteral("ID"), header.ID}});

    std::unique_ptr<TRecipes> w(TRecipes::Create(session, -header.ID, false)); // the sign is ignored
    EXPECT_EQ(w->RecipteRecordID(), header.ID);
    EXPECT_EQ(Text(*w, "fNRN"), QStringLiteral("240101ABCDEF"));
    EXPECT_EQ(Text(*w, "fStatus"), QStringLiteral("Активна"));
    EXPECT_EQ(F<QLineEdit>(*w, "fStatus")->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(Text(*w, "fNumber"), QStringLiteral("7"));
    EXPECT_EQ(F<TDataCombo>(*w, "fPatientArea")->currentText(), QStringLiteral("София"));
    EXPECT_EQ(w->ItemsList()->ShownNodes().size(), 1u);
    EXPECT_FALSE(F<QTabWidget>(*w, "tabs")->isEnabled());
    EXPECT_FALSE(F<QPushButton>(*w, "btnSave")->isEnabled());
    EXPECT_FALSE(F<QLabel>(*w, "lblIssued")->isHidden());
    EXPECT_EQ(F<QLabel>(*w, "lblIssued")->text(),
              QStringLiteral("Рецептата вече е изпратена и не може да бъде редактирана."));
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
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_FALSE(w->isVisible());

    // Editable, the red line is gone.
    std::unique_ptr<TRecipes> editable(TRecipes::Create(session, header.ID, true));
    EXPECT_TRUE(F<QLabel>(*editable, "lblIssued")->isHidden());
    EXPECT_TRUE(F<QTabWidget>(*editable, "tabs")->isEnabled());
}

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
    std::unique_ptr<TRecipes> w(TRecipes::Create(session, 0, true));
    EXPECT_FALSE(w->SaveRecipeAndClose());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});
    EXPECT_TRUE(IsLabelMarkedMissing(F<QLabel>(*w, "lblPatientFirstName")));
    EXPECT_FALSE(IsLabelMarkedMissing(F<QLabel>(*w, "lblNumber")));

    FillPatient(*w);
    auto* financing = F<TDataCombo>(*w, "fFinancingSource");
    ASSERT_EQ(financing->itemText(0), QStringLiteral("( Не е избрано )"));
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

    SetNextPickedDate(QDate(2024, 3, 1));
    QTest::mouseClick(F<TDataEdit>(*w, "fDate"), Qt::LeftButton);
    EXPECT_EQ(Text(*w, "fDate"), QStringLiteral("01.03.2024"));
    SetNextPickedDate(std::nullopt); // cancelled: the date stays
    QTest::mouseClick(F<TDataEdit>(*w, "fDate"), Qt::LeftButton);
    EXPECT_EQ(Text(*w, "fDate"), QStringLiteral("01.03.2024"));

    auto* idn = F<TDataEdit>(*w, "fPatientIDN");
    QTest::keyClicks(idn, QStringLiteral("750 101 0046x"));
    EXPECT_EQ(idn->text(), QStringLiteral("7501010046"));
    EXPECT_EQ(idn->maxLength(), 10);
    F<TDataCombo>(*w, "fIDNType")->SetValue(3);
    EXPECT_EQ(idn->maxLength(), 11);
    EXPECT_EQ(idn->placeholderText(), QStringLiteral("(AAA-GG-SSSS)"));
    idn->clear();
    QTest::keyClicks(idn, QStringLiteral("abc-12-3456789"));
    EXPECT_EQ(idn->text(), QStringLiteral("ABC-12-3456"));
    F<TDataCombo>(*w, "fIDNType")->SetValue(4);
    EXPECT_GT(idn->maxLength(), 1000);

    auto* number = F<TDataEdit>(*w, "fNumber");
    number->setFocus();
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
    QTest::keyClicks(F<TDataEdit>(*w, "fMedicationCode"), QStringLiteral("1a0b1"));
    EXPECT_EQ(Text(*w, "fMedicationCode"), QStringLiteral("101"));
    QTest::keyClicks(F<TDataEdit>(*w, "fSingleDose"), QStringLiteral("abc"));
    EXPECT_EQ(Text(*w, "fSingleDose"), QString());
    Set(*w, "fPacksCount", QStringLiteral("1"));
    Set(*w, "fFrequencyOfUse", QStringLiteral("1"));
    Set(*w, "fSingleDose", QStringLiteral("abc"));
    TMessageBox::TakeShownTexts();
    w->SaveLine();
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Единичната доза „x“ трябва да е число (напр. 1 или 0,5).")});
    EXPECT_EQ(w->ModeState(), ms_Insert);
    Set(*w, "fMedicationCode", QStringLiteral("abc")); // no product: description cleared, panel incomplete
    Set(*w, "fSingleDose", QStringLiteral("1"));
    w->SaveLine();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});
    EXPECT_TRUE(w->RecipeItems().empty());
    w->CancelLine();

    // An identifier with spaces pasted in whole: the check says so but does not hold the user.
    Set(*w, "fPatientIDN", QStringLiteral("750 101 0046"));
    Q_EMIT F<TDataEdit>(*w, "fPatientIDN")->editingFinished();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Въведено е грешно ЕГН.")});
    Set(*w, "fPatientIDN", QStringLiteral("7501010046"));

    const struct
    {
        const char* field;
        QString text;
        QString message;
    } cases[] = {
        {"fPatientCountryCode", QStringLiteral("BGR"), QStringLiteral("Въведен е грешен код.")},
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
    Set(*w, "fPatientCountryCode", QStringLiteral("BGR"));
    Q_EMIT F<TDataEdit>(*w, "fPatientCountryCode")->editingFinished();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Въведен е грешен код.")});
    EXPECT_EQ(Text(*w, "fPatientCountryCode"), QStringLiteral("BGR")); // the field keeps its text
    EXPECT_EQ(Text(*w, "fPatientCountry"), QString());
    Set(*w, "fPatientCountryCode", QStringLiteral("BG"));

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
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT CHAR_LENGTH(NOTE) FROM WHITE_RECIPES")).toInt(), 4000);
}

TEST_F(RecipesWindow, RunAnswersWhetherTheUserSavedAndWhichIdentifier)
{
    // The modal window is worked from inside its own event loop, as a user would.
    QTimer::singleShot(0, [] {
        auto* w = qobject_cast<TRecipes*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        FillPatient(*w);
        AddLine(*w, "101", "1", "1", "1");
        QTest::mouseClick(F<QPushButton>(*w, "btnSave"), Qt::LeftButton);
    });
    QString usedIdn;
    EXPECT_TRUE(TRecipes::Run(session, 0, usedIdn, true));
    EXPECT_EQ(usedIdn, QStringLiteral("7501010046"));
    const int id = ReadQueryValue(QStringLiteral("SELECT MAX(ID) FROM WHITE_RECIPES")).toInt();

    QTimer::singleShot(0, [] {
        auto* w = qobject_cast<TRecipes*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        Set(*w, "fPatientFirstName", QStringLiteral("Променен"));
        QTest::mouseClick(F<QPushButton>(*w, "btnClose"), Qt::LeftButton);
    });
    usedIdn.clear();
    EXPECT_FALSE(TRecipes::Run(session, id, usedIdn, true));
    EXPECT_EQ(usedIdn, QString());
    EXPECT_EQ(LoadRecipe(id)->Header.Patient.Name, QStringLiteral("Иван"));
}

TEST(DatePicker, StartsAtTheGivenDateAndAnswersTheChosenDayOrNothing)
{
    SetInteraction(TInteraction::ti_Interactive);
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
    EXPECT_TRUE(PickDate(nullptr, date));
    EXPECT_EQ(shown, QDate(2024, 2, 28));
    EXPECT_EQ(date, QDate(2024, 2, 29));

    answer(5, QDialogButtonBox::Cancel, &shown);
    EXPECT_FALSE(PickDate(nullptr, date));
    EXPECT_EQ(date, QDate(2024, 2, 29));

    QDate none;
    answer(0, QDialogButtonBox::Ok, &shown);
    EXPECT_TRUE(PickDate(nullptr, none));
    EXPECT_EQ(shown, QDate::currentDate());
    EXPECT_EQ(none, QDate::currentDate());
    SetInteraction(TInteraction::ti_Unattended);
}

} // namespace
