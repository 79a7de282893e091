/*
 * Helpers for the Mavu tests: a set of test identity serials, a test PKI folder made once by a
 * Python script, certificate store folders copied from that PKI, a flat name-to-value reading of
 * XML replies, a signature check by an external xmlsec1 process, and a builder for P001-style
 * requests. EnsurePki guards the script run with the presence of pki.json, so later calls in the
 * same temp root reuse the folder. MakeStore and XmlSecVerify take paths into that folder.
 * XmlValues and P001Message keep no state.
 */
#pragma once

// Helpers of the Mavu tests: the test PKI, a certificate store folder filled from it, reading error answers,
// running xmlsec1 as the independent signature checker.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace mavutest {

// The serial numbers of the test identities (tests/sim/pki.py).
inline const QString kDoctor = QStringLiteral("5A1001A1B2C3D4E5");
inline const QString kDoctor2 = QStringLiteral("5A1002");
inline const QString kExpired = QStringLiteral("5A1003");
inline const QString kNotYet = QStringLiteral("5A1004");
inline const QString kSelfSigned = QStringLiteral("5A1005");
inline const QString kRogue = QStringLiteral("5A1006");

// The test PKI of this test program (made once with tests/sim/pki.py); its folder.
inline QString EnsurePki()
{
    const QString dir = testsupport::TestTempRoot() + QStringLiteral("/sim-pki");
    // pki.json is the marker. Only when it is missing is the script run, so a folder left without
    // it gets the script run again.
    if (!QFileInfo::exists(dir + QStringLiteral("/pki.json"))) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {testsupport::SourceDir() + QStringLiteral("/tests/sim/pki.py"), dir});
        // The script gets up to 180 s. A non-zero exit is a non-fatal expectation carrying the
        // script's stderr, and the folder path is answered anyway.
        p.waitForFinished(180000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    return dir;
}

inline void CopyFile(const QString& from, const QString& to, QFile::Permissions permissions)
{
    // QFile::copy refuses to overwrite an existing target, so any earlier file is removed first.
    QFile::remove(to);
    // ASSERT_TRUE in a void helper returns from this helper only, not from the calling test. On
    // failure the permissions below are not set.
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString() << " -> " << to.toStdString();
    QFile::setPermissions(to, permissions);
}

