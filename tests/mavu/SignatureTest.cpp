// The enveloped signature checked by the independent verifier (xmlsec1 with the test CA as the only trust anchor and
// only X.509 key data allowed) and by its exact shape.

#include "MavuTestSupport.h"
#include "common/Errors.h"
#include "mavu/src/CertStore.h"
#include "mavu/src/Passwords.h"
#include "mavu/src/XmlSigner.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace mavu;
using namespace mavutest;

namespace {

// Signs P001 messages with the doctor's certificate from a file store and checks each result two
// ways: XmlSecVerify must accept it against the test CA and reject it against an unrelated one,
// and ReadShape must find exactly one enveloped signature with fixed algorithms. SetUp fills a
// store folder under the temp root, names it in ZORVIK_CERTSTORE, and answers every password
// prompt with the same fixed text before Open is called. TearDown removes that prompt. Doctor
// picks a certificate by both serial and source, so the PEM pair and the legacy PKCS#12 file of
// the same serial are tested separately.
class SignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pki = EnsurePki();
        qputenv("ZORVIK_CERTSTORE", (testsupport::TestTempRoot() + QStringLiteral("/sig-store")).toUtf8());
        MakeStore(testsupport::TestTempRoot() + QStringLiteral("/sig-store"), pki,
                  {QStringLiteral("doctor"), QStringLiteral("doctor-legacy.p12")});
        // Set before Open, and it answers every prompt the same way whatever text it is shown.
        TPasswordCache::SetPromptForTests(
            [](const QString&) { return std::optional<QString>(QStringLiteral("secret")); });
        store.Open();
    }
    void TearDown() override { TPasswordCache::SetPromptForTests({}); }

    // The PEM pair of the doctor (the legacy PKCS#12 holds the same serial; the store lists the .crt first).
    TCertificateRef Doctor(TStoreCertificate::TSource source) const
    {
        // The first match wins. The result is nullptr when no certificate has both this serial and
        // this source, which most tests catch with ASSERT_NE.
        for (const TCertificateRef& c : store.Certificates())
            if (c->SerialNumber() == kDoctor && c->Source() == source)
                return c;
        return nullptr;
    }

    QString pki;
    TCertStore store;
};

struct TShape
{
    QString parentOfSignature;
    bool signatureIsLastChild = false;
    int signatures = 0;
    QStringList transforms;
    QString c14n, method, digest, referenceUri = QStringLiteral("<none>");
    bool keyValue = false, x509Certificate = false;
};

// Reads the document once, keeping a stack of the open elements' qualified names. The parent of
// Signature is the top of that stack when Signature starts, so <mavu:message><Signature> gives
// "mavu:message". Elements are matched by local name, so any prefix counts. If several Signature
// elements appear, signatures counts them all and the other fields keep the last one seen.
TShape ReadShape(const QByteArray& xml)
{
    TShape shape;
    QXmlStreamReader r(xml);
    QStringList stack;
    // Set when a Signature ends and cleared by the next start tag. If the very next end tag closes
    // Signature's recorded parent, Signature was that parent's last child. For example, in
    // <m><Signature/></m> the </m> marks it last, while in <m><Signature/><x/></m> the <x> clears
    // the flag first.
    bool justClosedSignature = false;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::Characters && r.isWhitespace())
            continue;
        if (token == QXmlStreamReader::StartElement) {
            justClosedSignature = false;
            const QString name = r.name().toString();
            const auto a = r.attributes();
            if (name == QLatin1String("Signature")) {
                ++shape.signatures;
                shape.parentOfSignature = stack.value(stack.size() - 1);
            } else if (name == QLatin1String("CanonicalizationMethod")) {
                shape.c14n = a.value(QStringLiteral("Algorithm")).toString();
            } else if (name == QLatin1String("SignatureMethod")) {
                shape.method = a.value(QStringLiteral("Algorithm")).toString();
            } else if (name == QLatin1String("Transform")) {
                shape.transforms.append(a.value(QStringLiteral("Algorithm")).toString());
            } else if (name == QLatin1String("DigestMethod")) {
                shape.digest = a.value(QStringLiteral("Algorithm")).toString();
            } else if (name == QLatin1String("Reference")) {
                shape.referenceUri = a.value(QStringLiteral("URI")).toString();
            } else if (name == QLatin1String("KeyValue")) {
                shape.keyValue = true;
            } else if (name == QLatin1String("X509Certificate")) {
                // True only when the direct parent's qualified name is exactly X509Data, so a
                // prefixed ds:X509Data would leave this false.
                shape.x509Certificate = stack.value(stack.size() - 1) == QLatin1String("X509Data");
            }
            stack.append(r.qualifiedName().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            const QString closing = stack.takeLast();
            if (justClosedSignature && closing == shape.parentOfSignature)
                shape.signatureIsLastChild = true;
            justClosedSignature = r.name() == QLatin1String("Signature");
        }
    }
    // A parse error ends the loop early. This check fails the test instead of letting a partial
    // shape pass.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return shape;
}

