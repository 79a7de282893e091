#pragma once

#include "erecipe/AddRecipeParams.h"

// What the integration server asks of the main window. The server itself never touches widgets: the main
// window implements this, tests give a fake.
class IServerHost
{
public:
    virtual ~IServerHost() = default;

    // The after-login steps once a remote login made a user current.
    virtual void RunAfterLogin() = 0;
    // Opens the prescription editor modally for a new prescription of `params`' patient; true when the doctor
    // saved it. Called on the user-interface thread; returns when the editor has closed.
    virtual bool DSAddRecipe(const TAddRecipeParams& params) = 0;
};
