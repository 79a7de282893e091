/*
 * Switches the X keyboard group when chosen fields gain and lose focus, and maps each XKB group to
 * an integer ID that settings can store. An ID carries a known language's Windows identifier, or a
 * hashed code with bit 15 set, in its low 16 bits, and a hash of the variant above them. The
 * singleton opens its own X connection. It enables switching only outside Wayland, when XKB
 * answers and a Bulgarian group exists, and it restores the group that was active then when it is
 * destroyed. Focus filters call the activate methods on focus in and RestoreKeyboard on focus out.
 * Each call queries the groups anew.
 */
#include "SwitchLang.h"

#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/Settings.h"

#include <QDateTime>
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// X's event-type macros would hide Qt's QEvent names below.
#undef FocusIn
#undef FocusOut
#include <algorithm>

namespace {

const QString kSection = QStringLiteral("Support");
const QString kBulgarianKey = QStringLiteral("BulgarianLang");
const QString kSwitchKey = QStringLiteral("SwitchLang");
// The "bg" row's identifier, used to recognise Bulgarian groups by the low 16 bits of their IDs.
constexpr int kBulgarian = 1026;
// XkbNumKbdGroups also bounds the loop in Groups, so the smaller limit applies.
constexpr int kMaxLayouts = 40;

struct TLanguage
{
    const char* Layout;
    int LangID;
    const char* Name;
};

// XKB layout names and the Windows language identifiers and Bulgarian names of their languages.
const TLanguage kLanguages[] = {
    {"bg", 1026, "Български"},   {"us", 1033, "Английски (САЩ)"},  {"gb", 2057, "Английски (Обединено кралство)"},
    {"de", 1031, "Немски"},      {"at", 3079, "Немски (Австрия)"}, {"ch", 2055, "Немски (Швейцария)"},
    {"fr", 1036, "Френски"},     {"it", 1040, "Италиански"},       {"es", 3082, "Испански"},
    {"pt", 2070, "Португалски"}, {"nl", 1043, "Нидерландски"},     {"ru", 1049, "Руски"},
    {"ua", 1058, "Украински"},   {"by", 1059, "Беларуски"},        {"rs", 3098, "Сръбски"},
    {"mk", 1071, "Македонски"},  {"gr", 1032, "Гръцки"},           {"tr", 1055, "Турски"},
    {"ro", 1048, "Румънски"},    {"pl", 1045, "Полски"},           {"cz", 1029, "Чешки"},
    {"sk", 1051, "Словашки"},    {"hu", 1038, "Унгарски"},         {"hr", 1050, "Хърватски"},
    {"si", 1060, "Словенски"},   {"al", 1052, "Албански"},
};

// Exact, case-sensitive match on the layout code: "bg" is found, "BG" is not.
const TLanguage* FindLanguage(const QString& layout)
{
    for (const TLanguage& language : kLanguages) {
        if (layout == QLatin1String(language.Layout))
            return &language;
    }
    return nullptr;
}

// FNV-1a over the UTF-8 bytes: fixed by its definition, so stored identifiers stay valid across builds.
quint32 Fnv1a(const QString& text)
{
    quint32 hash = 2166136261u;
    for (const char c : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Each reason is written once per process: the hooks run on every focus change.
void LogOnce(const QString& reason)
{
    // The set is checked and filled under the mutex; the log write happens after the lock is
    // released.
    static QMutex mutex;
    static QSet<QString> logged;
    {
        QMutexLocker lock(&mutex);
        if (logged.contains(reason))
            return;
        logged.insert(reason);
    }
    TryAppendToLog(LogFile(QStringLiteral("Keyboard.log")),
                   QStringLiteral("%1 %2\r\n")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), reason));
}

// The layouts and variants of the groups, in group order, from the root window's _XKB_RULES_NAMES
// ("rules\0model\0layouts\0variants\0options\0").
void ReadRulesNames(Display* display, QStringList& layouts, QStringList& variants)
{
    // With only_if_exists True, None means no client has created the atom, so the property cannot
    // exist.
    const Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (property == None)
        return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_STRING, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return;
    // For example "evdev\0pc105\0us,bg\0,phonetic\0" gives layouts ["us","bg"] and variants
    // ["","phonetic"], so the second group is bg with the phonetic variant.
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(count)).split('\0');
    // The bytes were copied into the QByteArray above, so the X buffer can be freed here.
    XFree(data);
    if (parts.size() > 2)
        layouts = QString::fromUtf8(parts.at(2)).split(u',');
    if (parts.size() > 3)
        variants = QString::fromUtf8(parts.at(3)).split(u',');
}

QString WithKeyboard(const QString& layoutText)
{
    // Texts shorter than three characters get a suffix: "bg" becomes "bg keyboard", while
    // "Bulgarian" stays unchanged.
    return layoutText.size() < 3 ? layoutText + QStringLiteral(" keyboard") : layoutText;
}

