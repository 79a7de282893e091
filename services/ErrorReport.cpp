/*
 * Sends error reports to a SOAP service over HTTP on a background thread. QueueText fills a
 * TErravoServiceMessage from the active session and scrubs secrets, then Queue hands it to a
 * worker started on first use. Run sends one message at a time through SendReportError with
 * libcurl and stores the outcome in it; an empty outcome means accepted. The service owns every
 * queued message until destroyed, so returned pointers stay valid for polling. Stop gives a send
 * in progress a grace period, then aborts it through the progress callback and joins; a shared
 * instance is built lazily from settings.
 */
#include "ErrorReport.h"

#include "accounts/UserSession.h"
#include "common/AppVersion.h"
#include "common/IniFile.h"
#include "common/Settings.h"
#include "services/ErrorHandling.h"

#include <QSysInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

const char* const kReportAgentUnreachable = "Агентът за качество не е достъпен.";
// Ends with CR LF, so the fault text appended after it starts on its own line.
const char* const kReportAgentRefused = "Агентът за качество е достъпен, но не обработи заявката.\r\n";

namespace {

const QString kSoapNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

QString Unreachable()
{
    return QString::fromUtf8(kReportAgentUnreachable);
}

// "Агентът … не е достъпен." with the error class and text of a failure other than an unparsable answer.
QString UnreachableWith(const char* errorClass, const QString& text)
{
    // A failed HTTP status gives, for example, the unreachable text, then "\r\nEHTTPError: HTTP
    // 500".
    return Unreachable() + QStringLiteral("\r\n%1: %2").arg(QLatin1String(errorClass), text);
}

QString UserName()
{
    // Uses the account name of the effective user, and falls back to USER when the lookup fails.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString CpuKind()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    // ia64 is tested first because it also contains "64". After it, x86_64 or arm64 give 64-bit,
    // and any name not listed gives unknown.
    if (arch == QLatin1String("ia64"))
        return QStringLiteral("Itanium");
    if (arch.contains(QLatin1String("64")))
        return QStringLiteral("64-bit");
    if (arch == QLatin1String("i386") || arch == QLatin1String("arm") || arch == QLatin1String("mips") ||
        arch == QLatin1String("power"))
        return QStringLiteral("32-bit");
    return QStringLiteral("unknown");
}

size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
    // curl may call this several times per answer. Returning the full byte count lets curl go on;
    // a smaller number would end the transfer with an error.
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

int AbortWhenStopped(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes curl abort the transfer. curl polls this during the transfer, which
    // is how Stop cancels a send in progress.
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// The fault text of a SOAP fault answer, empty otherwise; `parsed` tells whether the answer was well-formed XML and
// `envelope` whether it was a SOAP envelope at all.
QString FaultOf(const QByteArray& answer, bool& parsed, bool& envelope)
{
    // Fault is matched by local name in any namespace, and faultstring is read only after a Fault
    // element has started.
    QXmlStreamReader xml(answer);
    QString fault;
    bool inFault = false;
    envelope = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("Envelope") && xml.namespaceUri() == kSoapNamespace)
            envelope = true;
        else if (name == QLatin1String("Fault"))
            inFault = true;
        else if (inFault && name == QLatin1String("faultstring"))
            fault = xml.readElementText();
    }
    parsed = !xml.hasError();
    // A Fault without a faultstring still yields "SOAP Fault", so the caller can tell a refusal
    // from success.
    return inFault ? (fault.isEmpty() ? QStringLiteral("SOAP Fault") : fault) : QString();
}

} // namespace

QString TErravoServiceMessage::Error() const
{
    std::lock_guard lock(fOutcomeLock);
    return fError;
}

// fDone is stored with release order after fError is set, so a thread that reads fDone as true
// with acquire order sees the outcome.
void TErravoServiceMessage::SetOutcome(const QString& error)
{
    {
        std::lock_guard lock(fOutcomeLock);
        fError = error;
    }
    fDone.store(true, std::memory_order_release);
}

QString DefaultReportNamespace()
{
    // Ends with '/', so appending "ReportError" gives the SOAPAction value that SendReportError
    // sends.
    return QStringLiteral("urn:zorvik:erravo/");
}

QString GetSystemInfo()
{
    return QStringLiteral("Computer: %1; User: %2; CPU: %3 x %4")
        .arg(QSysInfo::machineHostName(), UserName())
        .arg(std::max(1u, std::thread::hardware_concurrency()))
        .arg(CpuKind());
}

