/*
 * Turns version texts and packed 32-bit numbers into TAppVersion and back; the text form always
 * pads the minor to two digits, so 2/3 is written "2.03".
 */
#include "common/AppVersion.h"

#include "ZorvikVersion.h"
#include "common/ScanValue.h"

#include <algorithm>

namespace {

// Out-of-range parts are clamped, not wrapped: -3 gives 0 and 70000 gives 65535.
uint16_t ToWord(int value)
{
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

} // namespace

TAppVersion::TAppVersion(const QString& text)
{
    QString rest = text.trimmed();
    if (rest.startsWith(u'P')) {
        fPatchVersion = true;
        rest.remove(0, 1);
    }
    // Only the first dot splits the text: "2.3" gives minor 3, written back as "2.03", while
    // "2.30" gives minor 30.
    const qsizetype dot = rest.indexOf(u'.');
    if (dot < 0) {
        fMajor = ToWord(ScanValueInt(rest));
    } else {
        fMajor = ToWord(ScanValueInt(rest.left(dot)));
        fMinor = ToWord(ScanValueInt(rest.mid(dot + 1)));
    }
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
