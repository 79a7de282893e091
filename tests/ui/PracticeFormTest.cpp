// The practice form over a real database made by the installation check: its fields and limits, the checks on
// leaving a field, the speciality look-up, saving (required fields, the statements, the session) and the
// new-user mode. Message boxes are answered in advance; a modal form is driven from a timer.
#include "ui/PracticeForm.h"

#include "AccountFixture.h"
#include "HandledErrors.h"
#include "InstallationFixture.h"
#include "NomenclatureFixtures.h"
#include "accounts/AccountStore.h"
#include "accounts/PasswordHash.h"
#include "accounts/PracticeStore.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/DataFields.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

class PracticeFormDb : public apptest::TInstallationTest
{
protected:
    void SetUp() override
    {
        TInstallationTest::SetUp();
        nomtest::WriteCache(*nomtest::MakeList(QStringLiteral("CL006"),
                                               {{QStringLiteral("1001"),
                                                 QStringLiteral("Кардиология"),
                                                 {{QStringLiteral("nhif_code"), QStringLiteral("05")},
                                                  {QStringLiteral("nhif_name"), QStringLiteral("Кардиология (НЗОК)")}}},
                                                {QStringLiteral("1051"),
                                                 QStringLiteral("Обща медицина"),
                                                 {{QStringLiteral("nhif_code"), QStringLiteral("00")}}}}));
        ASSERT_NO_FATAL_FAILURE(LogInDoctor());
    }

    static void Fill(TPractice& form)
    {
        form.PracticeEdit()->setText(QStringLiteral("2201211001"));
        form.PracticeNameEdit()->setText(QStringLiteral("АИПСМП \"Д-р О'Нийл\""));
        form.PracticeUicEdit()->setText(QStringLiteral("123456789"));
        form.IbanEdit()->setText(QStringLiteral("BG80BNBG96611020345678"));
        form.UinEdit()->setText(QStringLiteral("1000000123"));
        form.DoctorNameEdit()->setText(QStringLiteral("д-р Иван Петров"));
        form.RhifEdit()->setText(QStringLiteral("22"));
        form.RhifRegionEdit()->setText(QStringLiteral("01"));
        form.PhoneEdit()->setText(QStringLiteral("0888 123 456"));
        form.SpecialityEdit()->setText(QStringLiteral("1001"));
        form.NhifCodeEdit()->setText(QStringLiteral("05"));
    }
    // The doctor added to the practice: the account, then the registration data of its form.
    static bool CreateMaria(TUserInfo& account)
    {
        SaveLogin(account, QStringLiteral("maria"), HashPassword(QStringLiteral("m")));
        return account.ID > 0;
    }
    static void FillAddedDoctor(TPractice& form)
    {
        form.UinEdit()->setText(QStringLiteral("2000000456"));
        form.DoctorNameEdit()->setText(QStringLiteral("д-р Мария Георгиева"));
        form.RhifEdit()->setText(QStringLiteral("16"));
        form.RhifRegionEdit()->setText(QStringLiteral("02"));
        form.PhoneEdit()->setText(QStringLiteral("032 111 222"));
        form.SpecialityEdit()->setText(QStringLiteral("1051"));
    }
};