QString GetOSInfo()
{
    return QStringLiteral("%1 (%2 %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

QByteArray BuildReportErrorRequest(const TErravoServiceMessage& message, const QString& namespaceUri)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    // Binding the prefix before the envelope writes the elements as soap:Envelope and soap:Body.
    xml.writeNamespace(kSoapNamespace, QStringLiteral("soap"));
    xml.writeStartElement(kSoapNamespace, QStringLiteral("Envelope"));
    xml.writeStartElement(kSoapNamespace, QStringLiteral("Body"));
    // The service namespace becomes the default, so ReportError and its fields carry no prefix.
    xml.writeDefaultNamespace(namespaceUri);
    xml.writeStartElement(namespaceUri, QStringLiteral("ReportError"));
    xml.writeStartElement(namespaceUri, QStringLiteral("error"));
    // A reader turns a raw CR LF into LF; written as a character reference the CR survives.
    auto field = [&](const char* name, const QString& value) {
        xml.writeStartElement(namespaceUri, QLatin1String(name));
        const QStringList parts = value.split(u'\r');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                xml.writeEntityReference(QStringLiteral("#13"));
            xml.writeCharacters(parts.at(i));
        }
        xml.writeEndElement();
    };
    field("StartDateTime",
          message.DateTime.toOffsetFromUtc(message.DateTime.offsetFromUtc()).toString(Qt::ISODateWithMs));
    field("ProductName", message.ProductName);
    field("ProductVersion", ReadAppVersion().ToString());
    field("ShortDescription", message.MessageText);
    field("StackTrace", message.StackTrace);
    field("OS", GetOSInfo());
    field("SystemInformation", GetSystemInfo());
    field("ProductInformation", message.ProductInfo);
    field("UserIdentification", message.UserInfo);
    field("Recurrence", QStringLiteral("3"));
    field("UserNotes", QString());
    field("Sender", QStringLiteral("0"));
    xml.writeEndElement(); // error
    xml.writeEndElement(); // ReportError
    xml.writeEndElement(); // Body
    xml.writeEndElement(); // Envelope
    xml.writeEndDocument();
    return out;
}

QString SendReportError(const TErravoServiceMessage& message, const QString& url, const QString& namespaceUri,
                        const TReportTimeouts& timeouts, const std::atomic<bool>& abort)
{
    // An unconfigured endpoint counts as unreachable, without any request being tried.
    if (url.isEmpty())
        return Unreachable();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return Unreachable();
    const QByteArray body = BuildReportErrorRequest(message, namespaceUri);
    const QByteArray urlBytes = url.toUtf8();
    // The header value is the namespace plus the operation name, in double quotes.
    const QByteArray action = "SOAPAction: \"" + (namespaceUri + QStringLiteral("ReportError")).toUtf8() + '"';
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, action.constData());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    QByteArray answer;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must outlive curl_easy_perform, as it
    // does here.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as this runs on the worker
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.Connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeouts.Total.count()));
    // libcurl calls the progress function only with NOPROGRESS off; without this line
    // AbortWhenStopped would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));
    // Only http and https URLs are accepted.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // curl's detailed error buffer is preferred; when it is empty, the generic text for the
        // code is used.
        const QString text = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
        return UnreachableWith("ETransportError", text);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool parsed = false;
    bool envelope = false;
    const QString fault = FaultOf(answer, parsed, envelope);
    // A SOAP fault is reported as a refusal whatever the HTTP status was.
    if (!fault.isEmpty())
        return QString::fromUtf8(kReportAgentRefused) + fault;
    if (status >= 200 && status < 300) {
        // A 2xx answer counts as accepted only when it is well-formed XML holding a SOAP envelope;
        // anything else is treated as not reaching the service.
        if (!parsed || !envelope)
            return Unreachable();
        return {};
    }
    return UnreachableWith("EHTTPError", QStringLiteral("HTTP %1").arg(status));
}

