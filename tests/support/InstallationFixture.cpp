/*
 * Implements the per-test setup and teardown of the installation fixture and the doctor login. The
 * settings must be written before the installation check creates the database. The shared
 * connection is released only after the session is logged out.
 */
#include "InstallationFixture.h"

#include "AccountFixture.h"
#include "AppFolder.h"
#include "NomenclatureFixtures.h"
#include "accounts/PasswordHash.h"
#include "db/FBConnection.h"
#include "nomenclatures/NomenclatureRegistry.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

namespace apptest {

void TInstallationTest::SetUp()
{
    SetInteraction(TInteraction::ti_Unattended);
    NomenclatureRegistry().Clear();
    session.LogOut();
    nomtest::WriteSettings(app);
    CreateInstallation(app);
    // Drops any message box texts that the installation produced, so a test sees only its own.
    TMessageBox::TakeShownTexts();
}

void TInstallationTest::TearDown()
{
    session.LogOut();
    NomenclatureRegistry().Clear();
    // Released after the logout, which still uses the connection.
    TFBConnection::InstanceFree();
    SetInteraction(TInteraction::ti_Interactive);
}

void TInstallationTest::LogInDoctor(int nextNumber)
{
    doctor = accounttest::AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("p")), 1, nextNumber);
    // A failed login is fatal inside this helper only; the caller wraps it.
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("p")));
}

} // namespace apptest