TEST_F(PracticeFormDb, FieldsCarryTheirLimitsAndTheCancelButtonNeedsAPractice)
{
    struct TLimit
    {
        TDataEdit* edit;
        int maxLength;
        bool centred;
        bool required;
    };
    TPractice form(session, false);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Лекарска практика"));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The form's own limits; the fields without one take their column's length from the database.
    const std::vector<TLimit> limits = {
        {form.PracticeEdit(), 10, true, true},     {form.PracticeNameEdit(), 300, false, false},
        {form.PracticeUicEdit(), 10, true, true},  {form.ManagerEdit(), 250, false, false},
        {form.BankEdit(), 250, false, false},      {form.IbanEdit(), 22, false, false},
        {form.BicEdit(), 11, true, false},         {form.UinEdit(), 10, true, true},
        {form.DoctorNameEdit(), 250, false, true}, {form.RhifEdit(), 2, true, true},
        {form.RhifRegionEdit(), 2, true, true},    {form.PhoneEdit(), 100, false, true},
        {form.SpecialityEdit(), 4, true, true},    {form.NhifCodeEdit(), 2, true, false},
    };
    for (const TLimit& l : limits) {
        SCOPED_TRACE(l.edit->objectName().toStdString());
        EXPECT_EQ(l.edit->maxLength(), l.maxLength);
        EXPECT_EQ(bool(l.edit->alignment() & Qt::AlignHCenter), l.centred);
        EXPECT_EQ(l.edit->FieldInfo().Required, l.required);
        // The linked label exists on the panel, so a missing field can be shown.
        EXPECT_NE(form.FieldPanel()->findChild<QLabel*>(l.edit->FieldInfo().Linked), nullptr);
    }
    EXPECT_FALSE(form.CancelButton()->isEnabled());
    TPractice existing(session, true);
    EXPECT_TRUE(existing.CancelButton()->isEnabled());
    // The speciality's name of the record's code, and the fund's code taken into the record at once.
    EXPECT_EQ(form.SpecialityNameEdit()->text(), QStringLiteral("Обща медицина"));
    EXPECT_EQ(session.User().nhifCode, QStringLiteral("00"));
    EXPECT_EQ(form.NhifCodeEdit()->text(), QStringLiteral("00"));
}

TEST_F(PracticeFormDb, SaveNeedsTheRequiredFieldsThenStoresPracticeAndAccount)
{
    TPractice form(session, false);
    form.show();
    Fill(form);
    form.PhoneEdit()->clear();
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});
    const QLabel* phone = form.FieldPanel()->findChild<QLabel*>(QStringLiteral("lblPhone"));
    EXPECT_TRUE(IsLabelMarkedMissing(phone));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(PracticeExists(session.User().PracticeID));

    form.PhoneEdit()->setText(QStringLiteral("0888 123 456"));
    EXPECT_TRUE(form.Save());
    EXPECT_FALSE(IsLabelMarkedMissing(phone));
    EXPECT_EQ(form.result(), QDialog::Accepted);

    const TUserInfo& user = session.User();
    EXPECT_EQ(user.Practice, QStringLiteral("2201211001"));
    EXPECT_EQ(user.Name, QStringLiteral("д-р Иван Петров"));
    EXPECT_EQ(user.Sender, QStringLiteral("1"));
    EXPECT_TRUE(PracticeExists(user.PracticeID));

    // What the next login reads back: the apostrophe and quotation marks unchanged, the account tied to the practice.
    TUserInfo again;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), again));
    EXPECT_EQ(again.PracticeID, user.PracticeID);
    EXPECT_EQ(again.PracticeName, QStringLiteral("АИПСМП \"Д-р О'Нийл\""));
    EXPECT_EQ(again.PracticeBankAccount, QStringLiteral("BG80BNBG96611020345678"));
    EXPECT_EQ(again.UIN, QStringLiteral("1000000123"));
    EXPECT_EQ(again.Phone, QStringLiteral("0888 123 456"));
    EXPECT_EQ(again.Speciality, QStringLiteral("1001"));
    EXPECT_EQ(again.nhifCode, QStringLiteral("05"));
    EXPECT_EQ(again.rhif, QStringLiteral("22"));
    EXPECT_EQ(again.rhifRegion, QStringLiteral("01"));

    // A second save updates the same practice row.
    TPractice edit(session, true);
    edit.ManagerEdit()->setText(QStringLiteral("Управител"));
    EXPECT_TRUE(edit.Save());
    EXPECT_EQ(session.User().PracticeID, user.PracticeID);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM PRACTICES")).toInt(), 1);
}

TEST_F(PracticeFormDb, TextsLongerThanTheirColumnsNeverReachTheDatabase)
{
    TPractice form(session, false);
    form.show();
    Fill(form);
    // A pasted name of 251 characters: the field keeps what the column holds.
    form.DoctorNameEdit()->setText(QString(251, u'д'));
    EXPECT_EQ(form.DoctorNameEdit()->text().size(), 250);
    auto* note = form.findChild<TDataMemo*>(QStringLiteral("mmNote"));
    ASSERT_NE(note, nullptr);
    note->setPlainText(QString(4001, u'б'));
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{QStringLiteral("Полето „Бележка“ е по-дълго от 4000 знака.")});
    EXPECT_FALSE(PracticeExists(session.User().PracticeID));

    note->setPlainText(QString(4000, u'б'));
    const testsupport::THandledError handled = testsupport::RunHandlingErrors([&] { EXPECT_TRUE(form.Save()); });
    EXPECT_TRUE(handled.Reports.isEmpty()) << handled.Reports.join(u'|').toStdString();
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT CHAR_LENGTH(FULL_NAME) FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), session.User().ID}})
                  .toInt(),
              250);
}

