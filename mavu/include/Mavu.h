/*
 * Mavu — the signing and transport library of Zorvik-P (system/libMavu.so).
 *
 * Everything that touches the user's certificates lives here: choosing a certificate, signing an XML message
 * with it, HTTPS exchanges with client-certificate authentication and the token request.
 *
 * Conventions of every function
 * -----------------------------
 * - Plain C calling convention of the platform. Booleans and enumeration values are one byte
 *   (MavuBool, MavuByte), numbers are 32-bit signed integers.
 * - Every text argument is a zero-terminated UTF-8 string. NULL is taken as the empty text.
 * - Every text result is a zero-terminated UTF-8 string allocated by the library for that call. The caller owns
 *   it and releases it with MavuFreeString() (and with nothing else). A caller that never releases results
 *   only leaks memory. A result is NULL only when memory ran out.
 * - Failures never escape as C++ exceptions or signals: they come back in-band as an "error answer" in place
 *   of the server's answer — a message of type "9999" with one error of type "E001"; XML (root mavu:message
 *   for kind 0, nhif:message for kinds 1 and 3) or, for kind 2 (the fund's REST interface), JSON.
 * - Thread-safety: every function may be called from any thread, also from several threads at once; the
 *   library keeps no state between calls apart from the settings read once, the PKCS#12 passwords the user
 *   typed during this process and the library-wide initialisation of its crypto and HTTP libraries.
 *   A dialog (certificate choice, PKCS#12 password, token PIN, save dialog) runs on the application's GUI
 *   thread (queued, the calling thread blocks until it closes) when the process has a QApplication; without
 *   one the dialog counts as cancelled.
 * - Nobody at the screen: a calling program whose run nobody watches sets the dynamic property named
 *   MAVU_DIALOGS_PROPERTY ("MavuDialogs") of its QApplication object to false (and back to true when a
 *   person can answer again); it is read at every dialog. While it is false no dialog opens and each counts
 *   as cancelled: the certificate dialog functions answer no certificate with the error answer "няма избран
 *   сертификат" in ErrorText; an exchange that needs a certificate the library may not ask for (a signed
 *   request, or a server that asks for a client certificate and refuses the connection without one) ends
 *   with that error answer; a PKCS#12 password or a token PIN not remembered from earlier in the process
 *   leaves the key unused, and the exchange ends with the error answer naming it. Every such answer is
 *   written to traceMavu.log.
 * - Addresses: every request goes over HTTPS, redirects included. Any other scheme (http, file, ftp, ...) is
 *   refused before anything is resolved, read or sent, with an error answer.
 * - Timeouts: the Timeout of a request is a silent-socket timeout, not a limit on the whole transfer. The
 *   connection must stand within it; afterwards the request fails (error answer) only when no byte has moved
 *   for Timeout seconds, so a long answer on a slow line goes on while data arrives.
 *
 * Files beside the library (its own folder, whatever the calling program is):
 * - Settings.ini, read once at the first call:
 *     [debug]     trace=0      above 0: write traceMavu.log records of every call; also lets
 *                 timeout=60   replace the Timeout argument of SendToMavu / SendToMavuEx (seconds)
 *     [endpoints] authHost=, authHostTest=           national authentication service, production / test
 *                 fundAuthHost=, fundAuthHostTest=   fund authentication service, production / test
 *                                                    (host[:port][/path]; the token address is https://<host>/token)
 *                 namespace=, fundNamespace=         namespace URIs written into error answers
 *     [tls]       caFile=      PEM file of extra trusted CA certificates (added to the system store)
 * - traceMavu.log: appended UTF-8 records; HTTP errors and exceptions are always recorded, requests and
 *   answers only with trace above 0. Access tokens are never written in clear.
 * - ../tools/INI/dns.ini [dns] value=<IPv4 address>: a DNS server that resolves the hosts of every request.
 *
 * Certificates: the per-user store folder $XDG_DATA_HOME/zorvik/certstore/<STORE>/ (ZORVIK_CERTSTORE
 * replaces $XDG_DATA_HOME/zorvik/certstore); STORE "MY" when empty. It holds PKCS#12 files (*.p12, *.pfx) and
 * PEM pairs (name.crt + name.key; the key file must belong to the user and be readable by the user only).
 * A certificate number is the serial number in upper-case hexadecimal, two digits per byte, compared exactly.
 */
