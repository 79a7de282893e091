// The exported C functions. Every body that can fail runs inside Guard, the one catch-all wrapper: it writes the
// exception record to the trace log and turns any exception into the function's answer for a failure (the error
// answer, or what the function makes of it: false with the error answer in ErrorText, empty text for SignXML).
// Nothing thrown inside may cross the C boundary.

#define MAVU_BUILDING_LIBRARY
#include "common/DateTimeUtils.h"
#include "mavu/include/Mavu.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/GuiThread.h"
#include "mavu/src/HttpCodes.h"
#include "mavu/src/MavuEnvironment.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace mavu;

// The asserts pin the record's size and field offsets to the layout the C callers read, so a field
// change fails the build instead of shifting data under them. By the offsets, SerialNumber spans
// 41 bytes and each date 8.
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
    // One byte more than the text is allocated, for the terminating NUL. The block comes from
    // malloc, so MavuFreeString's free releases it; a failed allocation answers null.
    auto* p = static_cast<char*>(std::malloc(size_t(text.size()) + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, text.constData(), size_t(text.size()));
    p[text.size()] = '\0';
    return p;
}

void SetOut(char** out, const QByteArray& text)
{
    // A null out-pointer is allowed and simply gets nothing.
    if (out)
        *out = NewString(text);
}

QString Text(const char* p)
{
    // Null reads as an empty text; any other pointer is read as UTF-8.
    return p ? QString::fromUtf8(p) : QString();
}

QString ExceptionMessage(std::exception_ptr e)
{
    // The order of the catches matters. EError gives its own message, and bad_alloc gets a fixed
    // text before the general std::exception branch can take it. Anything else gets a fixed text.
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
QByteArray FailureAnswer(TMavuNS ns, const QString& func, std::exception_ptr e) noexcept
{
    // The exception record is written whether or not tracing is on, with the function's name in
    // the uri field. If even this throws, the answer is empty.
    try {
        const QString message = ExceptionMessage(e);
        WriteTrace(func, QStringLiteral("Answer"), QStringLiteral("Exception"), message);
        return BuildErrorAnswer(ns, message, QString(), func);
    } catch (...) {
        return QByteArray();
    }
}

// The one guard of the exported bodies (a catch-all thunk): the body's result, or, when anything is thrown, what
// onFailure makes of the error answer of the exception (kind ns, function name func; its record is in the trace
// log). onFailure only stores and copies; should even that throw, the result is the empty value of its type.
template <class Body, class OnFailure>
auto Guard(TMavuNS ns, const char* func, Body&& body, OnFailure&& onFailure) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        // The exception is first turned into the error answer of kind ns; only then does onFailure
        // decide what the caller gets.
        const QByteArray answer = FailureAnswer(ns, QString::fromLatin1(func), std::current_exception());
        try {
            return onFailure(answer);
        } catch (...) {
            return decltype(body()){};
        }
    }
}

// The failure answer of the functions that answer text: the error answer itself.
char* FailureText(const QByteArray& answer)
{
    return NewString(answer);
}

// The token request is a GET by TMavuTokenComunicator. Status 200 returns the body; any other
// status, for example 401, returns BuildHttpError built from the body. Requests and responses are
// traced only when [debug] trace is above 0.
QByteArray GetToken(TMavuNS ns, const char* CertificateNumber, MavuBool TestEnvironment, const char* Uri,
                    int32_t Timeout)
{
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
}

// SendToMavu (withCertificate) and SendToMavuEx.
QByteArray Send(const char* func, TMavuNS ns, MavuByte AMethod, MavuBool IsSigned, const char* Token, const char* Data,
                const char* CertificateNumber, MavuBool TestEnvironment, const char* Url, int32_t Timeout,
                bool withCertificate)
{
    const TMavuSettings& settings = Settings();
    const QString url = Text(Url);
    const QString data = Text(Data);
    const TSendMethod method = MethodFromOrdinal(AMethod);
    if (settings.Tracing())
        WriteTrace(url, QString::fromLatin1(func), QStringLiteral("request"), data);
    TMavuSendComunicator c;
    c.SetMavuNS(ns);
    c.SetTestEnvironment(TestEnvironment != 0);
    // With tracing on, the [debug] timeout replaces the caller's Timeout.
    c.SetTimeout(settings.Tracing() ? settings.timeout : Timeout);
    // SendToMavuEx passes no certificate or token and sets withCertificate false, so it neither
    // looks a certificate up nor shows the dialog.
    if (withCertificate) {
        c.SetCertificateNumber(Text(CertificateNumber));
        c.Token = Text(Token);
    }
    c.DataToSend = data;
    c.SetUri(url);
    // When a dialog is needed it is shown before sending, so the certificate is known when the
    // request goes out.
    if (withCertificate)
        c.DetectCertificate();
    // The fund's REST kind goes through SendRest, which does not sign; every other kind goes
    // through Send.
    const int status =
        ns == TMavuNS::ns_nHif_RestApi ? c.SendRest(method, IsSigned != 0) : c.Send(method, IsSigned != 0);
    // Status 0 means nothing was sent, so there is no raw response to trace.
    if (settings.Tracing() && status != 0)
        WriteTrace(c.Uri(), QStringLiteral("SendToMavu"), QStringLiteral("Responce RAW "), c.ReceiveData());
    // SendToMavu passes 200, 400 and 500 through, while SendToMavuEx passes only 200. So a 400
    // reaches a SendToMavu caller unchanged but becomes the error answer for SendToMavuEx. Status
    // 0 is accepted by neither.
    const bool accepted = withCertificate ? THttpCodes::GetExcluded(status) : status == 200;
    if (!accepted)
        return c.BuildHttpError(status, c.ReceiveData());
    return c.Answer(method);
}