TEST_F(PracticeFormDb, ADatabaseErrorOnSaveIsReportedAndTheFormKeepsWhatWasTyped)
{
    const TUserInfo before = session.User();
    TPractice form(session, false);
    Fill(form);
    const testsupport::TRefusedWrites refused(QStringLiteral("PRACTICES"), QStringLiteral("INSERT OR UPDATE"),
                                              QStringLiteral("Практиката е отказана"));
    bool saved = true;
    const testsupport::THandledError handled = testsupport::RunHandlingErrors([&] { saved = form.Save(); });
    EXPECT_FALSE(saved);
    ASSERT_EQ(handled.Reports.size(), 1);
    EXPECT_TRUE(handled.Reports[0].contains(u"Практиката е отказана")) << handled.Reports[0].toStdString();
    EXPECT_TRUE(handled.Boxes.isEmpty()) << handled.Boxes.join(u'|').toStdString();
    EXPECT_TRUE(handled.LoopEnded);
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.PracticeEdit()->text(), QStringLiteral("2201211001"));
    EXPECT_EQ(session.User().PracticeID, before.PracticeID);
    EXPECT_EQ(session.User().Name, before.Name);
}

using PracticeFormDbDeathTest = PracticeFormDb;

TEST_F(PracticeFormDbDeathTest, ALostDatabaseConnectionOnSaveEndsWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TPractice form(session, false);
    Fill(form);
    const testsupport::TRefusedWrites refused(QStringLiteral("PRACTICES"), QStringLiteral("INSERT OR UPDATE"),
                                              testsupport::kLostConnectionMessage);
    EXPECT_EXIT(form.Save(), ::testing::ExitedWithCode(3), "Firebird.*: 3/");
}

TEST_F(PracticeFormDb, LeavingAFieldWithAnInvalidNumberSaysSoAndKeepsTheFocus)
{
    TPractice form(session, true);
    form.show();
    QApplication::setActiveWindow(&form);
    form.PracticeEdit()->setFocus();
    form.PracticeEdit()->setText(QStringLiteral("22012X1001"));
    form.PhoneEdit()->setFocus();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kInvalidPracticeNumber});
    EXPECT_TRUE(form.PracticeEdit()->hasFocus());

    form.PracticeEdit()->setText(QStringLiteral("2201211001"));
    form.PhoneEdit()->setFocus();
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
    EXPECT_TRUE(form.PhoneEdit()->hasFocus());

    // The UIN is checked when the UIN or either fund field is left, and the focus goes to the UIN.
    form.UinEdit()->setText(QStringLiteral("12AB"));
    form.RhifEdit()->setFocus();
    form.PhoneEdit()->setFocus();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kInvalidUin});
    EXPECT_TRUE(form.UinEdit()->hasFocus());
    form.UinEdit()->clear();
    form.PhoneEdit()->setFocus();
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
}

TEST_F(PracticeFormDb, SpecialityCodeLooksUpTheFundsCodeAndName)
{
    TPractice form(session, true);
    form.SpecialityEdit()->clear();
    EXPECT_TRUE(form.NhifCodeEdit()->text().isEmpty()); // an empty code clears the fund's code
    form.SpecialityEdit()->setText(QStringLiteral("1001"));
    form.SpecialityLeft();
    EXPECT_EQ(form.NhifCodeEdit()->text(), QStringLiteral("05"));
    EXPECT_EQ(form.SpecialityNameEdit()->text(), QStringLiteral("Кардиология / Кардиология (НЗОК)"));

    // A fund's code already there is kept; a code of another length is not looked up.
    form.NhifCodeEdit()->setText(QStringLiteral("77"));
    form.SpecialityLeft();
    EXPECT_EQ(form.NhifCodeEdit()->text(), QStringLiteral("77"));
    form.SpecialityEdit()->setText(QStringLiteral("100"));
    form.NhifCodeEdit()->clear();
    form.SpecialityLeft();
    EXPECT_TRUE(form.NhifCodeEdit()->text().isEmpty());
}