#ifndef ZORVIK_MAVU_H
#define ZORVIK_MAVU_H

#include <stdint.h>

#if defined(MAVU_BUILDING_LIBRARY)
#define MAVU_API __attribute__((visibility("default")))
#else
#define MAVU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The QApplication property that turns the library's dialogs off (see "Nobody at the screen" above). */
#define MAVU_DIALOGS_PROPERTY "MavuDialogs"

/* A one-byte Boolean: 0 false, anything else true. */
typedef unsigned char MavuBool;
/* A one-byte enumeration value. */
typedef unsigned char MavuByte;

/* Kind of counterpart (TMavuNS), passed as one byte. */
enum
{
    MAVU_NS_MAVU = 0,           /* the national health information system (XML, signed, bearer token) */
    MAVU_NS_NHIF = 1,           /* the health insurance fund, XML (bearer token) */
    MAVU_NS_NHIF_RESTAPI = 2,   /* the fund's REST interface, JSON */
    MAVU_NS_NHIF_RESTAPIXML = 3 /* the fund's REST interface, XML */
};

/* Send method (TSendMethod), passed as one byte. */
enum
{
    MAVU_SM_GET = 0,
    MAVU_SM_POST = 1,
    MAVU_SM_GETDOWNLOAD = 2, /* GET; an announced file is offered in a save dialog */
    MAVU_SM_POSTDOWNLOAD = 3 /* POST; likewise */
};

/*
 * The chosen certificate, 584 bytes. Short strings are a length byte followed by that many bytes of UTF-8
 * text; bytes beyond the length are zero.
 *
 *   offset size field
 *        0   41 SerialNumber  length + up to 40 characters: upper-case hexadecimal, two digits per byte
 *       41  256 Name          length + up to 255 bytes: common name of the subject
 *      297  256 Publisher     length + up to 255 bytes: common name of the issuer
 *      553    7 (padding, zero)
 *      560    8 ValidFrom     double: days since 30 December 1899, the fraction the time of day
 *      568    8 ValidTo       double, as ValidFrom
 *      576    1 Valid         Boolean: self-signed — its own signature verifies; otherwise today lies
 *                             within ValidFrom .. ValidTo
 *      577    7 (padding, zero)
 */
typedef struct TCertificateInfo
{
    unsigned char SerialNumber[41];
    unsigned char Name[256];
    unsigned char Publisher[256];
    unsigned char Reserved1[7];
    double ValidFrom;
    double ValidTo;
    MavuBool Valid;
    unsigned char Reserved2[7];
} TCertificateInfo;

/*
 * Requests an access token with the certificate as TLS client certificate (GET).
 *   mavuNS            kind: 0 national system, 1 fund (the other kinds have no default token address)
 *   CertificateNumber serial number of the certificate; when no certificate matches, the certificate
 *                     dialog is offered once when the server asks for a client certificate
 *   TestEnvironment   choose the test authentication host when Uri is empty
 *   Uri               token address; empty: https://<authHost or authHostTest>/token of the kind
 *   Timeout           seconds (0 or less: 60), see "Timeouts" above
 * Result: the token service's answer (a token or a challenge message) when the HTTP status is 200,
 * otherwise an error answer. Release with MavuFreeString().
 */
MAVU_API char* GetTokenMavu(MavuByte mavuNS, const char* CertificateNumber, MavuBool TestEnvironment, const char* Uri,
                            int32_t Timeout);
/* As GetTokenMavu, with the kind as a 32-bit integer. */
MAVU_API char* GetTokenMavuSharp(int32_t mavuNS, const char* CertificateNumber, MavuBool TestEnvironment,
                                 const char* Uri, int32_t Timeout);