TEST_F(SignatureTest, SignedMessageVerifiesAndHasTheExactShape)
{
    const TCertificateRef doctor = Doctor(TStoreCertificate::TSource::PemPair);
    ASSERT_NE(doctor, nullptr);
    const auto signedXml =
        SignMessageXml(P001Message(QStringLiteral("LRN-SHAPE"), 2), QStringLiteral("mavu"), doctor.get());
    ASSERT_TRUE(signedXml.has_value());
    QString output;
    EXPECT_EQ(XmlSecVerify(*signedXml, pki + QStringLiteral("/ca.crt"), &output), 0) << output.toStdString();
    // Against an unrelated CA it does not verify: the certificate, not the KeyValue, carries the trust.
    EXPECT_NE(XmlSecVerify(*signedXml, pki + QStringLiteral("/rogue-ca.crt")), 0);

    const TShape shape = ReadShape(*signedXml);
    EXPECT_EQ(shape.signatures, 1);
    EXPECT_EQ(shape.parentOfSignature, QStringLiteral("mavu:message"));
    EXPECT_TRUE(shape.signatureIsLastChild);
    // An empty URI attribute, not a missing Reference, means the signature covers the whole
    // document.
    EXPECT_EQ(shape.referenceUri, QString(""));
    EXPECT_EQ(shape.transforms, QStringList{QStringLiteral("http://www.w3.org/2000/09/xmldsig#enveloped-signature")});
    EXPECT_EQ(shape.c14n, QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"));
    EXPECT_EQ(shape.method, QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"));
    EXPECT_EQ(shape.digest, QStringLiteral("http://www.w3.org/2001/04/xmlenc#sha256"));
    EXPECT_TRUE(shape.keyValue);
    EXPECT_TRUE(shape.x509Certificate);
}

TEST_F(SignatureTest, ChangedAttributeFailsVerification)
{
    const auto signedXml = SignMessageXml(P001Message(QStringLiteral("LRN-TAMPER")), QStringLiteral("mavu"),
                                          Doctor(TStoreCertificate::TSource::PemPair).get());
    ASSERT_TRUE(signedXml.has_value());
    QByteArray tampered = *signedXml;
    // Makes sure the replacement below really changes the signed content, so the failed
    // verification cannot come from an unchanged document.
    ASSERT_TRUE(tampered.contains("value=\"LRN-TAMPER\""));
    tampered.replace("value=\"LRN-TAMPER\"", "value=\"LRN-TAMPEX\"");
    QString output;
    EXPECT_NE(XmlSecVerify(tampered, pki + QStringLiteral("/ca.crt"), &output), 0);
    // xmlsec1's output must mention the digest, showing that the reference digest failed rather
    // than the certificate.
    EXPECT_TRUE(output.contains(QStringLiteral("digest"))) << output.toStdString();
}

TEST_F(SignatureTest, LegacyPkcs12KeySigns)
{
    const TCertificateRef legacy = Doctor(TStoreCertificate::TSource::Pkcs12);
    ASSERT_NE(legacy, nullptr) << "the RC2 PKCS#12 file did not open";
    const auto signedXml =
        SignMessageXml(P001Message(QStringLiteral("LRN-LEGACY")), QStringLiteral("mavu"), legacy.get());
    ASSERT_TRUE(signedXml.has_value());
    EXPECT_EQ(XmlSecVerify(*signedXml, pki + QStringLiteral("/ca.crt")), 0);
}

TEST_F(SignatureTest, MessageElementOfTheKindsPrefix)
{
    const TCertificateRef doctor = Doctor(TStoreCertificate::TSource::PemPair);
    // The message element sits below the document element and holds a non-ASCII value. The prefix
    // passed to SignMessageXml decides which message element is looked for.
    const QByteArray fund = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><envelope><nhif:message xmlns:nhif=\"urn:fund\">"
                            "<nhif:contents><nhif:x value=\"Ж\"/></nhif:contents></nhif:message></envelope>";
    // A message element below the document element is found and signed there.
    const auto signedFund = SignMessageXml(fund, QStringLiteral("nhif"), doctor.get());
    ASSERT_TRUE(signedFund.has_value());
    EXPECT_EQ(ReadShape(*signedFund).parentOfSignature, QStringLiteral("nhif:message"));
    EXPECT_EQ(XmlSecVerify(*signedFund, pki + QStringLiteral("/ca.crt")), 0);
    // No element of that prefix: nothing to sign, whether or not there is a certificate.
    EXPECT_FALSE(SignMessageXml(fund, QStringLiteral("mavu"), doctor.get()).has_value());
    EXPECT_FALSE(SignMessageXml(fund, QStringLiteral("mavu"), nullptr).has_value());
    // An element to sign but no certificate, or text that is not XML: an error, not a silent empty answer.
    EXPECT_THROW(SignMessageXml(fund, QStringLiteral("nhif"), nullptr), EError);
    EXPECT_THROW(SignMessageXml("<nhif:message", QStringLiteral("nhif"), doctor.get()), EError);
}

} // namespace