// Writes a length-prefixed string: byte 0 holds the byte count and the text follows, at most
// capacity bytes, with no terminator.
void PutShortString(unsigned char* field, size_t capacity, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (size_t(bytes.size()) > capacity) {
        // Cut at a character boundary: never leave half of a UTF-8 sequence.
        qsizetype cut = qsizetype(capacity);
        // Steps back while bytes[cut] is a continuation byte, so the cut lands on the start of a
        // character. For example, "aéé" is 61 C3 A9 C3 A9; with capacity 4, bytes[4] is A9, so cut
        // moves to 3, lands on C3, and the field keeps "aé".
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    field[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(field + 1, bytes.constData(), size_t(bytes.size()));
}

// Runs the dialog over the store; null when cancelled. Throws when the dialogs are turned off: the answer then names
// why no certificate came.
TCertificateRef RunDialog(const char* StoreName)
{
    if (DialogsTurnedOff())
        throw EMavuError(NoCertificateChosenText());
    QString store = Text(StoreName);
    // An empty or blank store name opens the "MY" store.
    if (store.trimmed().isEmpty())
        store = QStringLiteral("MY");
    TCertStore certificates;
    certificates.Open(store);
    return ChooseCertificate(certificates);
}

// CertificateDialog's text of a chosen certificate.
QByteArray CertificateLine(const TStoreCertificate& cert)
{
    // The fields are tab-separated and the line ends with a tab: serial, subject CN, issuer CN,
    // valid-from, valid-to, then "True" or "False" for validity today.
    const QString tab = QStringLiteral("\t");
    const QString valid = cert.ReportedValid(QDate::currentDate()) ? QStringLiteral("True") : QStringLiteral("False");
    return (cert.SerialNumber() + tab + cert.SubjectCN() + tab + cert.IssuerCN() + tab +
            FormatReadableDateTime(cert.ValidFrom()) + tab + FormatReadableDateTime(cert.ValidTo()) + tab + valid + tab)
        .toUtf8();
}

// CertificateDialogEx's record of a chosen certificate (cleared when none was chosen).
TCertificateInfo CertificateRecord(const TStoreCertificate* cert)
{
    TCertificateInfo info;
    // The record is zeroed first, so unused bytes and the no-certificate case are all zeros; a
    // serial length of zero then means nothing was chosen.
    std::memset(&info, 0, sizeof info);
    if (!cert)
        return info;
    // Each capacity is the field size less the length byte; the serial is also cut to 40
    // characters.
    PutShortString(info.SerialNumber, sizeof info.SerialNumber - 1, cert->SerialNumber().left(40));
    PutShortString(info.Name, sizeof info.Name - 1, cert->SubjectCN());
    PutShortString(info.Publisher, sizeof info.Publisher - 1, cert->IssuerCN());
    info.ValidFrom = DateTimeToOADate(cert->ValidFrom());
    info.ValidTo = DateTimeToOADate(cert->ValidTo());
    info.Valid = cert->ReportedValid(QDate::currentDate()) ? 1 : 0;
    return info;
}

QByteArray SerialOf(const TCertificateInfo& info)
{
    // The serial's bytes follow its length byte, so a zeroed record gives an empty text.
    return QByteArray(reinterpret_cast<const char*>(info.SerialNumber + 1), info.SerialNumber[0]);
}

// The certificate is looked up in the store by number. SignXML throws when it cannot sign, and the
// guard then answers empty text.
QByteArray Sign(const char* CertificateNumber, const char* Xml, TMavuNS ns)
{
    TMavuSendComunicator c;
    c.SetMavuNS(ns);
    c.SetCertificateNumber(Text(CertificateNumber));
    QByteArray result = c.SignXML(Text(Xml).toUtf8());
    // A result whose first byte is 255 loses that byte before it is returned.
    if (!result.isEmpty() && static_cast<unsigned char>(result.front()) == 255)
        result.remove(0, 1);
    return result;
}

// SignXML answers an empty text when it cannot sign.
char* NoSignature(const QByteArray&)
{
    return NewString(QByteArray());
}

} // namespace

extern "C" {

// Every exported text answer is allocated by NewString and must be released with MavuFreeString.
// The kind byte goes through NsFromOrdinal, so an unknown value counts as the national kind.
MAVU_API char* GetTokenMavu(MavuByte mavuNS, const char* CertificateNumber, MavuBool TestEnvironment, const char* Uri,
                            int32_t Timeout)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "GetTokenMavu", [&] { return NewString(GetToken(ns, CertificateNumber, TestEnvironment, Uri, Timeout)); },
        FailureText);
}

