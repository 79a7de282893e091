// A signed exchange through the real libMavu.so whose certificate number matches no certificate of the store (the
// doctor's card is not there), while the simulator's token service demands a client certificate: the interaction
// policy decides whether the library's certificate dialog may open. Unattended, nothing opens and the exchange ends
// with the error answer that names why.
#include "ExchangeEnvironment.h"
#include "erecipe/ERecipeContents.h"
#include "messages/MavuCommunicator.h"
#include "ui/Interaction.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace {

using exchangetest::TExchangeEnvironment;

// Every window shown while it lives, by object name. A modal dialog is closed at once, so that one that should not
// have opened fails the test rather than hanging it.
class TWindowWatch : public QObject
{
public:
    TWindowWatch()
    {
        qApp->installEventFilter(this);
        fTimer.setInterval(100);
        QObject::connect(&fTimer, &QTimer::timeout, this, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        fTimer.start();
    }
    ~TWindowWatch() override { qApp->removeEventFilter(this); }

    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
                shown << widget->objectName();
        return false;
    }

private:
    QTimer fTimer;
};

struct PolicyCase
{
    const char* name;
    TInteraction interaction;
    bool dialogOpens;
};

class NobodyAtTheScreen : public ::testing::TestWithParam<PolicyCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
        RegisterERecipeClasses();
        TMavuCommunicator::ClearTokenCache();
        Env().Sim().Reset();
        Env().ClearLogs();
    }
    void TearDown() override
    {
        SetInteraction(TInteraction::ti_Interactive);
        TMavuCommunicator::ClearTokenCache();
    }
    static TExchangeEnvironment& Env() { return TExchangeEnvironment::Get(false); }
};

TEST_P(NobodyAtTheScreen, TheCertificateDialogFollowsThePolicy)
{
    SetInteraction(GetParam().interaction);
    auto contents = std::make_unique<TMavuContent_P007Req>();
    contents->fNrnPrescription = QStringLiteral("24A000000001");
    contents->fRevokeReason = QStringLiteral("x");
    TMavuMessage_ERecipe message;
    message.SetApiVersion(QStringLiteral("v3"));
    message.BuildMessage(QStringLiteral("P007"), QStringLiteral("1"), QStringLiteral("0123456789"), QStringLiteral("4"),
                         std::move(contents));

    TWindowWatch watch;
    TMavuCommunicator client{TExchangeContext{}};
    client.SetShowWaitingForm(false);
    const std::unique_ptr<TMavuMessage> answer =
        client.Send(message, QStringLiteral("0BADC0FFEE"), QStringLiteral("eprescription/doctor"));

    EXPECT_TRUE(!answer || answer->MessageTypeIsError());
    const QString log = testsupport::ReadFileText(Env().ExchangeLog());
    if (GetParam().dialogOpens) {
        EXPECT_TRUE(watch.shown.contains(QStringLiteral("CertificateDialog"))) << watch.shown.join(u',').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("няма избран сертификат"))) << log.toStdString();
    } else {
        EXPECT_EQ(watch.shown, QStringList());
        EXPECT_TRUE(log.contains(QStringLiteral("няма избран сертификат"))) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NobodyAtTheScreen,
                         ::testing::Values(PolicyCase{"unattended", TInteraction::ti_Unattended, false},
                                           PolicyCase{"interactive", TInteraction::ti_Interactive, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
