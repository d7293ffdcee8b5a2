/*
 * Checks a detached Ed25519 signature with OpenSSL. DecodePublicKey turns the base64 key into 32
 * raw bytes, and VerifyEd25519 checks a buffer against it. VerifyEd25519File maps an open regular
 * file read-only and hands the mapping to VerifyEd25519.
 */
#include "platform/net/signature_check.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

std::string DecodePublicKey(const std::string& base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A decoding error and any length other than 32 both give an empty string, which VerifyEd25519
    // then rejects through its size check.
    if (!decoded || decoded.decoded.size() != 32)
        return std::string();
    return decoded.decoded.toStdString();
}

bool VerifyEd25519(const std::string& publicKey, const std::string& signature, const void* data, size_t size)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 signs the message itself. Verification is therefore the
    // one-shot EVP_DigestVerify below, not a series of update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    static const unsigned char empty = 0;
    // An empty message is still passed a non-null pointer.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            size ? static_cast<const unsigned char*>(data) : &empty, size) == 1;
}

bool VerifyEd25519File(const std::string& publicKey, const std::string& signature, int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return false;
    const size_t size = size_t(st.st_size);
    // An empty file is checked directly, because mmap refuses a length of zero.
    if (size == 0)
        return VerifyEd25519(publicKey, signature, nullptr, 0);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return false;
    const bool ok = VerifyEd25519(publicKey, signature, map, size);
    ::munmap(map, size);
    return ok;
}