// Same as GetTokenMavu but takes the kind as a 32-bit integer; its trace records and failure name
// stay "GetTokenMavu".
MAVU_API char* GetTokenMavuSharp(int32_t mavuNS, const char* CertificateNumber, MavuBool TestEnvironment,
                                 const char* Uri, int32_t Timeout)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "GetTokenMavu", [&] { return NewString(GetToken(ns, CertificateNumber, TestEnvironment, Uri, Timeout)); },
        FailureText);
}

MAVU_API char* SendToMavu(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Token, const char* Data,
                          const char* CertificateNumber, MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "SendToMavu",
        [&] {
            return NewString(Send("SendToMavu", ns, AMethod, IsSigned, Token, Data, CertificateNumber, TestEnvironment,
                                  Url, Timeout, true));
        },
        FailureText);
}

// Sends without a certificate or token, and only status 200 is accepted.
MAVU_API char* SendToMavuEx(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Data,
                            MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "SendToMavuEx",
        [&] {
            return NewString(Send("SendToMavuEx", ns, AMethod, IsSigned, nullptr, Data, nullptr, TestEnvironment, Url,
                                  Timeout, false));
        },
        FailureText);
}

// Always a signed POST with a certificate; failures are recorded under the name "SendToMavu".
MAVU_API char* SendToMavuSharp(int32_t mavuNS, const char* Token, const char* Data, const char* CertificateNumber,
                               MavuBool TestEnvironment, const char* Url, int32_t Timeout)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "SendToMavu",
        [&] {
            return NewString(Send("SendToMavu", ns, MAVU_SM_POST, 1, Token, Data, CertificateNumber, TestEnvironment,
                                  Url, Timeout, true));
        },
        FailureText);
}

MAVU_API MavuBool CertificateDialog(const char* StoreName, char** CertificateText, char** ErrorText)
{
    return Guard(
        TMavuNS::ns_Mavu, "CertificateDialog",
        [&]() -> MavuBool {
            // A cancelled dialog answers 0 with empty texts. An empty ErrorText with 0 therefore
            // means cancel, while a non-empty one carries the error answer, such as when the
            // dialogs are turned off.
            const TCertificateRef cert = RunDialog(StoreName);
            const QByteArray line = cert ? CertificateLine(*cert) : QByteArray();
            SetOut(CertificateText, line);
            SetOut(ErrorText, QByteArray());
            return cert ? 1 : 0;
        },
        [&](const QByteArray& answer) -> MavuBool {
            SetOut(CertificateText, QByteArray());
            SetOut(ErrorText, answer);
            return 0;
        });
}

MAVU_API MavuBool CertificateDialogEx(const char* StoreName, TCertificateInfo* Info, char** ErrorText)
{
    return Guard(
        TMavuNS::ns_Mavu, "CertificateDialogEx",
        [&]() -> MavuBool {
            const TCertificateInfo info = CertificateRecord(RunDialog(StoreName).get());
            if (Info)
                *Info = info;
            SetOut(ErrorText, QByteArray());
            // Success is judged by the serial's length byte, because a cancelled dialog leaves the
            // record zeroed.
            return info.SerialNumber[0] != 0 ? 1 : 0;
        },
        [&](const QByteArray& answer) -> MavuBool {
            if (Info)
                std::memset(Info, 0, sizeof *Info);
            SetOut(ErrorText, answer);
            return 0;
        });
}

MAVU_API char* CertificateDialogSharp(const char* StoreName)
{
    return Guard(
        TMavuNS::ns_Mavu, "CertificateDialog",
        [&] {
            const TCertificateRef cert = RunDialog(StoreName);
            // An empty text means cancelled, while a failure returns the error answer itself, so
            // the caller tells them apart by content.
            return NewString(cert ? CertificateLine(*cert) : QByteArray());
        },
        FailureText);
}

MAVU_API char* CertificateDialogExSharp(const char* StoreName)
{
    return Guard(
        TMavuNS::ns_Mavu, "CertificateDialogEx",
        [&] { return NewString(SerialOf(CertificateRecord(RunDialog(StoreName).get()))); }, FailureText);
}

MAVU_API char* SignXML(const char* CertificateNumber, const char* Xml, MavuByte mavuNS)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    // A failure answers empty text rather than the error answer, so the error appears only in the
    // trace log.
    return Guard(
        ns, "SignXML", [&] { return NewString(Sign(CertificateNumber, Xml, ns)); }, NoSignature);
}

MAVU_API char* SignXMLSharp(const char* CertificateNumber, const char* Xml, int32_t mavuNS)
{
    const TMavuNS ns = NsFromOrdinal(mavuNS);
    return Guard(
        ns, "SignXML", [&] { return NewString(Sign(CertificateNumber, Xml, ns)); }, NoSignature);
}

// Releasing cannot fail: no guard.
MAVU_API void MavuFreeString(char* Text)
{
    // Frees what NewString allocated; free accepts null.
    std::free(Text);
}

} // extern "C"
