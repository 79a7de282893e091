#include "mavu/src/Pkcs11.h"

#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/GuiThread.h"
#include "mavu/src/MavuEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMap>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

// The token key is an RSA key with a method of our own, the way OpenSSL 3 still lets a key's private operation
// happen elsewhere (the PKCS#11 engine does the same); there is no PKCS#11 provider on these systems.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace mavu {

namespace {

struct TModule
{
    QString path;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    QString error; // why it cannot be used; empty when it can
};

// Loaded modules stay loaded and initialised to the end of the process: other sessions (and other libraries of the
// process) may hold the same module, and unloading one under them is what crashes programs at exit.
std::mutex gModulesMutex;
std::map<QString, std::unique_ptr<TModule>> gModules;

// Token state: one logged-in session per token, the PINs that opened them. Guarded by gTokenMutex, which is never
// held while a dialog is open.
struct TTokenState
{
    TModule* module = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Private key objects found in this session (handles live as long as the session).
    std::map<QByteArray, CK_OBJECT_HANDLE> keys;
};
std::mutex gTokenMutex;
std::map<QString, TTokenState> gTokens;
std::map<QString, QByteArray> gPins;
TPinPrompt gPinPrompt;
thread_local std::optional<QString> tTokenError;

QString TokenKey(const TTokenObject& where)
{
    return where.module + u'\n' + where.tokenSerial + u'\n' + where.tokenLabel;
}

void Wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

void ForgetPin(const QString& key)
{
    const auto it = gPins.find(key);
    if (it != gPins.end()) {
        Wipe(it->second);
        gPins.erase(it);
    }
}

QString Padded(const CK_UTF8CHAR* text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), qsizetype(size)).trimmed();
}

QString Hex(CK_RV rv)
{
    return QStringLiteral("0x%1").arg(qulonglong(rv), 8, 16, QLatin1Char('0'));
}

bool IsRemoval(CK_RV rv)
{
    switch (rv) {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_ERROR:
    case CKR_USER_NOT_LOGGED_IN:
        return true;
    default:
        return false;
    }
}

QString NotPresent(const QString& label)
{
    return QStringLiteral("Токенът „%1“ не е поставен или е изваден. Поставете го и повторете действието.").arg(label);
}

QString Locked(const QString& label)
{
    return QStringLiteral("ПИН кодът на токена „%1“ е блокиран. Отблокирайте го със средствата на издателя му.")
        .arg(label);
}

// What the token reports about the PIN tries left (PKCS#11 gives flags, not a count).
QString TriesText(CK_FLAGS flags)
{
    if (flags & CKF_USER_PIN_LOCKED)
        return QStringLiteral("ПИН кодът вече е блокиран.");
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return QStringLiteral("Остава един последен опит, след който ПИН кодът се блокира.");
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return QStringLiteral("Остават малко опити, преди ПИН кодът да бъде блокиран.");
    return QStringLiteral("Токенът не съобщава колко опита остават.");
}

QString Failure(const QString& label, const QString& what, CK_RV rv)
{
    if (IsRemoval(rv))
        return NotPresent(label);
    if (rv == CKR_PIN_LOCKED)
        return Locked(label);
    return QStringLiteral("Токенът „%1“ отказа %2 (код %3).").arg(label, what, Hex(rv));
}

TModule* LoadModule(const QString& path)
{
    {
        // Every use of a token key comes here: the module of a listed certificate is known by its real path.
        std::lock_guard lock(gModulesMutex);
        const auto known = gModules.find(path);
        if (known != gModules.end())
            return known->second.get();
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString real = canonical.isEmpty() ? path : canonical;
    std::lock_guard lock(gModulesMutex);
    auto& slot = gModules[real];
    if (slot)
        return slot.get();
    slot = std::make_unique<TModule>();
    TModule* m = slot.get();
    m->path = real;
    m->handle = dlopen(QFile::encodeName(real).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m->handle) {
        const char* why = dlerror();
        m->error = QStringLiteral("Модулът %1 не може да бъде зареден: %2").arg(real, QString::fromLocal8Bit(why));
        return m;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m->handle, "C_GetFunctionList"));
    if (!getList || getList(&m->f) != CKR_OK || !m->f) {
        m->f = nullptr;
        m->error = QStringLiteral("Библиотеката %1 не е модул PKCS#11.").arg(real);
        return m;
    }
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = m->f->C_Initialize(&args);
    if (rv == CKR_CANT_LOCK) // a module for single-threaded programs; the library calls it under its own lock
        rv = m->f->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        m->error = QStringLiteral("Модулът %1 не може да бъде инициализиран (код %2).").arg(real, Hex(rv));
        m->f = nullptr;
    }
    return m;
}

