// One HTTPS GET, run to its end on the calling (user-interface) thread: into memory with a bound, or
// chunk by chunk to a caller that writes, shows progress, pumps messages and may stop the transfer.
//
// Every transfer is checked: only https URLs, the server's certificate and host name verified, the
// system's proxy configuration, at most 5 s without progress (connecting included) and, where the caller asks, an
// overall deadline, redirects
// followed by hand (at most one, and only to another https URL), and only status 200 counts. Each
// call uses a network manager of its own, so no connection outlives the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct HttpsGetOptions {
    // A body longer than this fails the transfer as soon as it is known (announced or received).
    int64_t maxBytes = 64 * 1024;
    // Milliseconds without any progress before the transfer fails.
    int timeoutMs = 5000;
    // Milliseconds for the whole transfer, redirects included, however steadily the server sends;
    // 0: no such bound (a transfer the user watches and may cancel).
    int deadlineMs = 0;
    // Redirects (301, 302, 303) followed; the answer after the last must be 200.
    int maxRedirects = 1;
    // Receives the body chunk by chunk instead of the result's body; false stops the transfer, which
    // then fails. Between chunks the caller may run the message pump.
    std::function<bool(const char* data, size_t size)> onChunk;
};

struct HttpsGetResult {
    bool ok = false;
    int status = 0;        // the last status received, 0 when none
    int64_t bytes = 0;     // body bytes received
    std::string body;      // the body when no onChunk was given
    std::string error;     // why it failed, for developers
};

// Fetches `url` ("https://host[:port]/path"). The request carries "Accept: text*r" and
// "User-Agent: lndv".
HttpsGetResult HttpsGet(const std::string& url, const HttpsGetOptions& options = {});

// Tests only: trust exactly the certificates in `pem` (a certificate authority the test made) instead
// of the system's; an empty text restores the system's store.
void SetTrustedCertificatesForTests(const std::string& pem);
