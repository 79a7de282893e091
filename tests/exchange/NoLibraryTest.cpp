// Without system/libMavu.so: nothing can be sent or chosen, and the exchange log says why.
#include "TestSupport.h"
#include "erecipe/ERecipeContents.h"
#include "messages/CertificateCache.h"
#include "messages/MavuCommunicator.h"

#include <QFile>

namespace {

// Reads the exchange log inside this test's own application folder.
QString ReadLog(const testsupport::ScopedAppDir& app)
{
    return testsupport::ReadFileText(app.File(QStringLiteral("logs/I0xx.log")));
}

TEST(NoLibrary, SendGivesNoAnswerLoggedAsNoAnswerFromTheServer)
{
    // Only pSettings.ini is written into this folder; it gets no system/libMavu.so.
    testsupport::ScopedAppDir app;
    QFile ini(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[debug]\ntrace=0\n[endpoints]\napiHost=127.0.0.1:9\napiHostTest=127.0.0.1:9\n");
    ini.close();
    RegisterERecipeClasses();

    auto contents = std::make_unique<TMavuContent_P007Req>();
    contents->fNrnPrescription = QStringLiteral("24A000000001");
    contents->fRevokeReason = QStringLiteral("x");
    TMavuMessage_ERecipe message;
    message.SetApiVersion(QStringLiteral("v3"));
    message.BuildMessage(QStringLiteral("P007"), QStringLiteral("1"), QStringLiteral("0123456789"), QStringLiteral("4"),
                         std::move(contents));
    TMavuCommunicator client{TExchangeContext{}};
    client.SetShowWaitingForm(false);

    // With no answer Send returns null, yet the log gets exactly one block holding the request
    // body and the no-answer text.
    EXPECT_EQ(client.Send(message, QStringLiteral("5A1001"), QStringLiteral("eprescription/doctor")), nullptr);
    const QString log = ReadLog(app);
    EXPECT_EQ(log.count(QStringLiteral("* time : ")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("   URL : https://127.0.0.1:9/v3/eprescription/doctor/cancel\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Answer : \r\nНяма отговор от сървъра.\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("<mavu:revokeReason value=\"x\"/>")));
    // SetShowWaitingForm(false) lasts only for one Send; afterwards it reads true again.
    EXPECT_TRUE(client.ShowWaitingForm());
    EXPECT_TRUE(client.GetToken(QStringLiteral("5A1001")).isEmpty());

    TCertificateInfo info;
    // The 0x55 fill shows that the failed call itself sets ValidTo to 0.0 and leaves the serial
    // empty.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_FALSE(GetCertificateEx(info));
    EXPECT_TRUE(CertificateSerialNumber(info).isEmpty());
    EXPECT_EQ(info.ValidTo, 0.0);
    EXPECT_FALSE(ReadCertificate());
    // The token cache is static, so it is cleared for the later tests in this process.
    TMavuCommunicator::ClearTokenCache();
}

} // namespace
