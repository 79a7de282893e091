// The exported C functions. Each body runs inside one guard that turns any exception into the library's answer
// for a failure (the error answer; empty text for SignXML) and writes the exception record to the trace log:
// nothing thrown inside may cross the C boundary.

#define MAVU_BUILDING_LIBRARY
#include "common/DateTimeUtils.h"
#include "mavu/include/Mavu.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/HttpCodes.h"
#include "mavu/src/MavuEnvironment.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace mavu;

static_assert(sizeof(TCertificateInfo) == 584, "TCertificateInfo is 584 bytes");
static_assert(offsetof(TCertificateInfo, SerialNumber) == 0);
static_assert(offsetof(TCertificateInfo, Name) == 41);
static_assert(offsetof(TCertificateInfo, Publisher) == 297);
static_assert(offsetof(TCertificateInfo, ValidFrom) == 560);
static_assert(offsetof(TCertificateInfo, ValidTo) == 568);
static_assert(offsetof(TCertificateInfo, Valid) == 576);

namespace {

char* NewString(const QByteArray& text)
{
    auto* p = static_cast<char*>(std::malloc(size_t(text.size()) + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, text.constData(), size_t(text.size()));
    p[text.size()] = '\0';
    return p;
}

void SetOut(char** out, const QByteArray& text)
{
    if (out)
        *out = NewString(text);
}

QString Text(const char* p)
{
    return p ? QString::fromUtf8(p) : QString();
}

QString ExceptionMessage(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const EError& error) {
        return error.Message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

// The error answer of an exception, with the trace record. Never throws.
QByteArray FailureAnswer(TMavuNS ns, const QString& func, std::exception_ptr e)
{
    try {
        const QString message = ExceptionMessage(e);
        WriteTrace(func, QStringLiteral("Answer"), QStringLiteral("Exception"), message);
        return BuildErrorAnswer(ns, message, QString(), func);
    } catch (...) {
        return QByteArray();
    }
}

template <class Body> char* GuardText(TMavuNS ns, const char* func, Body&& body) noexcept
{
    try {
        return NewString(body());
    } catch (...) {
        return NewString(FailureAnswer(ns, QString::fromLatin1(func), std::current_exception()));
    }
}

char* GetToken(TMavuNS ns, const char* CertificateNumber, MavuBool TestEnvironment, const char* Uri, int32_t Timeout)
{
    return GuardText(ns, "GetTokenMavu", [&] {
        const TMavuSettings& settings = Settings();
        const QString number = Text(CertificateNumber);
        const QString uri = Text(Uri);
        if (settings.Tracing())
            WriteTrace(NsName(ns), QStringLiteral("GetTokenMavu"), QStringLiteral("request"), number);
        TMavuTokenComunicator c;
        c.SetMavuNS(ns);
        c.SetTestEnvironment(TestEnvironment != 0);
        c.SetTimeout(Timeout);
        c.SetCertificateNumber(number);
        c.SetUri(uri);
        const int status = c.Send(TSendMethod::sm_Get);
        const QByteArray answer = status == 200 ? c.ReceiveData().toUtf8() : c.BuildHttpError(status, c.ReceiveData());
        if (settings.Tracing())
            WriteTrace(uri, QStringLiteral("GetTokenMavu"), QStringLiteral("response"), QString::fromUtf8(answer));
        return answer;
    });
}

// SendToMavu (withCertificate) and SendToMavuEx.
char* Send(const char* func, TMavuNS ns, MavuByte AMethod, MavuBool IsSigned, const char* Token, const char* Data,
           const char* CertificateNumber, MavuBool TestEnvironment, const char* Url, int32_t Timeout,
           bool withCertificate)
{
    return GuardText(ns, func, [&] {
        const TMavuSettings& settings = Settings();
        const QString url = Text(Url);
        const QString data = Text(Data);
        const TSendMethod method = MethodFromOrdinal(AMethod);
        if (settings.Tracing())
            WriteTrace(url, QString::fromLatin1(func), QStringLiteral("request"), data);
        TMavuSendComunicator c;
        c.SetMavuNS(ns);
        c.SetTestEnvironment(TestEnvironment != 0);
        c.SetTimeout(settings.Tracing() ? settings.timeout : Timeout);
        if (withCertificate) {
            c.SetCertificateNumber(Text(CertificateNumber));
            c.Token = Text(Token);
        }
        c.DataToSend = data;
        c.SetUri(url);
        if (withCertificate)
            c.DetectCertificate();
        const int status =
            ns == TMavuNS::ns_nHif_RestApi ? c.SendRest(method, IsSigned != 0) : c.Send(method, IsSigned != 0);
        if (settings.Tracing() && status != 0)
            WriteTrace(c.Uri(), QStringLiteral("SendToMavu"), QStringLiteral("Responce RAW "), c.ReceiveData());
        const bool accepted = withCertificate ? THttpCodes::GetExcluded(status) : status == 200;
        if (!accepted)
            return c.BuildHttpError(status, c.ReceiveData());
        return c.Answer(method);
    });
}

void PutShortString(unsigned char* field, size_t capacity, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (size_t(bytes.size()) > capacity) {
        // Cut at a character boundary: never leave half of a UTF-8 sequence.
        qsizetype cut = qsizetype(capacity);
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    field[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(field + 1, bytes.constData(), size_t(bytes.size()));
}

// Runs the dialog over the store; null when cancelled.
TCertificateRef RunDialog(const char* StoreName)
{
    QString store = Text(StoreName);
    if (store.trimmed().isEmpty())
        store = QStringLiteral("MY");
    TCertStore certificates;
    certificates.Open(store);
    return ChooseCertificate(certificates);
}

QByteArray CertificateLine(const TStoreCertificate& cert)
{
    const QString tab = QStringLiteral("\t");
    const QString valid = cert.ReportedValid(QDate::currentDate()) ? QStringLiteral("True") : QStringLiteral("False");
    return (cert.SerialNumber() + tab + cert.SubjectCN() + tab + cert.IssuerCN() + tab +
            FormatReadableDateTime(cert.ValidFrom()) + tab + FormatReadableDateTime(cert.ValidTo()) + tab + valid + tab)
        .toUtf8();
}

// CertificateDialog's work: the line of the chosen certificate (empty when none) or the error answer.
bool DialogLine(const char* StoreName, QByteArray& line, QByteArray& error) noexcept
{
    try {
        const TCertificateRef cert = RunDialog(StoreName);
        if (!cert)
            return false;
        line = CertificateLine(*cert);
        return true;
    } catch (...) {
        line.clear();
        error = FailureAnswer(TMavuNS::ns_Mavu, QStringLiteral("CertificateDialog"), std::current_exception());
        return false;
    }
}

bool DialogInfo(const char* StoreName, TCertificateInfo& info, QByteArray& error) noexcept
{
    std::memset(&info, 0, sizeof info);
    try {
        const TCertificateRef cert = RunDialog(StoreName);
        if (!cert)
            return false;
        PutShortString(info.SerialNumber, sizeof info.SerialNumber - 1, cert->SerialNumber().left(40));
        PutShortString(info.Name, sizeof info.Name - 1, cert->SubjectCN());
        PutShortString(info.Publisher, sizeof info.Publisher - 1, cert->IssuerCN());
        info.ValidFrom = DateTimeToOADate(cert->ValidFrom());
        info.ValidTo = DateTimeToOADate(cert->ValidTo());
        info.Valid = cert->ReportedValid(QDate::currentDate()) ? 1 : 0;
        return info.SerialNumber[0] != 0;
    } catch (...) {
        std::memset(&info, 0, sizeof info);
        error = FailureAnswer(TMavuNS::ns_Mavu, QStringLiteral("CertificateDialogEx"), std::current_exception());
        return false;
    }
}

char* Sign(const char* CertificateNumber, const char* Xml, TMavuNS ns) noexcept
{
    try {
        TMavuSendComunicator c;
        c.SetMavuNS(ns);
        c.SetCertificateNumber(Text(CertificateNumber));
        QByteArray result = c.SignXML(Text(Xml).toUtf8());
        if (!result.isEmpty() && static_cast<unsigned char>(result.front()) == 255)
            result.remove(0, 1);
        return NewString(result);
    } catch (...) {
        try {
            WriteTrace(QStringLiteral("SignXML"), QStringLiteral("Answer"), QStringLiteral("Exception"),
                       ExceptionMessage(std::current_exception()));
        } catch (...) {
        }
        return NewString(QByteArray());
    }
}

} // namespace

extern "C" {

MAVU_API char* GetTokenMavu(MavuByte mavuNS, const char* CertificateNumber, MavuBool TestEnvironment, const char* Uri,
                            int32_t Timeout)
{
    return GetToken(NsFromOrdinal(mavuNS), CertificateNumber, TestEnvironment, Uri, Timeout);
}

MAVU_API char* GetTokenMavuSharp(int32_t mavuNS, const char* CertificateNumber, MavuBool TestEnvironment,
                                 const char* Uri, int32_t Timeout)
{
    return GetToken(NsFromOrdinal(mavuNS), CertificateNumber, TestEnvironment, Uri, Timeout);
}

MAVU_API char* SendToMavu(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Token, const char* Data,
                          const char* CertificateNumber, MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    return Send("SendToMavu", NsFromOrdinal(mavuNS), AMethod, IsSigned, Token, Data, CertificateNumber, TestEnvironment,
                Url, Timeout, true);
}

MAVU_API char* SendToMavuEx(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Data,
                            MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    return Send("SendToMavuEx", NsFromOrdinal(mavuNS), AMethod, IsSigned, nullptr, Data, nullptr, TestEnvironment, Url,
                Timeout, false);
}

MAVU_API char* SendToMavuSharp(int32_t mavuNS, const char* Token, const char* Data, const char* CertificateNumber,
                               MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    return Send("SendToMavu", NsFromOrdinal(mavuNS), MAVU_SM_POST, 1, Token, Data, CertificateNumber, TestEnvironment,
                Url, Timeout, true);
}

MAVU_API MavuBool CertificateDialog(const char* StoreName, char** CertificateText, char** ErrorText)
{
    QByteArray line, error;
    const bool chosen = DialogLine(StoreName, line, error);
    SetOut(CertificateText, line);
    SetOut(ErrorText, error);
    return chosen ? 1 : 0;
}

MAVU_API MavuBool CertificateDialogEx(const char* StoreName, TCertificateInfo* Info, char** ErrorText)
{
    TCertificateInfo local;
    QByteArray error;
    const bool chosen = DialogInfo(StoreName, local, error);
    if (Info)
        *Info = local;
    SetOut(ErrorText, error);
    return chosen ? 1 : 0;
}

MAVU_API char* CertificateDialogSharp(const char* StoreName)
{
    QByteArray line, error;
    return NewString(DialogLine(StoreName, line, error) ? line : error);
}

MAVU_API char* CertificateDialogExSharp(const char* StoreName)
{
    TCertificateInfo info;
    QByteArray error;
    if (DialogInfo(StoreName, info, error))
        return NewString(QByteArray(reinterpret_cast<const char*>(info.SerialNumber + 1), info.SerialNumber[0]));
    return NewString(error);
}

MAVU_API char* SignXML(const char* CertificateNumber, const char* Xml, MavuByte mavuNS)
{
    return Sign(CertificateNumber, Xml, NsFromOrdinal(mavuNS));
}

MAVU_API char* SignXMLSharp(const char* CertificateNumber, const char* Xml, int32_t mavuNS)
{
    return Sign(CertificateNumber, Xml, NsFromOrdinal(mavuNS));
}

MAVU_API void MavuFreeString(char* Text)
{
    std::free(Text);
}

} // extern "C"
