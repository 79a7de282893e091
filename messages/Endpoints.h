#pragma once

// Where the national system and the fund's REST interface live, and the proxy in front of them. None of these is
// built in: an administrator fills the section [endpoints] of pSettings.ini (empty defaults), and the file
// tools/NZIS/nzis.ini switches the proxy on.
//
//   [endpoints]
//   apiHost=        national system API, production (host[:port][/path], no scheme)
//   apiHostTest=    national system API, test environment
//   fundApiHost=    the fund's REST API, production
//   fundApiHostTest=
//   namespace=      namespace URI of the national system's messages (prefix mavu)
//   fundNamespace=  namespace URI of the fund's messages (prefix nhif)
//   proxyHost=      the maker's proxy host, used when nzis.ini turns the proxy on without an AddUrl

#include <QString>

struct TMavuEndpoints
{
    QString apiHost;
    QString apiHostTest;
    QString fundApiHost;
    QString fundApiHostTest;
    QString nationalNamespace;
    QString fundNamespace;
    QString proxyHost;
};

// Namespace names used while none is configured: a prefix may not be bound to an empty namespace name.
QString DefaultNationalNamespace();
QString DefaultFundNamespace();

// Read from pSettings.ini of the application folder on every call (values trimmed; hosts empty without the
// file, namespaces then the defaults above).
TMavuEndpoints ReadMavuEndpoints();

// The text placed in front of an endpoint host. When tools/NZIS/nzis.ini exists and its [Options] Proxy reads as
// an integer above 0: its AddUrl, or, when that is empty, proxyHost + "/proxy/" (empty when no proxy host is
// configured, so that no URL ever starts with a bare "/proxy/"). Otherwise empty.
QString ReadProxyPrefix();
