#include "messages/MavuBinding.h"

#include "common/AppPath.h"

#include <QFile>
#include <dlfcn.h>
#include <mutex>

QString TMavuBinding::Take(char* text) const
{
    if (!text)
        return QString();
    QString copy = QString::fromUtf8(text);
    if (MavuFreeString)
        MavuFreeString(text);
    return copy;
}

const TMavuBinding* MavuBinding()
{
    static std::mutex mutex;
    static TMavuBinding binding;
    static bool bound = false;

    const std::lock_guard lock(mutex);
    if (bound)
        return &binding;
    const QByteArray path = QFile::encodeName(AppFile(QStringLiteral("system/libMavu.so")));
    // The handle is kept for the life of the process: answers and worker threads may still be in flight when the
    // program ends, and the library's own state (settings, typed passwords) lasts for the process.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto bind = [handle](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
    };
    bind(binding.GetTokenMavu, "GetTokenMavu");
    bind(binding.SendToMavu, "SendToMavu");
    bind(binding.SendToMavuEx, "SendToMavuEx");
    bind(binding.CertificateDialogEx, "CertificateDialogEx");
    bind(binding.MavuFreeString, "MavuFreeString");
    bound = true;
    return &binding;
}