std::unique_ptr<TSwitchLang>& Instance()
{
    static std::unique_ptr<TSwitchLang> instance;
    return instance;
}

} // namespace

int KeyboardLayoutID(const QString& layout, const QString& variant)
{
    const TLanguage* language = FindLanguage(layout);
    // An unknown layout gets 0x8000 | 15 hash bits, a value from 32768 to 65535, which stays apart
    // from the table's identifiers.
    const int low = language ? language->LangID : 0x8000 | static_cast<int>(Fnv1a(layout) & 0x7FFF);
    // A variant gives 1 to 32767, so the shifted value stays positive. No variant gives 0, so
    // plain "bg" maps to exactly 1026.
    const int high = variant.isEmpty() ? 0 : static_cast<int>(Fnv1a(variant) % 32767u) + 1;
    return (high << 16) | low;
}

int FindKeyboardLayout(const QList<TKeyboardLayout>& layouts, int langID)
{
    // 0 is the "nothing chosen" value from settings and never matches.
    if (langID == 0)
        return -1;
    for (int i = 0; i < layouts.size(); ++i) {
        if (layouts.at(i).ID == langID)
            return i;
    }
    return -1;
}

TSwitchLang& TSwitchLang::GetInstance()
{
    std::unique_ptr<TSwitchLang>& instance = Instance();
    if (!instance)
        instance.reset(new TSwitchLang());
    return *instance;
}

void TSwitchLang::InstanceFree()
{
    // The reset runs the destructor, which restores the starting group and closes the display.
    Instance().reset();
}

TSwitchLang::TSwitchLang()
{
    // Cached for RestoreKeyboard. ActivateBulgarianKeyboard and ActivateSwitchKeyboard read
    // settings again on each call.
    defaultBGLanguage = GetBulgarianLangID();
    defaultSwitchLanguage = GetSwitchLangID();

    // A Wayland compositor keeps its own layouts; a lock on the X server would reach only X clients.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        LogOnce(QStringLiteral("Клавиатурните подредби не се превключват: сесията е Wayland."));
        return;
    }
    const QByteArray name = qgetenv("DISPLAY");
    // A separate connection from Qt's own, closed in the destructor.
    if (!name.isEmpty())
        fDisplay = XOpenDisplay(name.constData());
    if (!fDisplay) {
        LogOnce(QStringLiteral("Клавиатурните подредби не се превключват: няма X дисплей."));
        return;
    }
    // major and minor go in as the requested XKB version and come back as the server's.
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(fDisplay, &opcode, &event, &error, &major, &minor)) {
        LogOnce(QStringLiteral("Клавиатурните подредби не се превключват: X сървърът няма разширението XKB."));
        return;
    }
    const QList<TGroup> groups = Groups();
    // Only the low 16 bits are compared, so "bg" with any variant counts.
    const bool bulgarian = std::any_of(groups.cbegin(), groups.cend(),
                                       [](const TGroup& group) { return (group.ID & 0xFFFF) == kBulgarian; });
    if (!bulgarian) {
        LogOnce(QStringLiteral("Клавиатурните подредби не се превключват: няма инсталирана българска подредба."));
        return;
    }
    fCanSwitch = true;
    currentLanguage = ActiveID();
}

TSwitchLang::~TSwitchLang()
{
    // currentLanguage is 0 when no group matched the state at construction, and then nothing is
    // restored.
    if (fCanSwitch && currentLanguage != 0)
        ActivateKeyboard(currentLanguage);
    if (fDisplay)
        XCloseDisplay(fDisplay);
}

