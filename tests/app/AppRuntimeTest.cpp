// The runtime of one run ends every process-wide service that the run started, wherever it was started.
#include "app/AppRuntime.h"

#include "TestSupport.h"
#include "server/DServer.h"
#include "services/ErrorReport.h"
#include "services/Noticor.h"
#include "ui/Interaction.h"
#include "ui/NoticorNotification.h"

namespace {

TEST(AppRuntime, EndsEveryServiceTheRunStarted)
{
    testsupport::ScopedAppDir app;
    SetInteraction(TInteraction::ti_Unattended);
    {
        TAppRuntime runtime(true);
        // Error reporting starts with the runtime; the others where the run first needs them.
        EXPECT_TRUE(TErravoServiceZorvik::HasInstance());
        TNoticorNotification::ShowSimpleNotification(nullptr, QStringLiteral("Zorvik P ( Server mode )"));
        TNoticor::GetInstance();
        TDServer::GetInstance();
        ASSERT_NE(TNoticorNotification::Instance(), nullptr);
        ASSERT_TRUE(TNoticor::HasInstance());
        ASSERT_TRUE(TDServer::Exists());
    }
    EXPECT_FALSE(TErravoServiceZorvik::HasInstance());
    EXPECT_EQ(TNoticorNotification::Instance(), nullptr);
    EXPECT_FALSE(TNoticor::HasInstance());
    EXPECT_FALSE(TDServer::Exists());

    // A run that ended early, before most services started, ends just as cleanly.
    {
        TAppRuntime runtime(false);
    }
    EXPECT_FALSE(TErravoServiceZorvik::HasInstance());
    SetInteraction(TInteraction::ti_Interactive);
}

} // namespace
