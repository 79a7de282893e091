/*
 * Derives a stable 12-digit machine identifier by hashing the system machine-id text, or else the
 * host name, with SHA-256 and reducing it to decimal digits. The result is cached for the process.
 */
#include "common/MachineId.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

namespace {

QByteArray ReadMachineText()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            // Trimmed so that the file's trailing newline does not enter the hash.
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return QSysInfo::machineHostName().toUtf8();
}

} // namespace

QString UniqueIDFromMachineText(const QByteArray& machineText)
{
    const QByteArray digest = QCryptographicHash::hash(machineText, QCryptographicHash::Sha256);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<quint8>(digest[i]);
    // Zero-padded to 12 places: a remainder of 42 becomes 000000000042.
    return QStringLiteral("%1").arg(value % 1'000'000'000'000ULL, 12, 10, QChar(u'0'));
}

QString GetUniqueID()
{
    static const QString id = UniqueIDFromMachineText(ReadMachineText());
    return id;
}
