#include "SwitchLang.h"

void UseBulgarianKeyboard(QObject*)
{
}

void UseSwitchKeyboard(QObject*)
{
}