TErravoService::TErravoService(QString endpoint, QString namespaceUri)
    : fEndpoint(std::move(endpoint)), fNamespace(std::move(namespaceUri))
{
    // Once, on the creating thread, before the worker makes its first handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

TErravoService::~TErravoService()
{
    // Joins the worker before the members it uses are destroyed.
    Stop();
}

TErravoServiceMessage* TErravoService::Queue(std::unique_ptr<TErravoServiceMessage> message)
{
    // fMessages keeps ownership for the service's lifetime, while fQueue holds pointers only to
    // messages still waiting.
    TErravoServiceMessage* queued = message.get();
    fMessages.push_back(std::move(message));
    {
        std::lock_guard lock(fQueueLock);
        fQueue.push_back(queued);
    }
    // The worker starts with the first message and is not restarted once Stop has set fStop.
    if (!fThread.joinable() && !fStop)
        fThread = std::thread(&TErravoService::Run, this);
    fWake.notify_one();
    return queued;
}

void TErravoService::Stop(std::chrono::milliseconds grace)
{
    {
        std::unique_lock lock(fQueueLock);
        fStop = true;
        fWake.notify_all();
        // Waits up to grace for a send in progress to finish on its own; the predicate returns at
        // once when the worker is idle.
        fIdle.wait_for(lock, grace, [this] { return !fSending; });
    }
    // After the grace period, a transfer still running is aborted through AbortWhenStopped, so
    // join does not wait for curl's timeouts.
    fAbort = true;
    if (fThread.joinable())
        fThread.join();
}

std::vector<const TErravoServiceMessage*> TErravoService::Messages() const
{
    std::vector<const TErravoServiceMessage*> out;
    for (const auto& m : fMessages)
        out.push_back(m.get());
    return out;
}

void TErravoService::Run()
{
    // Messages still queued when fStop is set are not sent.
    while (!fStop) {
        TErravoServiceMessage* message = nullptr;
        {
            std::unique_lock lock(fQueueLock);
            if (fQueue.empty()) {
                // Idle: look again after 100 ms, or at once when a report comes or the service stops.
                fWake.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            // Checked again under the lock, so no message is taken after Stop has set the flag.
            if (fStop)
                break;
            message = fQueue.front();
            fQueue.pop_front();
            // Setting fSending under the same lock lets Stop's wait see that a send is in
            // progress.
            fSending = true;
        }
        // A URL set on the message overrides the service endpoint.
        const QString url = message->ServiceUrl.isEmpty() ? fEndpoint : message->ServiceUrl;
        QString outcome;
        try {
            outcome = SendReportError(*message, url, fNamespace, fTimeouts, fAbort);
        } catch (const std::exception& e) {
            // An exception while building or sending becomes the outcome text, so every taken
            // message gets an outcome and the thread keeps running.
            outcome = Unreachable() + QStringLiteral("\r\n%1: %2").arg(ErrorClassName(e), QString::fromUtf8(e.what()));
        }
        message->SetOutcome(outcome);
        {
            std::lock_guard lock(fQueueLock);
            fSending = false;
        }
        // Notified only after fSending is cleared, so Stop's predicate sees the new state.
        fIdle.notify_all();
    }
}

namespace {
std::unique_ptr<TErravoServiceZorvik> gInstance;
}

TErravoServiceZorvik& TErravoServiceZorvik::Instance()
{
    // Built on first use from the endpoints section of the settings file; a missing
    // reportNamespace takes the default.
    if (!gInstance) {
        const TIniFile ini(SettingsFilePath());
        const QString section = QStringLiteral("endpoints");
        QString ns = ini.ReadString(section, QStringLiteral("reportNamespace")).trimmed();
        if (ns.isEmpty())
            ns = DefaultReportNamespace();
        gInstance.reset(new TErravoServiceZorvik(
            EndpointUrl(ini.ReadString(section, QStringLiteral("errorReport")).trimmed()), ns));
    }
    return *gInstance;
}

void TErravoServiceZorvik::FreeInstance()
{
    // Destroys the service, whose destructor stops and joins the worker; the next Instance() reads
    // the settings again.
    gInstance.reset();
}

bool TErravoServiceZorvik::HasInstance()
{
    return gInstance != nullptr;
}

QString TErravoServiceZorvik::EndpointUrl(const QString& configured)
{
    if (configured.isEmpty() || configured.contains(QLatin1String("://")))
        return configured;
    return QStringLiteral("http://") + configured;
}

TErravoServiceMessage* TErravoServiceZorvik::QueueText(const QString& messageText, const QString& stackTrace)
{
    auto message = std::make_unique<TErravoServiceMessage>();
    message->ServiceUrl = Endpoint();
    message->ProductName = QStringLiteral("Zorvik P");
    // Identifies the report by the practice of the active session's user.
    message->UserInfo = QStringLiteral("Практика: ") + ActiveSession().User().Practice;
    message->ProductInfo = QStringLiteral("Информация за продукта");
    // Scrubbed before queueing, so masked values are what goes into the request body.
    message->MessageText = ScrubSecrets(messageText);
    message->StackTrace = ScrubSecrets(stackTrace);
    return Queue(std::move(message));
}
