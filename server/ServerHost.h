#pragma once

#include "accounts/UserInfo.h"
#include "erecipe/AddRecipeParams.h"

// What the integration server asks of the main window. The server itself never touches widgets nor the
// application's session: the main window implements this, tests give a fake.
class IServerHost
{
public:
    virtual ~IServerHost() = default;

    // A remote login accepted `account` (checked as the login window checks, or just created): the host logs it
    // into the session and runs the after-login steps.
    virtual void RemoteLogin(TUserInfo account) = 0;
    // Opens the prescription editor modally for a new prescription of `params`' patient; true when the doctor
    // saved it. Called on the user-interface thread; returns when the editor has closed.
    virtual bool DSAddRecipe(const TAddRecipeParams& params) = 0;
};
