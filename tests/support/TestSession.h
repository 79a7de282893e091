#pragma once

// The session of a test, owned by the test as the application's runtime owns its own: ActiveSession() answers it
// while it lives. A test that needs a doctor logs one in here: an account of the database (LogInAs) or a record
// whose fields the test sets (LogIn with the record; the account need not exist).

#include "accounts/UserSession.h"

#include <gtest/gtest.h>

namespace testsupport {

class TTestSession : public TUserSession
{
public:
    TTestSession() { EXPECT_EQ(&ActiveSession(), this) << "another session is still open"; }
    explicit TTestSession(TUserInfo user) : TTestSession() { LogIn(std::move(user)); }

    // Logs in the account that the login window would accept for `login` and `password`; false (nobody logged in)
    // when there is none.
    bool LogInAs(const QString& login, const QString& password)
    {
        TUserInfo user;
        const bool found = LoadUserInfo(login, password, user);
        LogIn(std::move(user));
        return found;
    }
};

} // namespace testsupport
