#include "common/AppVersion.h"

#include "ZorvikVersion.h"
#include "common/ScanValue.h"

#include <algorithm>

namespace {

uint16_t ToWord(int value)
{
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

} // namespace

TAppVersion TAppVersion::FromString(const QString& text)
{
    TAppVersion version;
    QString rest = text.trimmed();
    if (rest.startsWith(u'P')) {
        version.fPatchVersion = true;
        rest.remove(0, 1);
    }
    const qsizetype dot = rest.indexOf(u'.');
    if (dot < 0) {
        version.fMajor = ToWord(ScanValueInt(rest));
    } else {
        version.fMajor = ToWord(ScanValueInt(rest.left(dot)));
        version.fMinor = ToWord(ScanValueInt(rest.mid(dot + 1)));
    }
    return version;
}

TAppVersion TAppVersion::FromUInt32(uint32_t value)
{
    return TAppVersion(static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF));
}

QString TAppVersion::ToString() const
{
    QString text = fPatchVersion ? QStringLiteral("P") : QString();
    text += QString::number(fMajor) + u'.';
    if (fMinor < 10)
        text += u'0';
    return text + QString::number(fMinor);
}

TAppVersion ReadAppVersion()
{
    return TAppVersion(ZORVIK_VERSION_MAJOR, ZORVIK_VERSION_MINOR);
}