TEST_F(PracticeFormDb, AddingAUserThatIsNotCreatedChangesNothing)
{
    SetInteraction(TInteraction::ti_Interactive);
    const TUserInfo before = session.User();
    bool asked = false;
    EXPECT_FALSE(TPractice::OpenPractice(session, true, true, [&](TUserInfo& account) {
        asked = true;
        EXPECT_EQ(account.ID, 0);                        // the window creates a new account
        EXPECT_EQ(ActiveSession().User().ID, before.ID); // while the logged-in doctor stays logged in
        return false;
    }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(session.User().ID, before.ID);
    EXPECT_EQ(session.User().LoginName, before.LoginName);
    EXPECT_EQ(accounttest::AccountCount(), 1);
}

TEST_F(PracticeFormDb, AddedUserJoinsThePracticeAndTheLoggedInUserStays)
{
    // The practice of the logged-in doctor first.
    {
        TPractice form(session, false);
        Fill(form);
        ASSERT_TRUE(form.Save());
    }
    const TUserInfo before = session.User();
    SetInteraction(TInteraction::ti_Interactive);
    bool practiceLocked = false;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TPractice*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        practiceLocked = form->PracticeEdit()->isReadOnly() && form->PracticeUicEdit()->isReadOnly();
        EXPECT_EQ(form->PracticeEdit()->text(), QStringLiteral("2201211001"));
        EXPECT_TRUE(form->UinEdit()->text().isEmpty());
        FillAddedDoctor(*form);
        form->Save();
    });
    const bool saved = TPractice::OpenPractice(session, true, true, CreateMaria);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(practiceLocked);
    EXPECT_EQ(session.User().ID, before.ID);
    EXPECT_EQ(session.User().Name, before.Name);

    TUserInfo maria;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("maria"), QStringLiteral("m"), maria));
    EXPECT_EQ(maria.PracticeID, before.PracticeID);
    EXPECT_EQ(maria.Practice, QStringLiteral("2201211001"));
    EXPECT_EQ(maria.Name, QStringLiteral("д-р Мария Георгиева"));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM PRACTICES")).toInt(), 1);
}

// Another doctor logs in while a practice window is open (a remote login of the integration server is handled in
// the window's event loop). The window goes on with the account it was opened for: its save lands on that account,
// and the session keeps the doctor who logged in, with his own data.
TEST_F(PracticeFormDb, ALoginWhileAPracticeWindowIsOpenKeepsTheNewDoctorAndSavesForTheWindowsAccount)
{
    accounttest::AddUser(QStringLiteral("other"), HashPassword(QStringLiteral("o")));
    TUserInfo other;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("other"), QStringLiteral("o"), other));
    const int opener = session.User().ID;

    {
        TPractice form(session, true);
        Fill(form);
        session.LogIn(other);
        ASSERT_TRUE(form.Save());
    }
    EXPECT_EQ(session.User().ID, other.ID);
    EXPECT_TRUE(session.User().UIN.isEmpty()); // the form's data are not the new doctor's
    TUserInfo stored;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), stored));
    EXPECT_EQ(stored.ID, opener);
    EXPECT_EQ(stored.UIN, QStringLiteral("1000000123"));
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("other"), QStringLiteral("o"), stored));
    EXPECT_TRUE(stored.UIN.isEmpty());

    // Adding a user: the doctor who logs in while the new account's practice form is open stays logged in.
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("p")));
    SetInteraction(TInteraction::ti_Interactive);
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TPractice*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(ActiveSession().User().ID, opener);
        session.LogIn(other);
        FillAddedDoctor(*form);
        form->Save();
    });
    EXPECT_TRUE(TPractice::OpenPractice(session, true, true, CreateMaria));
    EXPECT_EQ(session.User().ID, other.ID);
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("maria"), QStringLiteral("m"), stored));
    EXPECT_EQ(stored.UIN, QStringLiteral("2000000456"));
    EXPECT_EQ(stored.Practice, QStringLiteral("2201211001"));
}

} // namespace
