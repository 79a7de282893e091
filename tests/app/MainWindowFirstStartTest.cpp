// The practice step around the login: the application's services open the real practice form, and a user left
// without a practice by an earlier first start gets the form at the next login until a practice is saved.
#include "AccountFixture.h"
#include "AppFolder.h"
#include "ScopedAppServices.h"
#include "TestSession.h"
#include "accounts/PasswordHash.h"
#include "accounts/PracticeStore.h"
#include "app/AppHooks.h"
#include "app/Login.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/DataFields.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/PracticeForm.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using testsupport::ScopedAppDir;
using testsupport::TRecordedPractice;
using testsupport::TScopedAppServices;

// Each test gets a fresh installation in a scoped folder, with unattended interaction and
// unattended credentials "doctor"/"p" that match the account created here. TearDown frees the
// connection, restores interactive mode and clears the credentials, so the next test starts from
// the same state.
class FirstStartDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        apptest::CreateInstallation(app);
        // Called for its side effect of emptying the texts recorded while the installation was
        // created, so that later checks see only this test's messages.
        TMessageBox::TakeShownTexts();
        SetUnattendedLogin(TUnattendedLogin{QStringLiteral("doctor"), QStringLiteral("p")});
        // The account is created without a practice, and the first test depends on that.
        doctor = accounttest::AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("p")));
    }
    void TearDown() override
    {
        // Frees the connection singleton so the next test's installation opens its own database.
        TFBConnection::InstanceFree();
        SetInteraction(TInteraction::ti_Interactive);
        SetUnattendedLogin(std::nullopt);
    }

    ScopedAppDir app;
    testsupport::TTestSession session;
    int doctor = 0;
};

// The recorded practice hook first refuses the form, so Login returns no user and records a single
// call with both flags false. Because nothing was saved, the second login offers the form again,
// which makes two calls in all.
TEST_F(FirstStartDb, AUserWithoutAPracticeGetsThePracticeFormAfterLogin)
{
    TRecordedPractice practice;
    TScopedAppServices services{practice};
    practice.answer = false;
    EXPECT_FALSE(TLogin::Login(session).has_value()); // the form cancelled: the program ends
    EXPECT_EQ(practice.calls, (std::vector<std::pair<bool, bool>>{{false, false}}));

    practice.answer = true;
    // The credentials are given again before the second Login call.
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("doctor"), QStringLiteral("p")});
    EXPECT_TRUE(TLogin::Login(session).has_value());
    EXPECT_EQ(practice.calls.size(), 2u);
}

TEST_F(FirstStartDb, AUserWithAPracticeLogsInWithoutTheForm)
{
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), user));
    // Storing a practice before login is what lets Login skip the form, so the hook records no
    // calls.
    user.Practice = QStringLiteral("2201211001");
    ASSERT_TRUE(StorePractice(user));
    TRecordedPractice practice;
    TScopedAppServices services{practice};
    const auto logged = TLogin::Login(session);
    ASSERT_TRUE(logged.has_value());
    EXPECT_TRUE(practice.calls.empty());
    EXPECT_EQ(logged->Practice, QStringLiteral("2201211001"));
}

// The real application services open the real form modally. A zero-delay timer runs inside the
// form's event loop, fills every field and presses Save. cancelOffered starts true, so the check
// fails if the timer never ran.
TEST_F(FirstStartDb, TheApplicationOpensTheRealPracticeFormWhichMustBeSaved)
{
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("p")));
    TApplicationServices application;
    application.ServeSession(&session);
    TScopedAppServices services{application};
    // Interactive mode is switched on only here, after the scope is set up, so the form really
    // opens as a modal window.
    SetInteraction(TInteraction::ti_Interactive);
    bool cancelOffered = true;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TPractice*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        cancelOffered = form->CancelButton()->isEnabled();
        form->PracticeEdit()->setText(QStringLiteral("2201211001"));
        form->PracticeUicEdit()->setText(QStringLiteral("123456789"));
        form->UinEdit()->setText(QStringLiteral("1000000123"));
        form->DoctorNameEdit()->setText(QStringLiteral("д-р Иван Петров"));
        form->RhifEdit()->setText(QStringLiteral("22"));
        form->RhifRegionEdit()->setText(QStringLiteral("01"));
        form->PhoneEdit()->setText(QStringLiteral("0888 123 456"));
        form->SpecialityEdit()->setText(QStringLiteral("1051"));
        form->SaveButton()->click();
    });
    // OpenPractice returns true only after the save. The stored practice and doctor name are then
    // read back through a fresh LoadUserInfo.
    EXPECT_TRUE(AppServices().OpenPractice(false, false));
    EXPECT_FALSE(cancelOffered);
    EXPECT_TRUE(PracticeExists(session.User().PracticeID));
    TUserInfo again;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), again));
    EXPECT_EQ(again.Practice, QStringLiteral("2201211001"));
    EXPECT_EQ(again.Name, QStringLiteral("д-р Иван Петров"));
}

} // namespace
