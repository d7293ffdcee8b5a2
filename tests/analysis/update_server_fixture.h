// The main window's tests against a local update server: HTTPS with a test certificate authority
// trusted for the test, no proxy from the environment, and the settings pointing at the server and
// at the test's signing key.
#pragma once

#include "analysis/update_checker.h"
#include "platform/net/https_get.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/support_qt/https_test_server.h"

#include <QByteArray>

#include <cstdlib>

class UpdateServerTest : public AnalysisTest {
protected:
    static void SetUpTestSuite()
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        pki_ = new testsupport::TestPki(testsupport::MakeTestPki());
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override
    {
        AnalysisTest::SetUp();
        ASSERT_TRUE(server_.Listening());
        SetTrustedCertificatesForTests(pki_->caPem);
        Write("Update Server", server_.Url());
        Write("Update Public Key", QByteArray::fromStdString(signer_.PublicKey()).toBase64().toStdString());
    }
    void TearDown() override
    {
        SetTrustedCertificatesForTests("");
        AnalysisTest::TearDown();
    }

    static inline testsupport::TestPki* pki_ = nullptr;
    testsupport::HttpsTestServer server_{*pki_, pki_->serverCertPem};
    testsupport::TestSigningKey signer_;
};
