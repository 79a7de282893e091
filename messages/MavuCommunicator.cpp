#include "messages/MavuCommunicator.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/DateTimeUtils.h"
#include "common/Errors.h"
#include "messages/ExchangeLog.h"
#include "messages/ExchangeState.h"
#include "messages/MavuBinding.h"
#include "messages/MavuThread.h"
#include "messages/NomenclatureMessages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <map>

namespace {

// The answers of the authentication service for the kind of counterpart they came from, keyed by the upper-case
// certificate number (certificate numbers compare without regard to case). Lives until program end, until an
// exchange with another kind, or until replaced.
struct TTokenCache
{
    std::map<QString, std::unique_ptr<TMavuAuthMessage>> answers;
    TMavuNS kind = TMavuNS::ns_Mavu;
};

TTokenCache& Tokens()
{
    static TTokenCache cache;
    return cache;
}

// The cached answer for the certificate, or null.
TMavuAuthMessage* CachedAnswer(const QString& certificateNumber)
{
    const auto it = Tokens().answers.find(certificateNumber.toUpper());
    return it == Tokens().answers.end() ? nullptr : it->second.get();
}

constexpr int32_t kTokenTimeoutSeconds = 60;

QString NoAnswerText()
{
    return QStringLiteral("Няма отговор от сървъра.");
}

// The token or challenge text of an authentication answer; empty for an answer without one (an error answer).
QString AuthText(const TMavuAuthMessage& answer)
{
    if (answer.GetAuthMessageType() == TAuthMessageType::amt_Challenge) {
        const TMavuChallenge* challenge = answer.ContentAsChallenge();
        return challenge ? challenge->fChallenge : QString();
    }
    const TMavuToken* token = answer.ContentAsToken();
    return token ? token->fAccessToken : QString();
}

// A token whose expiresOn (UTC) is not later than now, or cannot be read, has expired; a challenge never does.
bool HasExpired(const TMavuAuthMessage& answer)
{
    if (answer.GetAuthMessageType() == TAuthMessageType::amt_Challenge)
        return false;
    const TMavuToken* token = answer.ContentAsToken();
    if (!token)
        return true;
    try {
        QString text = token->fExpiresOn.left(19);
        text.replace(QLatin1Char('T'), QLatin1Char(' '));
        return ISO8601ToDate(text) <= QDateTime::currentDateTime();
    } catch (const EError&) {
        return true;
    }
}

// Runs one library call on a worker thread while the user-interface thread keeps processing events: the library
// may block for its whole timeout, and a certificate dialog it opens needs the user-interface thread free.
template <class Call> QString RunOnWorker(Call call)
{
    // The worker owns what it writes: an abandoned wait leaves it running after this frame is gone.
    auto result = std::make_shared<QString>();
    std::unique_ptr<QThread> worker(QThread::create([result, call] { *result = call(); }));
    if (!WaitProcessingEvents(*worker)) {
        (void)worker.release(); // still inside the library; the process is ending
        return QString();
    }
    return *result;
}

QString AbandonedText()
{
    return QStringLiteral("Обменът е прекъснат: програмата се затваря.");
}

bool IsFundKind(TMavuNS kind)
{
    return kind == TMavuNS::ns_nHif_RestApi || kind == TMavuNS::ns_nHif_RestApiXml;
}

QString CounterpartText(TMavuNS kind)
{
    return IsFundKind(kind) ? QStringLiteral("НЗОК") : QStringLiteral("националната система");
}

// A host part is usable when it names a host and nothing in it needs escaping (blanks, control characters).
bool IsUsableHost(const QString& hostPart)
{
    // A configured host carries no scheme: "https://" written into the setting would make the scheme the host.
    if (hostPart.isEmpty() || hostPart.contains(QStringLiteral("://")))
        return false;
    for (const QChar c : hostPart)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const QUrl url(QStringLiteral("https://") + hostPart, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QString HostProblem(const QString& configuredHost, TMavuNS kind, bool testEnvironment)
{
    const QString key = EndpointHostKey(kind, testEnvironment);
    if (configuredHost.trimmed().isEmpty())
        return QStringLiteral("Не е зададен адресът на %1: попълнете [endpoints] %2 в pSettings.ini.")
            .arg(CounterpartText(kind), key);
    return QStringLiteral("Адресът на %1 (%2) е неправилен: поправете [endpoints] %3 в pSettings.ini.")
        .arg(CounterpartText(kind), configuredHost, key);
}

// Shows the waiting window for the life of the object, when asked to and a window is installed; afterwards the
// next exchange shows it again whatever happened.
class TWaitingScope
{
public:
    TWaitingScope(bool& showFlag, const QString& counterpart) : fShowFlag(showFlag)
    {
        if (fShowFlag)
            fHook = AppServices().WaitingWindow();
        if (fHook) {
            fHook->ShowWaiting(QStringLiteral("Очаква се отговор от ") + counterpart + QLatin1Char('.'),
                               AppFile(QStringLiteral("images/45.gif")));
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
        }
    }
    ~TWaitingScope()
    {
        if (fHook)
            fHook->HideWaiting();
        fShowFlag = true;
    }
    TWaitingScope(const TWaitingScope&) = delete;
    TWaitingScope& operator=(const TWaitingScope&) = delete;

private:
    bool& fShowFlag;
    IWaitingWindowHook* fHook = nullptr;
};

} // namespace

QString EndpointHostKey(TMavuNS kind, bool testEnvironment)
{
    if (IsFundKind(kind))
        return testEnvironment ? QStringLiteral("fundApiHostTest") : QStringLiteral("fundApiHost");
    return testEnvironment ? QStringLiteral("apiHostTest") : QStringLiteral("apiHost");
}

QString EndpointProblem(const TMavuNSInfo& ns, bool testEnvironment)
{
    const QString host = testEnvironment ? ns.UriForTest : ns.Uri;
    return IsUsableHost(host) ? QString() : HostProblem(host, ns.TypeNS, testEnvironment);
}

QString ExchangeUrlProblem(const QString& url, TMavuNS kind, bool testEnvironment)
{
    const QString scheme = QStringLiteral("https://");
    const QString rest = url.startsWith(scheme, Qt::CaseInsensitive) ? url.mid(scheme.size()) : QString();
    const QString hostPart = rest.left(rest.indexOf(u'/'));
    if (IsUsableHost(hostPart) && !url.contains(u' '))
        return {};
    return HostProblem(hostPart, kind, testEnvironment);
}

std::unique_ptr<TMavuMessage> BuildRefusal(const QString& className, const QString& text, const QString& key)
{
    std::unique_ptr<TMavuMessage> answer = TMavuMessage::Create(className);
    if (!answer->GetHeader())
        answer->SetHeader(std::make_unique<TMavuHeader>());
    answer->GetHeader()->fMessageType = QStringLiteral("9999");
    answer->GetHeader()->fRecipientId = QStringLiteral("Application");
    auto contents = std::make_unique<TMavuContent_ErrorRes>();
    TMavuError* error = contents->fError->AddItem();
    error->fType = QStringLiteral("E001");
    error->fReason = QStringLiteral("[endpoints] ") + key;
    error->fDescription = text;
    error->fFaultyAttribute = key;
    answer->SetContents(std::move(contents));
    return answer;
}

TMavuCommunicator::TMavuCommunicator(const TExchangeContext& context) : fContext(context)
{
    fNSInfo.TypeNS = Tokens().kind;
}

TMavuCommunicator::~TMavuCommunicator() = default;

void TMavuCommunicator::ClearTokenCache()
{
    Tokens().answers.clear();
    Tokens().kind = TMavuNS::ns_Mavu;
}

void TMavuCommunicator::SetpNSInfo(const TMavuNSInfo& info)
{
    // Tokens of one authentication service mean nothing to another.
    if (info.TypeNS != Tokens().kind) {
        Tokens().answers.clear();
        Tokens().kind = info.TypeNS;
    }
    fNSInfo = info;
    SetLastExchangeKind(info.TypeNS);
}

QString TMavuCommunicator::LoggedToken(const QString& certificateNumber)
{
    return MaskToken(ReadTokenFromList(certificateNumber));
}

std::unique_ptr<TMavuMessage> TMavuCommunicator::Send(const TMavuMessage& m, const QString& certificateNumber,
                                                      const QString& path, bool aTest)
{
    const TMavuNSInfo ns = m.GetMavuNS();
    SetpNSInfo(ns);

    const bool codeList = dynamic_cast<const TMavuMessage_N*>(&m) != nullptr;
    TSendMethod method = TSendMethod::sm_Post;
    QString body;
    try {
        switch (ns.TypeNS) {
        case TMavuNS::ns_nHif_RestApi:
            if (codeList)
                method = TSendMethod::sm_Get;
            else
                body = m.SaveToJSON();
            break;
        case TMavuNS::ns_nHif_RestApiXml:
            body = m.SaveToXML();
            if (codeList)
                method = TSendMethod::sm_Get;
            break;
        default:
            body = m.SaveToXML();
            break;
        }
    } catch (const EError&) {
        body.clear();
    }

    if (certificateNumber.isEmpty() && ns.TypeNS != TMavuNS::ns_nHif_RestApi)
        return nullptr;
    const QString url = m.GetMessageURL(path, TestEnvironment());
    // The configured host itself, not only the URL: a proxy prefix would hide an empty host behind its own.
    const bool test = TestEnvironment();
    const QString problem = url.isEmpty() ? QString() : EndpointProblem(ns, test);
    if (!problem.isEmpty()) {
        LogToFile(url, QString(), body, problem);
        fShowWaitingForm = true;
        return BuildRefusal(m.ClassType().ClassName(), problem, EndpointHostKey(ns.TypeNS, test));
    }
    return Send(method, body, url, certificateNumber, m.ClassType().ClassName(), aTest);
}

std::unique_ptr<TMavuMessage> TMavuCommunicator::Send(TSendMethod method, const QString& data, const QString& url,
                                                      const QString& certificateNumber, const QString& className,
                                                      bool aTest)
{
    const TMavuNS kind = fNSInfo.TypeNS;
    if (url.isEmpty() || (data.isEmpty() && kind != TMavuNS::ns_nHif_RestApi))
        return nullptr;
    // Refused before any network activity (token request included): an empty or malformed host would only make
    // the library fail, or, worse, reach somewhere unintended.
    const bool test = TestEnvironment();
    if (const QString problem = ExchangeUrlProblem(url, kind, test); !problem.isEmpty()) {
        LogToFile(url, QString(), data, problem);
        fShowWaitingForm = true;
        return BuildRefusal(className, problem, EndpointHostKey(kind, test));
    }

    QString answer;
    try {
        answer = SendToMavuThread(method, data, url, certificateNumber, aTest);
        if (answer.isEmpty()) {
            LogToFile(url, LoggedToken(certificateNumber), data,
                      ExchangesAbandoned() ? AbandonedText() : NoAnswerText());
            return nullptr;
        }
        std::unique_ptr<TMavuMessage> result;
        if (kind == TMavuNS::ns_nHif_RestApi) {
            QJsonParseError parseError;
            QJsonDocument::fromJson(answer.toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                LogToFile(url, QStringLiteral("Невалиден JSON на format."), data, answer);
                return nullptr;
            }
            result = TMavuMessage::BuildFromJSON(answer, className, QStringLiteral("C002"));
            if (result->MessageTypeIsError())
                LogToFile(url, certificateNumber, data, answer);
            return result;
        }
        if (!answer.contains(QStringLiteral(":message")) && kind != TMavuNS::ns_nHif_RestApiXml) {
            LogToFile(url, QStringLiteral("Невалиден \"NS:message\" на XML."), data, answer);
            return nullptr;
        }
        result = TMavuMessage::BuildFromXML(answer, className);
        if (result->MessageTypeIsError())
            LogToFile(url, LoggedToken(certificateNumber), data, answer);
        return result;
    } catch (const std::exception& e) {
        LogToFile(url, LoggedToken(certificateNumber), QString::fromUtf8(e.what()), answer);
        return nullptr;
    }
}

QString TMavuCommunicator::SendToMavuThread(TSendMethod method, const QString& data, const QString& url,
                                            const QString& certificateNumber, bool /*aTest*/)
{
    const TMavuNS kind = fNSInfo.TypeNS;
    const TWaitingScope waiting(fShowWaitingForm,
                                kind == TMavuNS::ns_Mavu ? QStringLiteral("Mavu") : QStringLiteral("Nhif"));
    QString received;
    try {
        QString token;
        if (fRequireAuth && (kind == TMavuNS::ns_Mavu || kind == TMavuNS::ns_nHif))
            token = GetToken(certificateNumber);
        auto worker = std::make_unique<TMavuThread>(kind, method, fNSInfo.Signed, data, url, certificateNumber, token);
        if (WaitProcessingEvents(*worker))
            received = worker->Result();
        else
            (void)worker.release(); // still inside the library; the process is ending
    } catch (const std::exception& e) {
        LogToFile(url, fRequireAuth ? LoggedToken(certificateNumber) : QStringLiteral("Without Certificate!"),
                  QString::fromUtf8(e.what()), received);
    }
    return received;
}

QString TMavuCommunicator::GetToken(const QString& certificateNumber)
{
    if (!fRequireAuth)
        return QString();
    if (const TMavuAuthMessage* cached = CachedAnswer(certificateNumber)) {
        const QString text = AuthText(*cached);
        if (!text.isEmpty() && !HasExpired(*cached))
            return text;
    }
    return GetTokenMavu(certificateNumber);
}

QString TMavuCommunicator::ReadTokenFromList(const QString& certificateNumber)
{
    const TMavuAuthMessage* cached = CachedAnswer(certificateNumber);
    return cached ? AuthText(*cached) : QString();
}

QString TMavuCommunicator::GetTokenMavu(const QString& certificateNumber)
{
    const TMavuBinding* mavu = MavuBinding();
    if (!mavu || !mavu->GetTokenMavu)
        return QString();
    const auto kind = static_cast<MavuByte>(fNSInfo.TypeNS);
    const MavuBool test = TestEnvironment();
    const QByteArray number = certificateNumber.toUtf8();
    const QString answer = RunOnWorker([mavu, kind, test, &number] {
        return mavu->Take(mavu->GetTokenMavu(kind, number.constData(), test, "", kTokenTimeoutSeconds));
    });
    if (answer.isEmpty() || !answer.contains(QStringLiteral(":message")))
        return QString();
    std::unique_ptr<TMavuAuthMessage> parsed;
    try {
        parsed = TMavuAuthMessage::BuildFromXML(answer);
    } catch (const EError&) {
        return QString();
    }
    // An error answer is kept too: it has no access token, so the next send asks again.
    const QString text = AuthText(*parsed);
    Tokens().answers[certificateNumber.toUpper()] = std::move(parsed);
    return text;
}

QString TMavuCommunicator::DownloadFile(TSendMethod method, const QString& url, const QString& certificateNumber)
{
    TMavuNSInfo info = fNSInfo;
    info.TypeNS = TMavuNS::ns_Mavu;
    info.Signed = false;
    SetpNSInfo(info);
    return SendToMavuThread(method, QString(), url, certificateNumber);
}

void TMavuCommunicator::LogToFile(const QString& url, const QString& token, const QString& data, const QString& result)
{
    WriteExchangeLog(url, token, data, result);
}
