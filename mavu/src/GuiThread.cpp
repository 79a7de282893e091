#include "mavu/src/GuiThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace mavu {

bool RunOnGuiThread(const std::function<void()>& f)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread()) {
        f();
        return true;
    }
    return QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

} // namespace mavu