std::vector<CK_SLOT_ID> PresentSlots(TModule* m)
{
    CK_ULONG count = 0;
    if (m->f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0)
        return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (m->f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
        return {};
    slots.resize(count);
    return slots;
}

QByteArray Attribute(TModule* m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (m->f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    QByteArray value(qsizetype(a.ulValueLen), '\0');
    a.pValue = value.data();
    if (m->f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK)
        return {};
    value.resize(qsizetype(a.ulValueLen));
    return value;
}

std::vector<CK_OBJECT_HANDLE> FindObjects(TModule* m, CK_SESSION_HANDLE s, CK_ATTRIBUTE* templ, CK_ULONG count,
                                          CK_RV* rvOut = nullptr)
{
    std::vector<CK_OBJECT_HANDLE> found;
    CK_RV rv = m->f->C_FindObjectsInit(s, templ, count);
    if (rv == CKR_OK) {
        CK_OBJECT_HANDLE batch[32];
        CK_ULONG n = 0;
        while ((rv = m->f->C_FindObjects(s, batch, 32, &n)) == CKR_OK && n > 0)
            found.insert(found.end(), batch, batch + n);
        m->f->C_FindObjectsFinal(s);
    }
    if (rvOut)
        *rvOut = rv;
    return found;
}

void ReadTokenCertificates(TModule* m, CK_SLOT_ID slot, const CK_TOKEN_INFO& info, std::vector<TTokenCertificate>& out)
{
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    CK_RV rv = m->f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
    const QString label = Padded(info.label, sizeof info.label);
    if (rv != CKR_OK)
        throw EMavuError(Failure(label, QStringLiteral("четенето на сертификатите"), rv));
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
    for (CK_OBJECT_HANDLE o : FindObjects(m, s, templ, 2)) {
        TTokenCertificate cert;
        cert.der = Attribute(m, s, o, CKA_VALUE);
        if (cert.der.isEmpty())
            continue;
        cert.where.module = m->path;
        cert.where.tokenLabel = label;
        cert.where.tokenSerial = Padded(info.serialNumber, sizeof info.serialNumber);
        cert.where.objectId = Attribute(m, s, o, CKA_ID);
        cert.where.objectLabel = QString::fromUtf8(Attribute(m, s, o, CKA_LABEL));
        out.push_back(std::move(cert));
    }
    m->f->C_CloseSession(s);
}

// Reads one p11-kit module file: the module's path, or empty when it is not for us.
QString P11KitModuleOf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QMap<QString, QString> values;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            values.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    QString module = values.value(QStringLiteral("module"));
    const QString trust = values.value(QStringLiteral("trust-policy")).toLower();
    if (module.isEmpty() || trust == QLatin1String("yes") || trust == QLatin1String("true"))
        return {};
    if (!QFileInfo(module).isAbsolute())
        module = QStringLiteral(ZORVIK_P11_MODULE_DIR "/") + module;
    return module;
}

std::optional<QString> AskPinWithDialog(const QString& label, const QString& hint)
{
    std::optional<QString> answer;
    RunOnGuiThread([&] {
        QInputDialog dialog;
        dialog.setObjectName(QStringLiteral("TokenPinDialog"));
        dialog.setWindowTitle(QStringLiteral("ПИН код"));
        dialog.setLabelText(
            QStringLiteral("ПИН код за токена „%1“:%2").arg(label, hint.isEmpty() ? QString() : u'\n' + hint));
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
        if (dialog.exec() == QDialog::Accepted)
            answer = dialog.textValue();
        // The text stays in the widget's memory until the dialog goes; leave nothing readable there.
        dialog.setTextValue(QString(dialog.textValue().size(), u'\0'));
    });
    return answer;
}

// The slot where the token of `where` is now, or throws "not present".
CK_SLOT_ID FindSlot(TModule* m, const TTokenObject& where, CK_TOKEN_INFO* infoOut)
{
    for (CK_SLOT_ID slot : PresentSlots(m)) {
        CK_TOKEN_INFO info = {};
        if (m->f->C_GetTokenInfo(slot, &info) != CKR_OK)
            continue;
        if (Padded(info.label, sizeof info.label) == where.tokenLabel &&
            Padded(info.serialNumber, sizeof info.serialNumber) == where.tokenSerial) {
            *infoOut = info;
            return slot;
        }
    }
    throw EMavuError(NotPresent(where.tokenLabel));
}

void CloseState(TTokenState& state)
{
    if (state.session != CK_INVALID_HANDLE && state.module && state.module->f)
        state.module->f->C_CloseSession(state.session);
    state.session = CK_INVALID_HANDLE;
    state.keys.clear();
}

bool SessionLoggedIn(const TTokenState& state, CK_SLOT_ID slot)
{
    if (state.session == CK_INVALID_HANDLE || state.slot != slot)
        return false;
    CK_SESSION_INFO info = {};
    if (state.module->f->C_GetSessionInfo(state.session, &info) != CKR_OK)
        return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

// The token's private key object of `where`.
CK_OBJECT_HANDLE FindPrivateKey(TModule* m, CK_SESSION_HANDLE s, const TTokenObject& where, CK_RV* rv)
{
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    QByteArray id = where.objectId;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), CK_ULONG(id.size())}};
    const auto keys = FindObjects(m, s, templ, 2, rv);
    if (*rv == CKR_OK && keys.empty())
        *rv = CKR_KEY_HANDLE_INVALID;
    return keys.empty() ? CK_INVALID_HANDLE : keys.front();
}

