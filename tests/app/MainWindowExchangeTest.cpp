// The issue button of the main window through the real exchange (libMavu.so against the simulator): the window is
// disabled while the worker runs behind the waiting window, enabled afterwards, and the tree shows the national
// number that came back.
#include "AccountFixture.h"
#include "ExchangeEnvironment.h"
#include "NomenclatureFixtures.h"
#include "ScopedAppServices.h"
#include "TestSession.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "app/MainWindow.h"
#include "common/Connectivity.h"
#include "db/Sql.h"
#include "messages/MavuCommunicator.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"

#include <QPushButton>

namespace {

using exchangetest::kDoctor;
using exchangetest::TExchangeEnvironment;

// The simulator's doctor as the logged-in user.
void BecomeTheSimulatorsDoctor(TUserInfo& user)
{
    user.UIN = QStringLiteral("0123456789");
    user.Sender = QStringLiteral("1");
    user.Speciality = QStringLiteral("1051");
    user.nhifCode = QStringLiteral("00");
    user.rhif = QStringLiteral("22");
    user.rhifRegion = QStringLiteral("01");
    user.Practice = QStringLiteral("2201123456");
    user.Phone = QStringLiteral("0888123456");
}

// The waiting window records the window's state each time it is shown.
struct TWatchingServices : IAppServices, IWaitingWindowHook
{
    ICodeListLookup& CodeListLookup() override { return lookup; }
    IWaitingWindowHook* WaitingWindow() override { return this; }
    void ShowWaiting(const QString&, const QString&) override
    {
        ++shown;
        if (window)
            enabledWhileWaiting.push_back(window->isEnabled());
    }
    void HideWaiting() override {}

    exchangetest::TTableLookup lookup;
    QWidget* window = nullptr;
    int shown = 0;
    std::vector<bool> enabledWhileWaiting;
};

TEST(MainWindowExchange, IssueDisablesTheWindowWhileTheRequestRunsThenShowsTheNumber)
{
    TExchangeEnvironment& env = TExchangeEnvironment::Get(true);
    ASSERT_TRUE(env.Error().isEmpty()) << env.Error().toStdString();
    SetInteraction(TInteraction::ti_Unattended);
    SetAssumedOnline(true);
    TMavuCommunicator::ClearTokenCache();
    env.Sim().Reset();
    TMessageBox::TakeShownTexts();
    // The status names at hand, so that building the tree asks no server.
    nomtest::WriteCache(
        *nomtest::MakeList(QStringLiteral("CL002"), {{QStringLiteral("1"), QStringLiteral("Активна"), {}}}));
    // The dosage lists at hand too: the issue makes sure of them before it sends, and this simulator would ask the
    // code-list request for a certificate that nobody answers here.
    for (const char* name : {"CL013", "CL020", "CL034", "CL035"})
        nomtest::WriteCache(
            *nomtest::MakeList(QString::fromLatin1(name), {{QStringLiteral("1"), QStringLiteral("1"), {}}}));

    const int doctor = accounttest::AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("p")));
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), user));
    BecomeTheSimulatorsDoctor(user);
    testsupport::TTestSession session(user);
    ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES (ID, STATUS, NOMBER, ISSUE_DATE, REPEAT_COUNTER, "
                             "FINANCING_SOURCE, IDN_TYPE, IDN, NAME, MIDDLE_NAME, SURNAME, BIRTH_DATE, GENDER, "
                             "COUNTRY_CODE, CITY, ADDRESS, DOCTOR_ID) VALUES (501, 0, 7, CURRENT_DATE, 1, 1, 1, "
                             "'0041010105', 'Иван', 'Петров', 'Иванов', '1980-03-10', 1, 'BG', 'гр. Пловдив', "
                             "'ул. Първа 1', :DOCTOR)"),
              TParamList{{QStringLiteral("DOCTOR"), doctor}});
    ExecQuery(QStringLiteral("UPDATE OR INSERT INTO MEDICINE (ID, NAME, FORM_ID, DIVISIBLE, NHIF_CODE) "
                             "VALUES (1001, 'Аспирин', 10, 1, 'N1') MATCHING (ID)"));
    ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                             "MEDICATION_DESCRIPTION, PACKAGE_COUNT, PHARMACEUTICAL_FORM, DOSAGE_FORM, "
                             "FREQUENCY_OF_USE, SINGLE_DOSE, PERIOD, PERIOD_UNIT, BOUNDS_DURATION, "
                             "GENERIC_REPLACEMENT) VALUES (0, 501, 1001, 'по лекарско предписание', 2, "
                             "10, 1, 3, 1, 1, 1, 5, 1)"));

    TWatchingServices services;
    testsupport::TScopedAppServices scope{services};
    {
        TMainWindow window(session);
        services.window = &window;
        window.show();
        ASSERT_TRUE(window.SelectPatient(QStringLiteral("0041010105")));
        ASSERT_TRUE(window.SelectTreeRecord(TTreeRowKind::Prescription, 501));
        ASSERT_TRUE(window.IssueButton()->isEnabled());
        // The real operations; only the certificate dialog is answered.
        TExchangeOperations ops = StandardExchangeOperations();
        ops.Certificate = [] { return kDoctor; };
        window.SetExchangeOperations(ops);
        window.IssueButton()->click();

        EXPECT_GT(services.shown, 0);
        EXPECT_FALSE(services.enabledWhileWaiting.empty());
        for (bool enabled : services.enabledWhileWaiting)
            EXPECT_FALSE(enabled);
        EXPECT_TRUE(window.isEnabled());
        const QString nrn = ReadQueryValue(QStringLiteral("SELECT NRN FROM WHITE_RECIPES WHERE ID = 501")).toString();
        EXPECT_FALSE(nrn.isEmpty());
        // The result names the number the national system gave.
        const QStringList shown = TMessageBox::TakeShownTexts();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front(), QStringLiteral("Е-рецептата е издадена с НРН %1.").arg(nrn))
            << shown.front().toStdString();
        ASSERT_TRUE(window.SelectTreeRecord(TTreeRowKind::Prescription, 501));
        ASSERT_NE(window.SelectedRecord(), nullptr);
        EXPECT_EQ(window.SelectedRecord()->NRN, nrn);
        // Issued now: the button that sent it is off, cancel and check are on.
        EXPECT_FALSE(window.IssueButton()->isEnabled());
        EXPECT_TRUE(window.CancelButton()->isEnabled());
    }
    TMavuCommunicator::ClearTokenCache();
    TFBConnection::InstanceFree();
    SetInteraction(TInteraction::ti_Interactive);
    SetAssumedOnline(std::nullopt);
}

} // namespace
