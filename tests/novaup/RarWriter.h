#pragma once

// Writes small RAR archives with stored (uncompressed) entries, in the RAR 4 and the RAR 5 format, from their
// published layouts: no free tool writes RAR, and the updater's tests need archives, good and forged.

#include <QByteArray>
#include <QString>
#include <vector>

namespace testsupport {

struct TRarEntry
{
    QString name; // stored as given ("/" or "\" separators, "..", absolute: whatever the test needs)
    QByteArray data;
    enum Kind
    {
        File,
        Directory,
        Symlink, // data is the link's target
    } kind = File;
    long long declaredSize = -1; // the unpacked size the header claims; −1: the real size
};

QByteArray MakeRar4(const std::vector<TRarEntry>& entries);
QByteArray MakeRar5(const std::vector<TRarEntry>& entries);

uint32_t Crc32(const QByteArray& bytes);

} // namespace testsupport