// --- the RSA key whose private operation happens on the token ---

int TokenIndex()
{
    static const int index =
        RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<TTokenObject*>(ptr);
        });
    return index;
}

// Whether the token of `where` is in a slot of its module now.
bool TokenPresent(TModule* m, const TTokenObject& where)
{
    CK_TOKEN_INFO info = {};
    try {
        FindSlot(m, where, &info);
        return true;
    } catch (const EError&) {
        return false;
    }
}

// One signature in the session of the token; `useKnownKey` takes the key object found before, if any.
CK_RV SignInSession(TTokenState& state, const TTokenObject& where, CK_MECHANISM& mechanism, bool useKnownKey,
                    const unsigned char* from, int flen, unsigned char* to, CK_ULONG* size, bool* keyMissing)
{
    if (state.session == CK_INVALID_HANDLE)
        return CKR_USER_NOT_LOGGED_IN;
    CK_RV rv = CKR_OK;
    CK_OBJECT_HANDLE keyObject = CK_INVALID_HANDLE;
    const auto known = state.keys.find(where.objectId);
    if (useKnownKey && known != state.keys.end()) {
        keyObject = known->second;
    } else {
        keyObject = FindPrivateKey(state.module, state.session, where, &rv);
        if (rv == CKR_KEY_HANDLE_INVALID)
            *keyMissing = true;
        if (rv != CKR_OK)
            return rv;
        state.keys[where.objectId] = keyObject;
    }
    rv = state.module->f->C_SignInit(state.session, &mechanism, keyObject);
    if (rv == CKR_OK)
        rv = state.module->f->C_Sign(state.session, const_cast<unsigned char*>(from), CK_ULONG(flen), to, size);
    return rv;
}

int TokenSign(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    const auto* where = static_cast<const TTokenObject*>(RSA_get_ex_data(rsa, TokenIndex()));
    if (!where)
        return -1;
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    if (padding == RSA_NO_PADDING) // PSS (TLS 1.3 and newer TLS 1.2 peers): OpenSSL pads, the token raises
        mechanism.mechanism = CKM_RSA_X_509;
    else if (padding != RSA_PKCS1_PADDING)
        return -1;
    std::lock_guard lock(gTokenMutex);
    TTokenState& state = gTokens[TokenKey(*where)];
    CK_ULONG size = CK_ULONG(RSA_size(rsa));
    bool keyMissing = false;
    CK_RV rv = SignInSession(state, *where, mechanism, true, from, flen, to, &size, &keyMissing);
    if (rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_KEY_HANDLE_INVALID) {
        // The key object found before is gone (the token was changed or replaced): look for it again.
        state.keys.clear();
        size = CK_ULONG(RSA_size(rsa));
        rv = SignInSession(state, *where, mechanism, false, from, flen, to, &size, &keyMissing);
    }
    if (rv == CKR_OK)
        return int(size);
    // Whatever the module answered, a token that is no longer in its slot is what the user must hear about.
    if (IsRemoval(rv) || !state.module || !TokenPresent(state.module, *where)) {
        CloseState(state); // the next use finds the token again (or says it is gone)
        tTokenError = NotPresent(where->tokenLabel);
    } else if (keyMissing) {
        tTokenError = QStringLiteral("На токена „%1“ няма частен ключ за сертификата „%2“.")
                          .arg(where->tokenLabel, where->objectLabel);
    } else {
        tTokenError = Failure(where->tokenLabel, QStringLiteral("подписването"), rv);
    }
    return -1;
}

