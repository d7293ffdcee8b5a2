/*
 * Tests HttpsGet against a loopback HTTPS test server that answers scripted paths and logs every
 * request it receives. The fixture builds one test PKI for the whole suite and installs its CA as
 * the trusted set before each test, so a server made from the ordinary server certificate is
 * accepted, while those made from the untrusted or other-host certificates are not. Each test
 * scripts answers, calls HttpsGet with or without HttpsGetOptions, then checks the result's ok,
 * status, body, bytes and error against what the server logged.
 */
#include "platform/net/https_get.h"

#include "tests/support_qt/https_test_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <string>
#include <vector>

using testsupport::HttpsTestServer;
using testsupport::ScriptedAnswer;

namespace {

class HttpsGetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The loopback server is reached directly, whatever proxy the machine names.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        // Created once per suite and freed in TearDownTestSuite; it must exist before any fixture
        // is constructed, because the server_ initializer dereferences it.
        pki_ = new testsupport::TestPki(testsupport::MakeTestPki());
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override
    {
        // Trust is set per test, and TearDown resets it, so a test that changes trust cannot leak
        // that change into the next.
        SetTrustedCertificatesForTests(pki_->caPem);
        ASSERT_TRUE(server_.Listening());
    }
    void TearDown() override { SetTrustedCertificatesForTests(""); }

    static testsupport::TestPki* pki_;
    // A member, so each test gets a new server with an empty request log; its certificate chains
    // to the suite's CA.
    HttpsTestServer server_{*pki_, pki_->serverCertPem};
};

testsupport::TestPki* HttpsGetTest::pki_ = nullptr;

TEST_F(HttpsGetTest, FetchesTheBodyWithTheRequestHeaders)
{
    // Only the body is scripted; the request method and the accept and user-agent headers checked
    // below come from HttpsGet itself, looked up by lowercase name.
    server_.Answer("/QRVX/qrvxv1.php", {200, {}, "1.3.5 setup.bin 2000000"});
    const HttpsGetResult r = HttpsGet(server_.Url("/QRVX/qrvxv1.php"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "1.3.5 setup.bin 2000000");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("accept"), "text*r");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "lndv");
}

TEST_F(HttpsGetTest, StatusesAndRedirects)
{
    const std::string page = "1.3.5 setup.bin 2000000";
    const std::string here = server_.Url("/here");
    // requests is how many requests the case's server must log, which shows where HttpsGet
    // stopped.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, ScriptedAnswer>> answers;  // "/start" is fetched
        bool ok;
        int requests;
    };
    // For example, "one redirect" must succeed after 2 requests, while "a second redirect" fails
    // after 2, so only one redirect is followed; a 404, 500 or 401 fails even with a page-like
    // body, and a plain-http Location fails after the first request.
    const Case cases[] = {
        {"200", {{"/start", {200, {}, page}}}, true, 1},
        {"404 with a page-like body", {{"/start", {404, {}, page}}}, false, 1},
        {"500 with a page-like body", {{"/start", {500, {}, page}}}, false, 1},
        {"401", {{"/start", {401, {}, page}}}, false, 1},
        {"one redirect", {{"/start", {302, {{"Location", here}}, ""}}, {"/here", {200, {}, page}}}, true, 2},
        {"303 redirect", {{"/start", {303, {{"Location", here}}, ""}}, {"/here", {200, {}, page}}}, true, 2},
        {"a second redirect",
         {{"/start", {301, {{"Location", here}}, ""}}, {"/here", {302, {{"Location", server_.Url("/x")}}, ""}}},
         false,
         2},
        {"redirect answered with 404", {{"/start", {302, {{"Location", here}}, ""}}, {"/here", {404, {}, page}}}, false, 2},
        {"redirect without a location", {{"/start", {302, {}, ""}}}, false, 1},
        {"redirect to plain http",
         {{"/start", {302, {{"Location", "http://127.0.0.1:" + std::to_string(server_.Port()) + "/here"}}, ""}}},
         false,
         1},
    };
    for (const Case& c : cases) {
        // A fresh server per case keeps RequestCount to that case alone, so Location values built
        // from server_ are re-based onto it below.
        HttpsTestServer server(*pki_, pki_->serverCertPem);
        for (auto answer : c.answers) {
            // rfind(prefix, 0) == 0 is a starts-with test; the remainder after server_.Url(), such
            // as "/here", is passed to server.Url. answer is a copy, so the shared table stays
            // unchanged.
            for (auto& header : answer.second.headers)
                if (header.second.rfind(server_.Url(), 0) == 0)
                    header.second = server.Url(header.second.substr(server_.Url().size()));
            server.Answer(answer.first, answer.second);
        }
        const HttpsGetResult r = HttpsGet(server.Url("/start"));
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
        // A failed fetch must leave body empty even when the server sent a whole page.
        EXPECT_EQ(r.body, c.ok ? page : std::string()) << c.what;
        EXPECT_EQ(server.RequestCount(), c.requests) << c.what;
    }
}

