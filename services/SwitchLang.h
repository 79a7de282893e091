#pragma once

#include <QList>
#include <QString>
#include <memory>

class QObject;
struct _XDisplay;

// One installed keyboard layout as the settings lists show it.
struct TKeyboardLayout
{
    int ID = 0;
    QString Text;
};

// The keyboard layout switcher, one per process. Layout identifiers are those stored in the settings
// ([Support] BulgarianLang and SwitchLang); 0 means none.
//
// Layouts are the XKB groups of the X display ($DISPLAY, a connection of our own). A group's identifier is
// computed from its XKB layout and variant (the _XKB_RULES_NAMES property of the root window), so a stored value
// keeps naming the same layout whatever its group number:
//   - the low 16 bits are the Windows language identifier of the layout's language (bg 1026, us 1033, gb 2057,
//     de 1031, ru 1049, … see KeyboardLayoutID), or 0x8000 + a 15-bit FNV-1a hash of the layout name for a
//     language outside the table;
//   - the bits 16–30 are 0 for the layout without a variant, otherwise 1 + the FNV-1a hash of the variant name
//     modulo 32767.
// So "bg" is 1026 and "us" is 1033, as on Windows; "bg(phonetic)" is 1026 + (hash << 16).
//
// Switching does nothing (and the log "logs/Keyboard.log" says why, once per reason) on Wayland, without an X
// display, or when no Bulgarian group is configured; the settings and the field hooks keep working.
class TSwitchLang
{
public:
    static TSwitchLang& GetInstance();
    // Puts back the layout active at the first use and releases the switcher (the X connection too).
    static void InstanceFree();

    // Activates `langID` when it is not 0, is installed and is not active; answers the layout active before when
    // it switched, 0 otherwise.
    int ActivateKeyboard(int langID);
    // The layouts of the settings, read anew each time.
    void ActivateBulgarianKeyboard();
    void ActivateSwitchKeyboard();
    // Back to the default layout (the switch layout as of the first use or the last SetSwitchLangID).
    void RestoreKeyboard();

    int GetBulgarianLangID() const;
    int GetSwitchLangID() const;
    void SetBulgarianLangID(int langID);
    void SetSwitchLangID(int langID);

    // Every installed layout as "<language> / <layout>", and the Bulgarian ones only as "<layout>"; a layout text
    // shorter than 3 characters gets " keyboard" appended. At most 40 each.
    QList<TKeyboardLayout> KeyboardLanguages();
    QList<TKeyboardLayout> BulgarianKeyboardLanguages();

    // Whether layouts are switched at all (see above).
    bool CanSwitch() const { return fCanSwitch; }

    ~TSwitchLang();

private:
    TSwitchLang();

    struct TGroup
    {
        int Group = 0;
        int ID = 0;
        QString Language;
        QString Layout;
    };
    QList<TGroup> Groups() const;
    int ActiveID() const;

    _XDisplay* fDisplay = nullptr;
    bool fCanSwitch = false;
    int currentLanguage = 0;
    int defaultBGLanguage = 0;
    int defaultSwitchLanguage = 0;
};

// The identifier of an XKB layout and variant, as stored in the settings (see TSwitchLang).
int KeyboardLayoutID(const QString& layout, const QString& variant = {});
// The index of the layout `langID` in a settings list; -1 when 0 or not listed (nothing is selected then).
int FindKeyboardLayout(const QList<TKeyboardLayout>& layouts, int langID);

// Field hooks. A field given to UseBulgarianKeyboard switches to the Bulgarian layout when it gets the focus
// and back to the default layout when it loses it; UseSwitchKeyboard does the same with the default (search)
// layout. Where the platform cannot switch layouts the hooks do nothing.
void UseBulgarianKeyboard(QObject* field);
void UseSwitchKeyboard(QObject* field);
