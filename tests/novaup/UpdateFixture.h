#pragma once

// An installation for the update engine: an application folder with the updater's folder (the built UnRAR and upd
// linked in), a source folder outside it, and an engine wired to record what it reports. The engine trusts a test
// maker key, and WriteControl signs what it writes with it (Unsigned() turns to an administrator's unsigned folder).

#include "TestSupport.h"
#include "WebUpdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <vector>

namespace testsupport {

// An Ed25519 key pair made once per test program: the private key signs, the PEM public key goes to the engine.
class TTestMakerKey
{
public:
    static TTestMakerKey& Get()
    {
        static TTestMakerKey key;
        return key;
    }
    QByteArray PublicPem() const { return fPublic; }
    QByteArray Sign(const QByteArray& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        size_t size = 64;
        QByteArray signature(64, '\0');
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, fKey) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1)
            return {};
        return signature.left(qsizetype(size));
    }
    // Writes "<path>.sig" for the file's current content.
    bool SignFile(const QString& path) const
    {
        return WriteFileBytes(path + QStringLiteral(".sig"), Sign(ReadFileBytes(path)));
    }

private:
    TTestMakerKey()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &fKey);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, fKey);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        fPublic = QByteArray(data, size);
        BIO_free(bio);
    }
    EVP_PKEY* fKey = nullptr;
    QByteArray fPublic;
};

class TUpdateFixture
{
public:
    TUpdateFixture()
    {
        fRoot = fDir.path() + QStringLiteral("/app");
        fUpdater = fRoot + QStringLiteral("/tools/Novaup");
        fSource = fDir.path() + QStringLiteral("/source");
        QDir().mkpath(fUpdater);
        QDir().mkpath(fSource);
        for (const char* program : {"UnRAR", "upd"})
            QFile::link(BuildAppDir() + QStringLiteral("/tools/Novaup/") + QString::fromLatin1(program),
                        fUpdater + u'/' + QString::fromLatin1(program));
        engine.Settings.UpdateType = TUpdateType::utFolder;
        engine.Settings.URL = fSource + QStringLiteral("/Zorvik.inf");
        engine.Settings.UpdaterFolder = fUpdater;
        engine.Settings.RootFolder = fRoot;
        engine.Settings.PublicKey = TTestMakerKey::Get().PublicPem();
        engine.OnStatus = [this](const QString& text, int, int errorCode) {
            statuses.push_back(text);
            errorCodes.push_back(errorCode);
            if (onStatus)
                onStatus(text);
        };
        engine.OnProgress = [this](const QString& text) { progress.push_back(text); };
        engine.OnConvertPrefix = [this](QString& text) {
            text.replace(QStringLiteral("{ProgramLocalAppPath}"), fRoot + u'/');
        };
    }

    QString Root() const { return fRoot; }
    QString Updater() const { return fUpdater; }
    QString Source() const { return fSource; }
    QString Download() const { return fRoot + QStringLiteral("/tools/Novaup/download"); }
    QString Scratch() const { return fDir.path(); }

    // The control file at the source, signed unless Unsigned() was asked.
    void WriteControl(const QByteArray& text) { WriteControlAt(fSource + QStringLiteral("/Zorvik.inf"), text); }
    void WriteControlAt(const QString& path, const QByteArray& text)
    {
        WriteFileBytes(path, text);
        QFile::remove(path + QStringLiteral(".sig"));
        if (fSigned)
            TTestMakerKey::Get().SignFile(path);
    }
    // An administrator's folder source that may serve unsigned control files.
    void Unsigned()
    {
        fSigned = false;
        engine.Settings.AllowUnsignedFolder = true;
    }
    void WriteSource(const QString& name, const QByteArray& data) { WriteFileBytes(fSource + u'/' + name, data); }

    bool Reported(const QString& text) const
    {
        for (const QString& s : statuses)
            if (s == text)
                return true;
        return false;
    }
    bool ReportedStart(const QString& start) const
    {
        for (const QString& s : statuses)
            if (s.startsWith(start))
                return true;
        return false;
    }
    QString All() const
    {
        QStringList list(statuses.begin(), statuses.end());
        return list.join(u'\n') + QStringLiteral("\n--\n") + QStringList(progress.begin(), progress.end()).join(u'\n');
    }

    static QString Md5(const QByteArray& data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }
    static QString Sha256(const QByteArray& data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    TWebUpdate engine;
    std::vector<QString> statuses;
    std::vector<int> errorCodes;
    std::vector<QString> progress;
    std::function<void(const QString&)> onStatus;

private:
    QTemporaryDir fDir{TestTempRoot() + QStringLiteral("/update-XXXXXX")};
    QString fRoot, fUpdater, fSource;
    bool fSigned = true;
};

} // namespace testsupport