int TokenDecrypt(int, const unsigned char*, unsigned char*, RSA*, int)
{
    return -1; // a client key only signs
}

const RSA_METHOD* TokenRsaMethod()
{
    static RSA_METHOD* method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        RSA_meth_set1_name(m, "Zorvik PKCS#11 token");
        RSA_meth_set_priv_enc(m, &TokenSign);
        RSA_meth_set_priv_dec(m, &TokenDecrypt);
        return m;
    }();
    return method;
}

} // namespace

QStringList Pkcs11ModulePaths()
{
    const TMavuSettings& settings = Settings();
    QStringList paths;
    if (settings.p11kitModules) {
        // p11-kit's order: package configuration, then the administrator's, then the user's; same name replaces.
        QMap<QString, QString> byName;
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty())
            config = QDir::homePath() + QStringLiteral("/.config");
        for (const QString& dir : {QStringLiteral("/usr/share/p11-kit/modules"), QStringLiteral("/etc/pkcs11/modules"),
                                   config + QStringLiteral("/pkcs11/modules")}) {
            for (const QString& name : QDir(dir).entryList({QStringLiteral("*.module")}, QDir::Files, QDir::Name))
                byName.insert(name, P11KitModuleOf(dir + u'/' + name));
        }
        for (const QString& module : byName)
            if (!module.isEmpty())
                paths.append(module);
    }
    paths.append(settings.pkcs11Modules);
    QStringList unique;
    QStringList seen;
    for (const QString& path : paths) {
        const QString real = QFileInfo(path).canonicalFilePath();
        const QString id = real.isEmpty() ? path : real;
        if (!seen.contains(id)) {
            seen.append(id);
            unique.append(path);
        }
    }
    return unique;
}

std::vector<TTokenCertificate> ListTokenCertificates()
{
    std::vector<TTokenCertificate> result;
    for (const QString& path : Pkcs11ModulePaths()) {
        if (!QFileInfo::exists(path))
            continue; // a module the system no longer has is not an error of the store
        TModule* m = LoadModule(path);
        if (!m->f) {
            WriteTrace(path, QStringLiteral("CertStore"), QStringLiteral("Exception"), m->error);
            continue;
        }
        // Every call into a module is made under the token lock: some modules cannot lock for themselves.
        std::lock_guard lock(gTokenMutex);
        for (CK_SLOT_ID slot : PresentSlots(m)) {
            CK_TOKEN_INFO info = {};
            if (m->f->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
                continue;
            try {
                ReadTokenCertificates(m, slot, info, result);
            } catch (const EError& e) {
                WriteTrace(path, QStringLiteral("CertStore"), QStringLiteral("Exception"), e.Message());
            }
        }
    }
    return result;
}

void EnsureTokenLogin(const TTokenObject& where)
{
    TModule* m = LoadModule(where.module);
    if (!m->f)
        throw EMavuError(m->error);
    const QString key = TokenKey(where);
    {
        // A session that is still logged in means the token is still there: a token pulled out ends its sessions.
        std::lock_guard lock(gTokenMutex);
        const auto it = gTokens.find(key);
        if (it != gTokens.end() && SessionLoggedIn(it->second, it->second.slot))
            return;
    }
    QByteArray pin;
    // Two rounds at most: the remembered PIN (when there is one), then the user's answer.
    for (int round = 0; round < 2; ++round) {
        QString hint;
        {
            std::lock_guard lock(gTokenMutex);
            CK_TOKEN_INFO info = {};
            const CK_SLOT_ID slot = FindSlot(m, where, &info);
            TTokenState& state = gTokens[key];
            state.module = m;
            if (SessionLoggedIn(state, slot))
                return;
            CloseState(state);
            if (info.flags & CKF_USER_PIN_LOCKED)
                throw EMavuError(Locked(where.tokenLabel));
            CK_RV rv = m->f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &state.session);
            if (rv != CKR_OK) {
                state.session = CK_INVALID_HANDLE;
                throw EMavuError(Failure(where.tokenLabel, QStringLiteral("отварянето на сесия"), rv));
            }
            state.slot = slot;
            // Logged in already (by another session of this process, or a token without a PIN).
            if (SessionLoggedIn(state, slot) || !(info.flags & CKF_LOGIN_REQUIRED))
                return;
            if (pin.isNull()) {
                const auto it = gPins.find(key);
                if (it != gPins.end())
                    pin = it->second;
            }
            if (!pin.isNull()) {
                rv = m->f->C_Login(state.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                                   CK_ULONG(pin.size()));
                if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
                    gPins[key] = pin;
                    Wipe(pin);
                    return;
                }
                Wipe(pin);
                ForgetPin(key);
                CK_TOKEN_INFO after = {};
                const bool known = m->f->C_GetTokenInfo(slot, &after) == CKR_OK;
                if (rv == CKR_PIN_LOCKED || (known && (after.flags & CKF_USER_PIN_LOCKED)))
                    throw EMavuError(Locked(where.tokenLabel));
                if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
                    // Only the user's own answer ends here; a remembered PIN that stopped working is asked again.
                    if (round == 1)
                        throw EMavuError(QStringLiteral("Грешен ПИН код за токена „%1“. %2")
                                             .arg(where.tokenLabel, TriesText(known ? after.flags : 0)));
                    info = after;
                } else {
                    throw EMavuError(Failure(where.tokenLabel, QStringLiteral("влизането"), rv));
                }
            } else if (round == 1) {
                break;
            }
            if (info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY))
                hint = TriesText(info.flags);
        }
        if (round == 1)
            break;
        if (DialogsTurnedOff())
            throw EMavuError(QStringLiteral("ПИН кодът за токена „%1“ не е поискан (%2): ключът му не е използван.")
                                 .arg(where.tokenLabel, NobodyAtTheScreenText()));
        TPinPrompt prompt;
        {
            std::lock_guard lock(gTokenMutex);
            prompt = gPinPrompt;
        }
        const std::optional<QString> answer =
            prompt ? prompt(where.tokenLabel, hint) : AskPinWithDialog(where.tokenLabel, hint);
        if (!answer || answer->isEmpty())
            throw EMavuError(
                QStringLiteral("Не е въведен ПИН код за токена „%1“: ключът му не е използван.").arg(where.tokenLabel));
        pin = answer->toUtf8();
    }
    throw EMavuError(QStringLiteral("Токенът „%1“ не може да бъде отключен.").arg(where.tokenLabel));
}

