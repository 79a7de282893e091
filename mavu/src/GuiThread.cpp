/*
 * Decides whether the library may show windows, and runs dialog code on the GUI thread; it refuses
 * when there is no QApplication or the dialogs are off.
 */
#include "mavu/src/GuiThread.h"

#include "mavu/include/Mavu.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QVariant>

namespace mavu {

bool DialogsTurnedOff()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QVariant allowed = app->property(MAVU_DIALOGS_PROPERTY);
    // An unset property is invalid and leaves the dialogs on; only a value that converts to false
    // turns them off.
    return allowed.isValid() && !allowed.toBool();
}

QString NobodyAtTheScreenText()
{
    return QStringLiteral("програмата работи без потребител пред екрана и не показва прозорци за избор или въвеждане");
}

bool RunOnGuiThread(const std::function<void()>& f)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || DialogsTurnedOff())
        return false;
    if (QThread::currentThread() == app->thread()) {
        f();
        return true;
    }
    return QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

} // namespace mavu
