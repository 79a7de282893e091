/*
 * Keeps a single certificate record per process in gCertificate and fills it through the library
 * binding's certificate dialog. ReadCertificateEx asks only while the cached serial number is
 * empty, so a cancelled dialog leaves it empty and the next read asks again, whereas
 * ChangeCertificateEx asks every time.
 */
#include "messages/CertificateCache.h"

#include "messages/MavuBinding.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(TCertificateInfo) == 584, "the record crosses the library boundary byte for byte");

namespace {

TCertificateInfo gCertificate{};

QString ShortString(const unsigned char* field, size_t capacity)
{
    // The first byte is the length, clamped to the bytes that follow it: in a 21-byte field a
    // length byte of 40 reads 20 bytes, never past the field.
    const size_t length = std::min<size_t>(field[0], capacity - 1);
    return QString::fromUtf8(reinterpret_cast<const char*>(field + 1), qsizetype(length));
}

} // namespace

bool GetCertificateEx(TCertificateInfo& info)
{
    std::memset(&info, 0, sizeof info);
    const TMavuBinding* mavu = MavuBinding();
    if (!mavu || !mavu->CertificateDialogEx)
        return false;
    char* errorText = nullptr;
    const bool chosen = mavu->CertificateDialogEx("", &info, &errorText) != 0;
    mavu->Take(errorText); // not read: a failed dialog is a certificate not chosen
    return chosen;
}

void ReadCertificateEx(TCertificateInfo& info)
{
    if (CertificateSerialNumber(gCertificate).isEmpty())
        GetCertificateEx(gCertificate);
    info = gCertificate;
}

void ChangeCertificateEx(TCertificateInfo& info)
{
    GetCertificateEx(gCertificate);
    info = gCertificate;
}

bool ReadCertificate()
{
    TCertificateInfo info;
    ReadCertificateEx(info);
    return !CertificateSerialNumber(info).isEmpty();
}

void Certificate(TCertificateInfo& info)
{
    info = gCertificate;
}

QString CertificateSerialNumber(const TCertificateInfo& info)
{
    return ShortString(info.SerialNumber, sizeof info.SerialNumber);
}
