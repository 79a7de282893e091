#include "Recipes.h"

// The window is built by the editor work; these entry points are what the main window and the server call.
TRecipes::TRecipes(QWidget* parent) : QDialog(parent)
{
}

bool TRecipes::Run(int, QString&, bool, QWidget*)
{
    return false;
}

bool TRecipes::RunDS(const TAddRecipeParams&, QString&, bool, QWidget*)
{
    return false;
}
