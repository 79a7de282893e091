#pragma once

#include <QString>
#include <compare>
#include <cstdint>

// A program version: major, minor and whether it is a patch build. Text form "2.03", "P2.05".
// Equality and order look at major and minor only: P2.05 == 2.05.
struct TAppVersion
{
    uint16_t fMajor = 0;
    uint16_t fMinor = 0;
    bool fPatchVersion = false;

    TAppVersion() = default;
    TAppVersion(uint16_t major, uint16_t minor, bool patch = false) : fMajor(major), fMinor(minor), fPatchVersion(patch)
    {
    }

    // "P2.05" → 2/5/patch; "2.0" → 2/0. Unreadable parts give 0 (read with ScanValueInt).
    explicit TAppVersion(const QString& text);
    static TAppVersion FromString(const QString& text) { return TAppVersion(text); }
    // Major in the high 16 bits, minor in the low 16 bits; never a patch build.
    static TAppVersion FromUInt32(uint32_t value);

    QString ToString() const;
    uint32_t ToUInt32() const { return (uint32_t{fMajor} << 16) | fMinor; }

    friend bool operator==(const TAppVersion& a, const TAppVersion& b)
    {
        return a.fMajor == b.fMajor && a.fMinor == b.fMinor;
    }
    friend auto operator<=>(const TAppVersion& a, const TAppVersion& b) { return a.ToUInt32() <=> b.ToUInt32(); }
};

// The version of this build (the project version, e.g. 2.3 → "2.03"); never a patch build.
TAppVersion ReadAppVersion();