TEST_F(HttpsGetTest, CertificateAndUrlChecks)
{
    HttpsTestServer untrusted(*pki_, pki_->untrustedPem);
    HttpsTestServer otherHost(*pki_, pki_->otherHostPem);
    for (HttpsTestServer* s : {&untrusted, &otherHost})
        s->Answer("/p", {200, {}, "1.3.5 setup.bin 2000000"});
    EXPECT_FALSE(HttpsGet(untrusted.Url("/p")).ok);
    EXPECT_FALSE(HttpsGet(otherHost.Url("/p")).ok);
    // Plain http and malformed addresses are refused before anything is sent.
    server_.Answer("/p", {200, {}, "x"});
    // An http scheme, an empty string, a missing host and a missing scheme.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(server_.Port()) + "/p", std::string(""),
                                   std::string("https:///p"), std::string("127.0.0.1/p")})
        EXPECT_FALSE(HttpsGet(url).ok) << url;
    // Zero requests on server_ proves even the plain-http URL to its own port was refused before
    // connecting.
    EXPECT_EQ(server_.RequestCount(), 0);
    // Trusted again: the same server answers.
    EXPECT_TRUE(HttpsGet(server_.Url("/p")).ok);
}

TEST_F(HttpsGetTest, BodiesAreBounded)
{
    const std::string big(100 * 1024, 'x');
    server_.Answer("/announced", {200, {}, big});
    // The last two fields are bytes per write and the pause between writes in ms, going by the
    // trickle case below; sendLength = false withholds the announced length, so the limit must be
    // enforced while reading.
    ScriptedAnswer unannounced{200, {}, big, 4096, 1};
    unannounced.sendLength = false;
    server_.Answer("/unannounced", unannounced);
    // Exactly 64 KiB is accepted, so the limit is inclusive.
    server_.Answer("/fits", {200, {}, std::string(64 * 1024, 'y')});
    for (const char* path : {"/announced", "/unannounced"}) {
        const HttpsGetResult r = HttpsGet(server_.Url(path));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_LE(r.bytes, 64 * 1024) << path;
    }
    const HttpsGetResult fits = HttpsGet(server_.Url("/fits"));
    EXPECT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fits.body.size(), 64u * 1024);
}

TEST_F(HttpsGetTest, ChunksGoToTheReceiverWhichMayStop)
{
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += char('a' + i % 26);
    // 3000 bytes in writes of 700, 20 ms apart: four full writes and one of 200.
    server_.Answer("/slow", {200, {}, body, 700, 20});

    HttpsGetOptions options;
    // Kept above 3000 so the size limit plays no part here.
    options.maxBytes = 10000;
    std::string received;
    int chunks = 0;
    options.onChunk = [&](const char* data, size_t size) {
        received.append(data, size);
        ++chunks;
        return true;
    };
    HttpsGetResult r = HttpsGet(server_.Url("/slow"), options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(received, body);
    EXPECT_EQ(r.bytes, 3000);
    // With onChunk set the data goes to the receiver only, so body stays empty while bytes still
    // counts 3000.
    EXPECT_TRUE(r.body.empty());
    EXPECT_GE(chunks, 2);

    received.clear();
    options.onChunk = [&](const char* data, size_t size) {
        received.append(data, size);
        // Returning false on the first chunk stops the transfer, which then reports failure.
        return false;
    };
    r = HttpsGet(server_.Url("/slow"), options);
    EXPECT_FALSE(r.ok);
    EXPECT_LT(received.size(), body.size());
}

TEST_F(HttpsGetTest, AStalledOrTricklingServerTimesOut)
{
    // 1000 bytes are sent, then a 60 s pause; with timeoutMs at 300 the fetch fails holding
    // exactly those 1000 bytes.
    ScriptedAnswer stalled{200, {}, std::string(2000, 'z'), 1000, 60000};
    server_.Answer("/stalled", stalled);
    HttpsGetOptions options;
    options.timeoutMs = 300;
    const HttpsGetResult r = HttpsGet(server_.Url("/stalled"), options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.bytes, 1000);

    // A server that trickles (a byte every 100 ms) never stalls, and still ends at the deadline.
    server_.Answer("/trickle", {200, {}, std::string(60, 't'), 1, 100});
    options.timeoutMs = 5000;
    // One byte per 100 ms never passes the 5000 ms idle timeout, but the whole 60 bytes would take
    // about 6 s, so only the 500 ms deadline can end it; the 3000 ms bound leaves slack below
    // that.
    options.deadlineMs = 500;
    const auto start = std::chrono::steady_clock::now();
    const HttpsGetResult trickled = HttpsGet(server_.Url("/trickle"), options);
    EXPECT_FALSE(trickled.ok);
    EXPECT_GT(trickled.bytes, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

}  // namespace
