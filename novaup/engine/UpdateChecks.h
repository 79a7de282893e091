#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The checks the update engine applies to what a control file and a source hand it. None of them trusts the
// input: every path, digest and signature is outside data.

// A file version as two 32-bit words: major × 65536 + minor, release × 65536 + build.
struct TFileVersion
{
    int32_t ms = -1;
    int32_t ls = -1;
};

// "1.2.3.4" or "1,2,3,4" (commas when the text holds both) → the two words; nothing unless four numbers read.
std::optional<TFileVersion> ParseVersionText(const QString& text);

// The version of a file. Executables here carry no version resource, so every file answers both words at −1,
// which counts as older than any version text.
TFileVersion FileVersionOf(const QString& path);

// Whether `local` is older than `wanted`: the first words compare as signed numbers, then the second.
bool VersionIsOlder(const TFileVersion& local, const TFileVersion& wanted);

// A running MD5 or SHA-256 digest on OpenSSL (which uses the processor's SHA instructions where there are any).
class TDigest
{
public:
    enum TKind
    {
        dkMd5,
        dkSha256,
    };
    explicit TDigest(TKind kind);
    ~TDigest();
    TDigest(const TDigest&) = delete;
    TDigest& operator=(const TDigest&) = delete;
    void Reset();
    void Add(const char* data, size_t size);
    // Lower-case hexadecimal; the digest can be added to again only after Reset().
    QString Hex();
    // The kind a checksum text names: 64 digits SHA-256, otherwise MD5.
    static TKind KindOf(const QString& checksum) { return checksum.size() == 64 ? dkSha256 : dkMd5; }

private:
    void* fCtx;
    TKind fKind;
};

// The digest of a file's whole content in lower-case hexadecimal: MD5 for a 32-digit `checksum`, SHA-256 for a
// 64-digit one. Empty when the file cannot be read or the checksum has neither form.
QString FileChecksum(const QString& path, const QString& checksum);

// Whether the file's content matches a checksum of either form (compared without regard to letter case).
bool ChecksumMatches(const QString& path, const QString& checksum);

// Whether `checksum` names a digest we can verify (32 or 64 hexadecimal digits).
bool IsChecksumText(const QString& checksum);

// Windows separators become "/" (control files are written on Windows).
QString ToLocalSeparators(QString path);

// The absolute, clean form of `path` when it lies in `root` or below (the root itself included) and no part of
// it below the root that exists is a symbolic link; nothing otherwise.
std::optional<QString> PathInside(const QString& root, const QString& path);

// Whether a name read from a control file is a harmless relative path below a folder: not absolute, no "..",
// no drive.
bool IsSafeRelativePath(const QString& relative);

// Whether `checksum` is a SHA-256 digest (64 hexadecimal digits).
bool IsSha256Text(const QString& checksum);

// Verifies a detached signature of `data` with a public key given as PEM text or as the base64 of its DER form (the
// one line Novaup.ini carries): Ed25519, or RSA-PSS with SHA-256. Empty on success, else why it failed.
QString VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
