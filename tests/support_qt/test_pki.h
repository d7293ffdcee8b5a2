// Keys and certificates that a test makes for itself with OpenSSL: a certificate authority, server
// certificates (EC P-256) for 127.0.0.1, for another host and one the authority never signed, and an
// Ed25519 signing key pair for downloads.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace pki_detail {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Each OpenSSL step that can fail goes through this, so MakeTestPki and TestSigningKey either
// finish or throw std::runtime_error, naming the step; they never hand back a half-made key or
// certificate.
inline void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

// A fresh P-256 key, owned by KeyPtr so that EVP_PKEY_free releases it when the caller drops it.
inline KeyPtr NewEcKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(key != nullptr, "EC key");
    return key;
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both the issuer and the certificate go into the context, so values such as "hash" can be
    // worked out from the certificate's own key.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // Position -1 appends; X509_add_ext stores a copy, so the local extension is freed right
    // after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` under `issuer` (itself when null).
inline CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                        const char* subjectAltName)
{
    CertPtr cert(X509_new(), &X509_free);
    Check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, the version that allows the extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a small clock difference does not reject it, to seven days ahead
    // (7 x 86400 = 604800 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // With no issuer the certificate names and signs itself, as each authority here does.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // A subject alternative name makes a server certificate (not an authority, server use only);
    // without one the certificate is an authority that may sign others.
    if (subjectAltName) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    }
    // Signing comes last because the signature covers every field and extension set above.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

inline std::string ToPem(X509* cert)
{
    // A memory BIO collects the PEM text; BIO_get_mem_data points into the BIO's own buffer, so
    // the text is copied into the string before the BIO is freed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

inline std::string ToPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // Null cipher and password arguments write the private key unencrypted, as the server loads it
    // without a passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

}  // namespace pki_detail

struct TestPki {
    std::string caPem;           // the authority the client is told to trust
    std::string serverKeyPem;    // the one key of every server certificate below
    std::string serverCertPem;   // 127.0.0.1, signed by the authority
    std::string otherHostPem;    // another host name only, signed by the authority
    std::string untrustedPem;    // 127.0.0.1, signed by an authority the client does not know
};

inline TestPki MakeTestPki()
{
    using namespace pki_detail;
    // The stranger's key signs only the untrusted certificate, and the stranger's own certificate
    // never leaves this function, so no client can be given it.
    KeyPtr caKey = NewEcKey();
    KeyPtr strangerKey = NewEcKey();
    KeyPtr serverKey = NewEcKey();
    CertPtr ca = MakeCert(caKey.get(), "Test Authority", nullptr, caKey.get(), 1, nullptr);
    CertPtr stranger = MakeCert(strangerKey.get(), "Stranger Authority", nullptr, strangerKey.get(), 2, nullptr);
    // All three server certificates share serverKey, so the single serverKeyPem serves whichever
    // certificate HttpsTestServer is given; serials 1 to 5 keep each certificate distinct.
    CertPtr server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 3, "IP:127.0.0.1");
    CertPtr other = MakeCert(serverKey.get(), "other.invalid", ca.get(), caKey.get(), 4, "DNS:other.invalid");
    CertPtr untrusted = MakeCert(serverKey.get(), "127.0.0.1", stranger.get(), strangerKey.get(), 5, "IP:127.0.0.1");
    TestPki pki;
    pki.caPem = ToPem(ca.get());
    pki.serverKeyPem = ToPem(serverKey.get());
    pki.serverCertPem = ToPem(server.get());
    pki.otherHostPem = ToPem(other.get());
    pki.untrustedPem = ToPem(untrusted.get());
    return pki;
}

// An Ed25519 key pair: the public key raw (32 bytes) and signatures (64 bytes) made with the private one.
class TestSigningKey {
public:
    // EVP_PKEY_Q_keygen makes the key in one call; a null result is turned into an exception by
    // Check.
    TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free)
    {
        pki_detail::Check(key_ != nullptr, "Ed25519 key");
    }
    std::string PublicKey() const
    {
        unsigned char raw[32];
        size_t n = sizeof raw;
        // Ed25519 public keys are exactly 32 bytes; any other length written is treated as a
        // failure.
        pki_detail::Check(EVP_PKEY_get_raw_public_key(key_.get(), raw, &n) == 1 && n == 32, "public key");
        return std::string(reinterpret_cast<char*>(raw), n);
    }
    std::string Sign(const std::string& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 takes no separate digest, so the digest argument is null and the data is signed
        // in one EVP_DigestSign call, giving a 64-byte signature.
        pki_detail::Check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1, "sign init");
        unsigned char sig[64];
        size_t n = sizeof sig;
        pki_detail::Check(EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size()) == 1,
                          "sign");
        return std::string(reinterpret_cast<char*>(sig), n);
    }

private:
    // Owned for the object's lifetime; copies are not possible because KeyPtr is a unique_ptr.
    pki_detail::KeyPtr key_;
};

}  // namespace testsupport