/*
 * Sends Data to Url with the certificate as TLS client certificate.
 *   mavuNS            kind (decides headers, the message element and the form of an error answer)
 *   AMethod           MAVU_SM_*
 *   IsSigned          sign the body first: an enveloped XML signature inside the kind's message element
 *                     (mavu:message for kind 0, nhif:message otherwise); without that element nothing is
 *                     sent and the result is the error answer of status 0
 *   Token             bearer token, sent as "Authorization: Bearer <Token>" for kinds 0 and 1 (also when empty)
 *   Data              the request body (UTF-8)
 *   CertificateNumber serial number; when none matches, the certificate dialog is shown once before sending
 *   TestEnvironment   not used when Url is given
 *   Url               the https address (an address without a scheme is taken as https)
 *   Timeout           seconds (0 or less: 60), see "Timeouts" above; with trace on, [debug] timeout replaces it
 * Result: the server's answer when the status is 200, 400 or 500; for the download methods the path of the
 * saved file (empty when the user declined the save dialog) or, when the server announced no file name,
 * the answer; otherwise an error answer. Release with MavuFreeString().
 */
MAVU_API char* SendToMavu(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Token, const char* Data,
                          const char* CertificateNumber, MavuBool TestEnvironment, const char* Url, int32_t Timeout);

/*
 * As SendToMavu with neither certificate number nor token: a client certificate is asked for through the
 * certificate dialog only when the server requests one. Every status other than 200 gives an error answer.
 */
MAVU_API char* SendToMavuEx(MavuByte mavuNS, MavuByte AMethod, MavuBool IsSigned, const char* Data,
                            MavuBool TestEnvironment, const char* Url, int32_t Timeout);

/* SendToMavu with AMethod MAVU_SM_POST and IsSigned true; the kind as a 32-bit integer. */
MAVU_API char* SendToMavuSharp(int32_t mavuNS, const char* Token, const char* Data, const char* CertificateNumber,
                               MavuBool TestEnvironment, const char* Url, int32_t Timeout);

/*
 * Shows the certificate dialog over the store StoreName ("MY" when empty).
 *   CertificateText  out: when a certificate was chosen, its serial number, subject common name, issuer common
 *                    name, valid-from and valid-to as dd.MM.yyyy and "True"/"False" for its validity, each
 *                    followed by a tab; otherwise empty
 *   ErrorText        out: empty, or the error answer when the dialog failed
 * Both out texts are set to a new string (release each with MavuFreeString()); a NULL pointer is skipped.
 * Result: true when a certificate was chosen.
 */
MAVU_API MavuBool CertificateDialog(const char* StoreName, char** CertificateText, char** ErrorText);

/*
 * Shows the certificate dialog and fills *Info (cleared first; may be NULL) with the chosen certificate.
 * ErrorText as for CertificateDialog. Result: true when SerialNumber is not empty.
 */
MAVU_API MavuBool CertificateDialogEx(const char* StoreName, TCertificateInfo* Info, char** ErrorText);

/* CertificateDialog's CertificateText when a certificate was chosen, else its ErrorText (empty when cancelled). */
MAVU_API char* CertificateDialogSharp(const char* StoreName);

/* The chosen certificate's serial number, else CertificateDialogEx's ErrorText (empty when cancelled). */
MAVU_API char* CertificateDialogExSharp(const char* StoreName);

/*
 * Signs Xml with the certificate of that number: an enveloped signature (RSA-SHA256, SHA-256 digest,
 * Canonical XML 1.0, KeyValue and X509Data) as the last child of the kind's message element.
 * Result: the signed document; empty when there is no such element, no such certificate or no usable key.
 */
MAVU_API char* SignXML(const char* CertificateNumber, const char* Xml, MavuByte mavuNS);
/* As SignXML, with the kind as a 32-bit integer. */
MAVU_API char* SignXMLSharp(const char* CertificateNumber, const char* Xml, int32_t mavuNS);

/* Releases a text returned by any function of this library. NULL is ignored. */
MAVU_API void MavuFreeString(char* Text);

#ifdef __cplusplus
}
#endif

#endif /* ZORVIK_MAVU_H */