EVP_PKEY* NewTokenPrivateKey(const TTokenObject& where, X509* cert)
{
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    const RSA* pubRsa = pub ? EVP_PKEY_get0_RSA(pub) : nullptr;
    if (!pubRsa) {
        ERR_clear_error();
        throw EMavuError(
            QStringLiteral("Ключът на сертификата „%1“ от токена „%2“ не е RSA: такъв ключ не се поддържа.")
                .arg(where.objectLabel, where.tokenLabel));
    }
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(pubRsa, &n, &e, nullptr);
    RSA* rsa = RSA_new();
    EVP_PKEY* key = EVP_PKEY_new();
    // xmlsec takes an RSA key without a private exponent for a public one and will not sign with it: a stand-in
    // value (never used, the method sends the operation to the token) marks the key as private.
    if (!rsa || !key || RSA_set_method(rsa, TokenRsaMethod()) != 1 ||
        RSA_set0_key(rsa, BN_dup(n), BN_dup(e), BN_dup(e)) != 1 ||
        RSA_set_ex_data(rsa, TokenIndex(), new TTokenObject(where)) != 1 || EVP_PKEY_assign_RSA(key, rsa) != 1) {
        RSA_free(rsa);
        EVP_PKEY_free(key);
        ERR_clear_error();
        throw EMavuError(QStringLiteral("Ключът на токена „%1“ не може да бъде подготвен.").arg(where.tokenLabel));
    }
    return key;
}

std::optional<QString> TakeTokenError()
{
    std::optional<QString> error = std::move(tTokenError);
    tTokenError.reset();
    return error;
}

void SetPinPromptForTests(TPinPrompt prompt)
{
    std::lock_guard lock(gTokenMutex);
    gPinPrompt = std::move(prompt);
}

void ForgetTokensForTests()
{
    std::lock_guard lock(gTokenMutex);
    for (auto& [key, state] : gTokens) {
        if (state.session != CK_INVALID_HANDLE && state.module && state.module->f)
            state.module->f->C_Logout(state.session);
        CloseState(state);
    }
    gTokens.clear();
    for (auto& [key, pin] : gPins)
        Wipe(pin);
    gPins.clear();
}

} // namespace mavu