QList<TSwitchLang::TGroup> TSwitchLang::Groups() const
{
    QList<TGroup> groups;
    if (!fDisplay)
        return groups;
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return groups;
    // Set before the requests below; every exit path frees the description.
    keyboard->dpy = fDisplay;
    if (XkbGetControls(fDisplay, XkbAllControlsMask, keyboard) != Success ||
        XkbGetNames(fDisplay, XkbGroupNamesMask, keyboard) != Success) {
        XkbFreeKeyboard(keyboard, 0, True);
        return groups;
    }
    QStringList layouts, variants;
    ReadRulesNames(fDisplay, layouts, variants);
    // Without controls no groups are listed.
    const int count = keyboard->ctrls ? std::min<int>(keyboard->ctrls->num_groups, kMaxLayouts) : 0;
    for (int i = 0; i < count && i < XkbNumKbdGroups; ++i) {
        TGroup group;
        group.Group = i;
        if (keyboard->names && keyboard->names->groups[i] != None) {
            char* text = XGetAtomName(fDisplay, keyboard->names->groups[i]);
            group.Layout = QString::fromUtf8(text);
            XFree(text);
        }
        const QString layout = i < layouts.size() ? layouts.at(i).trimmed() : QString();
        const QString variant = i < variants.size() ? variants.at(i).trimmed() : QString();
        // Without rules names the group's own text is all there is to tell it apart.
        group.ID = KeyboardLayoutID(layout.isEmpty() ? group.Layout : layout, variant);
        const TLanguage* language = FindLanguage(layout);
        // Unknown layouts show their code; without rules names the text is empty.
        group.Language = language ? QString::fromUtf8(language->Name) : layout;
        groups.append(group);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return groups;
}

int TSwitchLang::ActiveID() const
{
    XkbStateRec state{};
    if (!fDisplay || XkbGetState(fDisplay, XkbUseCoreKbd, &state) != Success)
        return 0;
    // Groups is queried on each call, so the IDs reflect the server's current groups.
    for (const TGroup& group : Groups()) {
        if (group.Group == state.group)
            return group.ID;
    }
    return 0;
}

int TSwitchLang::ActivateKeyboard(int langID)
{
    // Answers the previously active ID after a switch. It answers 0 when switching is off, the ID
    // is 0 or already active, or no group carries it.
    if (!fCanSwitch || langID == 0)
        return 0;
    const int active = ActiveID();
    if (langID == active)
        return 0;
    for (const TGroup& group : Groups()) {
        if (group.ID == langID) {
            XkbLockGroup(fDisplay, XkbUseCoreKbd, static_cast<unsigned>(group.Group));
            // Flushes the lock request so the group changes before the call returns.
            XSync(fDisplay, False);
            return active;
        }
    }
    return 0;
}

void TSwitchLang::ActivateBulgarianKeyboard()
{
    ActivateKeyboard(GetBulgarianLangID());
}

void TSwitchLang::ActivateSwitchKeyboard()
{
    ActivateKeyboard(GetSwitchLangID());
}

void TSwitchLang::RestoreKeyboard()
{
    // Goes to the cached switch ID, not to the group that was active before focus in.
    ActivateKeyboard(defaultSwitchLanguage);
}

int TSwitchLang::GetBulgarianLangID() const
{
    // 0 when the key is absent, which ActivateKeyboard ignores.
    return ReadKeyInt(kSection, kBulgarianKey, 0);
}

int TSwitchLang::GetSwitchLangID() const
{
    return ReadKeyInt(kSection, kSwitchKey, 0);
}

void TSwitchLang::SetBulgarianLangID(int langID)
{
    WriteKeyInt(kSection, kBulgarianKey, langID);
    defaultBGLanguage = langID;
}

void TSwitchLang::SetSwitchLangID(int langID)
{
    WriteKeyInt(kSection, kSwitchKey, langID);
    defaultSwitchLanguage = langID;
}

QList<TKeyboardLayout> TSwitchLang::KeyboardLanguages()
{
    QList<TKeyboardLayout> layouts;
    for (const TGroup& group : Groups())
        layouts.append({group.ID, group.Language + QStringLiteral(" / ") + WithKeyboard(group.Layout)});
    return layouts;
}

QList<TKeyboardLayout> TSwitchLang::BulgarianKeyboardLanguages()
{
    QList<TKeyboardLayout> layouts;
    for (const TGroup& group : Groups()) {
        if ((group.ID & 0xFFFF) == kBulgarian)
            layouts.append({group.ID, WithKeyboard(group.Layout)});
    }
    return layouts;
}

namespace {

// Switches on the field's focus changes; a child of the field, so it goes with it.
class TKeyboardFocusFilter : public QObject
{
public:
    // Parented to the field, and named so that InstallFocusFilter can find an earlier one.
    TKeyboardFocusFilter(QObject* field, bool bulgarian) : QObject(field), fBulgarian(bulgarian)
    {
        setObjectName(QStringLiteral("keyboardSwitch"));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            TSwitchLang& switcher = TSwitchLang::GetInstance();
            if (fBulgarian)
                switcher.ActivateBulgarianKeyboard();
            else
                switcher.ActivateSwitchKeyboard();
        } else if (event->type() == QEvent::FocusOut) {
            TSwitchLang::GetInstance().RestoreKeyboard();
        }
        // false lets the field still receive its focus events.
        return false;
    }

private:
    bool fBulgarian;
};

void InstallFocusFilter(QObject* field, bool bulgarian)
{
    if (!field)
        return;
    // A field hooked twice would switch twice per focus change.
    delete field->findChild<QObject*>(QStringLiteral("keyboardSwitch"), Qt::FindDirectChildrenOnly);
    field->installEventFilter(new TKeyboardFocusFilter(field, bulgarian));
}

} // namespace

void UseBulgarianKeyboard(QObject* field)
{
    InstallFocusFilter(field, true);
}

void UseSwitchKeyboard(QObject* field)
{
    InstallFocusFilter(field, false);
}
