#pragma once

// The fixture of window tests over a real database: a fresh installation in which a doctor logs in.

#include "TestSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace apptest {

// Before each test: every dialog unattended, no code list in memory, nobody logged in, the settings of the code-list
// tests (nomtest::WriteSettings), the database made by the installation check (CreateInstallation), no message box
// texts left over. After it: nobody logged in, no code list in memory, the shared connection released, dialogs
// interactive again. A derived fixture extends SetUp and TearDown and calls these first and last respectively.
class TInstallationTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds the user "doctor" with the password "p" (active, the given next prescription number), logs it in and keeps
    // its ID in `doctor`. A failed login is a fatal failure (ASSERT_NO_FATAL_FAILURE at the caller).
    void LogInDoctor(int nextNumber = 0);

    testsupport::ScopedAppDir app;
    testsupport::TTestSession session;
    int doctor = 0;
};

} // namespace apptest
