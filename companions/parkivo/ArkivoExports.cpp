// The exported entry points: each body runs inside one guard, so no exception leaves the library.
#include "ArkivoForms.h"
#include "ArkivoScheme.h"
#include "db/FBDatabase.h"
#include "pArkivo.h"

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <atomic>

namespace {

using namespace parkivo;

// Set by Stop and cleared at the top of each Start, so a Stop that arrives before a run does not
// silence the next one; while it is set, Start's progress callback neither posts nor forwards
// anything.
std::atomic<bool> gStopRequested{false};

// A null pointer from the caller becomes an empty QString, which Target then treats as "not
// given".
QString Text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// A caller that names no database (a window asked for before any schedule ran) means the application's own.
TDatabaseTarget Target(const char* path, const char* user, const char* password)
{
    TDatabaseTarget target{Text(path), Text(user), Text(password)};
    if (target.Path.isEmpty()) {
        const TFBConnectParams defaults = DefaultConnectParams();
        target.Path = LocalDatabaseFile();
        if (target.User.isEmpty()) {
            target.User = defaults.UserName;
            target.Password = defaults.Password;
        }
    }
    return target;
}

// The body's value is the result; any exception is logged through LogArkivo and turned into
// onFailure. EError is caught first so that its own Message() is logged rather than a generic
// text.
template <typename Body, typename Result> Result Guard(Body&& body, Result onFailure)
{
    try {
        return body();
    } catch (const EError& e) {
        LogArkivo(e.Message());
    } catch (const std::exception& e) {
        LogArkivo(QString::fromUtf8(e.what()));
    } catch (...) {
        LogArkivo(QStringLiteral("Неочаквана грешка."));
    }
    return onFailure;
}

bool HaveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

extern "C" {

PARKIVO_API void* GetForm(int formType, void* parent, const char* path, const char* user, const char* password)
{
    return Guard(
        [&]() -> void* {
            // Without a QApplication (a console host, or no application object at all) no widget
            // can be built, so the caller gets null instead of a crash.
            if (!HaveWidgets())
                return nullptr;
            // The handle is cast to QObject* before the void* conversion, so the caller must cast
            // the result back to QObject* (and from there to QWidget*), not to a form type
            // directly.
            QObject* parentObject = static_cast<QObject*>(parent);
            auto* owner = qobject_cast<QWidget*>(parentObject);
            // A non-null parent that is not a widget refuses the form; a null parent gives a
            // top-level window with no owner.
            if (parentObject && !owner)
                return nullptr;
            const TDatabaseTarget db = Target(path, user, password);
            switch (formType) {
            case PARKIVO_FT_SETTING:
                return static_cast<QObject*>(new TArkivoSettingsView(owner));
            case PARKIVO_FT_BACKUP:
                return static_cast<QObject*>(new TArkivoBackupForm(db, owner));
            case PARKIVO_FT_RESTORE:
                return static_cast<QObject*>(new TArkivoRestoreForm(db, owner));
            default:
                return nullptr;
            }
        },
        static_cast<void*>(nullptr));
}

PARKIVO_API void Start(void* handle, unsigned char startBeforeApp, const char* path, const char* user,
                       const char* password, TUpdateProgress progress, TPostNotification post)
{
    gStopRequested = false;
    Guard(
        [&] {
            const TArkivoSettings settings = ReadArkivoSettings();
            if (!settings.Enabled)
                return 0;
            // The pop-up comes only when there is work to show: a start on a day that has its backup stays quiet.
            bool shown = false;
            // The scope guard also runs when RunScheme throws, before Guard catches, so a shown
            // pop-up is always told to close (0) after it was opened (1).
            auto notifyEnd = qScopeGuard([&] {
                if (post && shown)
                    post(handle, PARKIVO_WM_NOTIFY, 0);
            });
            // progress is copied into the lambda while everything else is captured by reference,
            // which is sound only because report lives no longer than this call.
            TProgressFn report = [&, progress](double p, const QString& fn, TWorkMode md) {
                if (gStopRequested)
                    return;
                if (!shown && post)
                    post(handle, PARKIVO_WM_NOTIFY, 1);
                shown = true;
                if (progress)
                    progress(p, fn.toUtf8().constData(), static_cast<int>(md));
            };
            RunScheme(settings, Target(path, user, password), startBeforeApp != 0, QDateTime::currentDateTime(),
                      report);
            return 0;
        },
        0);
}

PARKIVO_API void Stop(void)
{
    gStopRequested = true;
}

// Answers 1 when the manual backup completed and 0 on any failure; the reason is only in the log.
PARKIVO_API unsigned char MakeBackup(const char* path, const char* user, const char* password)
{
    return Guard(
        [&]() -> unsigned char {
            MakeManualBackup(ReadArkivoSettings(), Target(path, user, password), QDateTime::currentDateTime());
            return 1;
        },
        static_cast<unsigned char>(0));
}

PARKIVO_API void OpenSettings(const char* /*path*/, const char* /*user*/, const char* /*password*/)
{
    // Runs a modal dialog on the caller's thread; the database arguments are not used, because the
    // settings are global.
    Guard(
        [&] {
            if (!HaveWidgets())
                return 0;
            QDialog dialog;
            dialog.setWindowTitle(QStringLiteral("Настройки на архивирането"));
            auto* layout = new QVBoxLayout(&dialog);
            // The view is a child of the stack dialog and goes with it when the call returns; its
            // Save button is the only thing that writes settings.
            layout->addWidget(new TArkivoSettingsView(&dialog));
            dialog.exec();
            return 0;
        },
        0);
}

PARKIVO_API void OpenBackupRestoreView(const char* path, const char* user, const char* password)
{
    Guard(
        [&] {
            if (!HaveWidgets())
                return 0;
            // A modal restore window with no parent, built on the stack; it is destroyed when exec
            // returns.
            TArkivoRestoreForm form(Target(path, user, password));
            form.exec();
            return 0;
        },
        0);
}

} // extern "C"
