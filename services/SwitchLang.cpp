#include "SwitchLang.h"

// Placeholder until the switcher is built: every call is accepted and nothing switches.
TSwitchLang& TSwitchLang::GetInstance()
{
    static TSwitchLang instance;
    return instance;
}

void TSwitchLang::InstanceFree()
{
}

int TSwitchLang::ActivateKeyboard(int)
{
    return 0;
}

void TSwitchLang::ActivateBulgarianKeyboard()
{
}

void TSwitchLang::ActivateSwitchKeyboard()
{
}

void TSwitchLang::RestoreKeyboard()
{
}

int TSwitchLang::GetBulgarianLangID() const
{
    return 0;
}

int TSwitchLang::GetSwitchLangID() const
{
    return 0;
}

void TSwitchLang::SetBulgarianLangID(int)
{
}

void TSwitchLang::SetSwitchLangID(int)
{
}

QList<TKeyboardLayout> TSwitchLang::KeyboardLanguages()
{
    return {};
}

QList<TKeyboardLayout> TSwitchLang::BulgarianKeyboardLanguages()
{
    return {};
}

void UseBulgarianKeyboard(QObject*)
{
}

void UseSwitchKeyboard(QObject*)
{
}
