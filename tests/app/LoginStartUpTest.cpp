// The login as part of the real program's start: pZorvik runs unattended in a fresh application folder and
// answers its login from its standard input.
#include "AppFolder.h"
#include "accounts/PasswordHash.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

using testsupport::ScopedAppDir;

class LoginStartUp : public ::testing::Test
{
protected:
    // Each test gets its own ScopedAppDir, prepared here by apptest::InstallTools, so accounts
    // made by one test never reach another.
    void SetUp() override { apptest::InstallTools(app); }

    // Runs the program to its end (it closes its main window at once) and answers (exit code, standard error).
    std::pair<int, QString> Run(const QString& login, const QString& password) const
    {
        QProcess process;
        // The child process runs with the environment apptest::ProgramEnvironment builds for this
        // test's folder, not with the test's own environment.
        process.setProcessEnvironment(apptest::ProgramEnvironment(app));
        process.start(
            testsupport::BuildAppDir() + QStringLiteral("/pZorvik"),
            {QStringLiteral("--unattended"), QStringLiteral("--quit-after-start"), apptest::ConnectivityOption()});
        // EXPECT rather than ASSERT lets the run go on, so a failed start still shows the exit
        // code and standard error in the checks that follow.
        EXPECT_TRUE(process.waitForStarted(10000));
        // A null login writes nothing, so the program meets end of input at its first question.
        // Run(QString(), QString()) is how a test gives up the first start.
        if (!login.isNull())
            process.write((login + u'\n' + password + u'\n').toUtf8());
        // Closing the channel ends the input after the written lines, so any further question
        // reads end of input instead of waiting until the 120-second limit.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        // Standard error is decoded as UTF-8 because the tests search it for the Bulgarian login
        // messages.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }

    // Rows of ACCOUNT as (login, stored password, active).
    std::vector<std::tuple<QString, QString, int>> Accounts() const
    {
        TFBConnectParams params = DefaultConnectParams();
        params.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
        auto db = TFBDatabase::Attach(params);
        // ORDER BY ID returns the accounts in the order they were created. The quotes keep the
        // mixed-case column name "Active" exact.
        auto q = db->Prepare(QStringLiteral("SELECT LOGIN, PASS, \"Active\" FROM ACCOUNT ORDER BY ID"));
        q->Execute();
        std::vector<std::tuple<QString, QString, int>> rows;
        for (; !q->Eof(); q->Next())
            rows.emplace_back(q->Value(0).toString(), q->Value(1).toString(), q->Value(2).toInt());
        return rows;
    }

    ScopedAppDir app;
};

TEST_F(LoginStartUp, FirstStartGivenUpEndsWithCodeZeroAndNoUser)
{
    // No answers at all: the first start is given up, yet the program still ends with code 0.
    const auto [code, err] = Run(QString(), QString());
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_TRUE(Accounts().empty());
}

TEST_F(LoginStartUp, FirstStartCreatesTheUserAndLaterStartsLogIn)
{
    const auto [code, err] = Run(QStringLiteral("doctor"), QStringLiteral("secret"));
    EXPECT_EQ(code, 0) << err.toStdString();
    const auto rows = Accounts();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<0>(rows[0]), QStringLiteral("doctor"));
    EXPECT_TRUE(IsPasswordHash(std::get<1>(rows[0])));
    EXPECT_EQ(std::get<2>(rows[0]), 1);

    // The login is typed in upper case this time. It is still accepted, because logins are matched
    // without regard to letter case.
    const auto [again, againErr] = Run(QStringLiteral("DOCTOR"), QStringLiteral("secret"));
    EXPECT_EQ(again, 0) << againErr.toStdString();
    EXPECT_FALSE(againErr.contains(QStringLiteral("Неправилно")));
}

TEST_F(LoginStartUp, ThreeWrongPasswordsEndTheProgram)
{
    ASSERT_EQ(Run(QStringLiteral("doctor"), QStringLiteral("secret")).first, 0);
    // "Secret" differs from "secret" only in case, and passwords are compared exactly, so this
    // attempt fails. Only one pair is written, so every later question reads end of input.
    const auto [code, err] = Run(QStringLiteral("doctor"), QStringLiteral("Secret"));
    EXPECT_EQ(code, 0);
    // The count goes 2 and then 1, and no "0" message is ever shown. The third failure ends the
    // program, which still exits with code 0.
    EXPECT_TRUE(err.contains(QStringLiteral("Имате още 2 опита.")));
    EXPECT_TRUE(err.contains(QStringLiteral("Имате още 1 опита.")));
    EXPECT_FALSE(err.contains(QStringLiteral("Имате още 0 опита.")));
}

} // namespace