// A store folder root/<store> holding the named identities: "name" as a PEM pair (key 0600), "name.p12" as
// PKCS#12. Answers the root.
inline QString MakeStore(const QString& root, const QString& pki, const QStringList& identities,
                         const QString& store = QStringLiteral("MY"))
{
    const QString dir = root + u'/' + store;
    // The store is emptied on every call, so identities from an earlier call do not linger.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const QString& id : identities) {
        // A name ending in ".p12" is copied as it stands with owner-only access. Any other name is
        // a base name: "doctor" becomes doctor.crt (readable by all) and doctor.key (owner only).
        if (id.endsWith(QLatin1String(".p12"))) {
            CopyFile(pki + u'/' + id, dir + u'/' + id, QFile::ReadOwner | QFile::WriteOwner);
        } else {
            CopyFile(pki + u'/' + id + QStringLiteral(".crt"), dir + u'/' + id + QStringLiteral(".crt"),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            CopyFile(pki + u'/' + id + QStringLiteral(".key"), dir + u'/' + id + QStringLiteral(".key"),
                     QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    // The root is answered, not the store folder, so the caller names the store separately.
    return root;
}

// The values of the elements of an XML message by local name (the first occurrence; "value" attributes).
inline QMap<QString, QString> XmlValues(const QByteArray& xml)
{
    QMap<QString, QString> values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            // Keys are local names, so "mavu:lrn" is stored as "lrn". The first element carrying a
            // value attribute wins: of several medicationCode elements only the first value is
            // kept.
            if (!values.contains(name) && reader.attributes().hasAttribute(QStringLiteral("value")))
                values.insert(name, reader.attributes().value(QStringLiteral("value")).toString());
            // "#root" holds the qualified name of the first start element, such as "mavu:message".
            // A '#' cannot begin an XML name, so the key never clashes with an element.
            if (!values.contains(QStringLiteral("#root")))
                values.insert(QStringLiteral("#root"), reader.qualifiedName().toString());
        }
    }
    // On malformed input the values read before the error are kept and "#error" is added beside
    // them.
    if (reader.hasError())
        values.insert(QStringLiteral("#error"), reader.errorString());
    return values;
}

// xmlsec1 --verify with the x509 key data only and the CA as the trust anchor; answers its exit code.
inline int XmlSecVerify(const QByteArray& signedXml, const QString& caFile, QString* output = nullptr)
{
    // Eight characters of a fresh UUID give each check its own file, so concurrent checks do not
    // overwrite each other.
    const QString file = testsupport::TestTempRoot() + QStringLiteral("/verify-") +
                         QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".xml");
    QFile f(file);
    // -1 is answered both for an unwritable temp file and, below, for an xmlsec1 that did not exit
    // normally.
    if (!f.open(QIODevice::WriteOnly))
        return -1;
    f.write(signedXml);
    f.close();
    QProcess p;
    // Merged channels make `output` carry xmlsec1's diagnostics together with its regular output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--enabled-key-data"),
                                        QStringLiteral("x509"), QStringLiteral("--trusted-pem"), caFile, file});
    p.waitForFinished(60000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    QFile::remove(file);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A P001-like request with `medications` medications.
inline QByteArray P001Message(const QString& lrn, int medications = 1,
                              const QString& ns = QStringLiteral("https://nhis.sim.invalid"))
{
    QString meds;
    // Sequence ids start at 1, and the medication code is "10" followed by the index: i = 3 gives
    // "103", i = 12 gives "1012".
    for (int i = 1; i <= medications; ++i) {
        meds += QStringLiteral("<mavu:medication><mavu:sequenceId value=\"%1\"/><mavu:medicationCode value=\"10%1\"/>"
                               "<mavu:form value=\"10\"/><mavu:note value=\"По 1 таблетка 3 пъти дневно след храна\"/>"
                               "<mavu:quantityValue value=\"2\"/></mavu:medication>")
                    .arg(i);
    }
    // A single arg call fills %1 to %4 in one pass, so substituted text is not rescanned. %1, the
    // namespace, appears three times. The messageId is a fresh upper-case UUID, so two calls never
    // produce identical bytes. Lines end in CRLF.
    const QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<mavu:message xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:mavu=\"%1\" "
            "xsi:schemaLocation=\"%1 %1/api/v1/MAVU-P001.xsd\">\r\n"
            "  <mavu:header>\r\n    <mavu:sender value=\"1\"/>\r\n    <mavu:senderId value=\"0123456789\"/>\r\n"
            "    <mavu:senderISName value=\"Zorvik-P ver 2.03\"/>\r\n    <mavu:recipient value=\"4\"/>\r\n"
            "    <mavu:recipientId value=\"MAVU\"/>\r\n    <mavu:messageId value=\"%2\"/>\r\n"
            "    <mavu:messageType value=\"P001\"/>\r\n"
            "    <mavu:createdOn value=\"2024-03-10T10:00:00.000+02:00\"/>\r\n  </mavu:header>\r\n"
            "  <mavu:contents>\r\n    <mavu:prescription><mavu:lrn value=\"%3\"/>"
            "<mavu:authoredOn value=\"2024-03-10\"/><mavu:group>%4</mavu:group></mavu:prescription>\r\n"
            "    <mavu:subject><mavu:identifierType value=\"1\"/><mavu:identifier value=\"0041010101\"/>"
            "<mavu:name><mavu:given value=\"Иван\"/></mavu:name></mavu:subject>\r\n"
            "    <mavu:requester><mavu:pmi value=\"0123456789\"/><mavu:qualification value=\"1078\"/>"
            "</mavu:requester>\r\n  </mavu:contents>\r\n</mavu:message>\r\n")
            .arg(ns, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), lrn, meds);
    return xml.toUtf8();
}

} // namespace mavutest
