// The application's own waiting window during an exchange that takes a while: shown while the worker runs (the
// user interface keeps processing events, so a timer fires meanwhile), gone afterwards, and back for the next
// exchange after one made without it.
#include "ExchangeEnvironment.h"
#include "app/AppHooks.h"
#include "erecipe/ERecipeContents.h"
#include "messages/MavuCommunicator.h"
#include "ui/WaitingForm.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

namespace {

using exchangetest::kDoctor;

// The visible waiting windows' texts, sampled while an exchange runs.
class TSampler
{
public:
    TSampler()
    {
        fTimer.setInterval(50);
        QObject::connect(&fTimer, &QTimer::timeout, &fTimer, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = dynamic_cast<TWaitingForm*>(w); form && form->isVisible())
                    seen.insert(form->TextLabel()->text());
        });
        fTimer.start();
    }
    QSet<QString> seen;

private:
    QTimer fTimer;
};

bool AnyWaitingFormLeft()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TWaitingForm*>(w))
            return true;
    return false;
}

std::unique_ptr<TMavuMessage> SendCancel(TMavuCommunicator& client)
{
    auto contents = std::make_unique<TMavuContent_P007Req>();
    contents->fNrnPrescription = QStringLiteral("24A000000001");
    contents->fRevokeReason = QStringLiteral("x");
    TMavuMessage_ERecipe message;
    message.SetApiVersion(QStringLiteral("v3"));
    message.BuildMessage(QStringLiteral("P007"), QStringLiteral("1"), QStringLiteral("0123456789"), QStringLiteral("4"),
                         std::move(contents));
    return client.Send(message, kDoctor, QStringLiteral("eprescription/doctor"));
}

TEST(WaitingWindow, ShownDuringTheExchangeAndAgainAfterASilentOne)
{
    auto& env = exchangetest::TExchangeEnvironment::Get(false);
    ASSERT_TRUE(env.Error().isEmpty()) << env.Error().toStdString();
    RegisterERecipeClasses();
    InstallApplicationServices();
    env.Sim().Control(R"({"faults": {"cancel": {"delay": 1}}})");

    TMavuCommunicator client{TExchangeContext{}};
    client.SetShowWaitingForm(false);
    {
        TSampler sampler;
        ASSERT_TRUE(SendCancel(client));
        EXPECT_TRUE(sampler.seen.isEmpty());
    }
    {
        TSampler sampler;
        ASSERT_TRUE(SendCancel(client));
        EXPECT_EQ(sampler.seen, QSet<QString>{QStringLiteral("Очаква се отговор от Mavu.")});
    }
    QApplication::processEvents();
    EXPECT_FALSE(AnyWaitingFormLeft());
    RemoveApplicationServices();
    TMavuCommunicator::ClearTokenCache();
}

} // namespace
