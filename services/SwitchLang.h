#pragma once

#include <QList>
#include <QString>

class QObject;

// One installed keyboard layout as the settings lists show it.
struct TKeyboardLayout
{
    int ID = 0;
    QString Text;
};

// The keyboard layout switcher, one per process. Layout identifiers are those stored in the settings
// ([Support] BulgarianLang and SwitchLang); 0 means none.
class TSwitchLang
{
public:
    static TSwitchLang& GetInstance();
    // Puts back the layout active at the first use and releases the switcher.
    static void InstanceFree();

    // Activates `langID` when it is not 0 and not active; answers the layout active before (0 when none).
    int ActivateKeyboard(int langID);
    void ActivateBulgarianKeyboard();
    void ActivateSwitchKeyboard();
    void RestoreKeyboard();

    int GetBulgarianLangID() const;
    int GetSwitchLangID() const;
    void SetBulgarianLangID(int langID);
    void SetSwitchLangID(int langID);

    // Every installed layout, and the Bulgarian ones only.
    QList<TKeyboardLayout> KeyboardLanguages();
    QList<TKeyboardLayout> BulgarianKeyboardLanguages();

private:
    TSwitchLang() = default;
};

// Field hooks. A field given to UseBulgarianKeyboard switches to the Bulgarian layout when it gets the focus
// and back to the default layout when it loses it; UseSwitchKeyboard does the same with the default (search)
// layout. Where the platform cannot switch layouts the hooks do nothing.
void UseBulgarianKeyboard(QObject* field);
void UseSwitchKeyboard(QObject* field);
