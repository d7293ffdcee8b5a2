/*
 * Tests Ed25519 checking, both of byte buffers and, through a file descriptor, of files, along
 * with DecodePublicKey, which turns base64 key text into raw bytes. It also tests PrivateDownload,
 * which creates an owner-only folder under a root, writes a named file there in pieces and, on
 * destruction, removes both unless Keep was called. TestSigningKey supplies the matching keys and
 * signatures.
 */
#include "platform/net/private_download.h"
#include "platform/net/signature_check.h"

#include "tests/support_qt/test_pki.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Keys reach DecodePublicKey as base64 text, the form the tests treat as input.
std::string Base64(const std::string& raw) { return QByteArray::fromStdString(raw).toBase64().toStdString(); }

TEST(SignatureCheck, AcceptsOnlyTheSignersSignatureOfTheseBytes)
{
    testsupport::TestSigningKey signer, stranger;
    const std::string data = "installer bytes \x01\x02\x03";
    const std::string sig = signer.Sign(data);
    const std::string key = DecodePublicKey(Base64(signer.PublicKey()));
    // 32 bytes is the raw Ed25519 public key size.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_TRUE(VerifyEd25519(key, sig, data.data(), data.size()));

    std::string tampered = data;
    tampered[3] ^= 1;
    std::string badSig = sig;
    badSig[10] ^= 0x40;
    EXPECT_FALSE(VerifyEd25519(key, sig, tampered.data(), tampered.size()));
    EXPECT_FALSE(VerifyEd25519(key, badSig, data.data(), data.size()));
    EXPECT_FALSE(VerifyEd25519(stranger.PublicKey(), sig, data.data(), data.size()));
    // One byte short of the 64-byte signature length.
    EXPECT_FALSE(VerifyEd25519(key, sig.substr(0, 63), data.data(), data.size()));
    EXPECT_FALSE(VerifyEd25519(key, std::string(64, '\0'), data.data(), data.size()));
}

TEST(SignatureCheck, PublicKeyTextMustBeThirtyTwoBytesOfBase64)
{
    EXPECT_EQ(DecodePublicKey(Base64(std::string(32, 'k'))), std::string(32, 'k'));
    // Rejected: empty text, 31 or 33 decoded bytes, text that is not base64, and valid base64
    // behind a stray leading character.
    for (const std::string& text : {std::string(""), Base64(std::string(31, 'k')), Base64(std::string(33, 'k')),
                                    std::string("not base64 at all!!"), "*" + Base64(std::string(32, 'k'))})
        EXPECT_EQ(DecodePublicKey(text), "") << text;
}

TEST(PrivateDownload, APrivateFolderThatGoesUnlessKept)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // This nested path does not exist yet, so Create must build it.
    const std::string root = base.path().toStdString() + "/cache/updates";
    testsupport::TestSigningKey signer;
    const std::string content(5000, 'q');
    std::string kept;
    {
        PrivateDownload file;
        ASSERT_TRUE(file.Create(root, "quarvex-", "setup-1.3.5.bin"));
        struct stat st {};
        ASSERT_EQ(::stat(file.Folder().c_str(), &st), 0);
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(file.Path(), file.Folder() + "/setup-1.3.5.bin");
        ASSERT_TRUE(file.Write(content.data(), 3000));
        ASSERT_TRUE(file.Write(content.data() + 3000, 2000));
        ASSERT_TRUE(file.Finish());
        EXPECT_EQ(file.Size(), 5000);
        // Checks the finished 5000 bytes through the open descriptor; a signature over one extra
        // byte must fail.
        EXPECT_TRUE(VerifyEd25519File(signer.PublicKey(), signer.Sign(content), file.Fd()));
        EXPECT_FALSE(VerifyEd25519File(signer.PublicKey(), signer.Sign(content + "x"), file.Fd()));
        kept = file.Path();
        // Without Keep, the destructor at the end of the block removes the file, as the second
        // block shows.
        file.Keep();
    }
    EXPECT_EQ(::access(kept.c_str(), R_OK), 0);

    std::string dropped, droppedFolder;
    {
        PrivateDownload file;
        ASSERT_TRUE(file.Create(root, "quarvex-", "setup.bin"));
        ASSERT_TRUE(file.Write("abc", 3));
        dropped = file.Path();
        droppedFolder = file.Folder();
    }
    // Both the file and its folder are gone once the unkept download is destroyed.
    EXPECT_NE(::access(dropped.c_str(), F_OK), 0);
    EXPECT_NE(::access(droppedFolder.c_str(), F_OK), 0);

    PrivateDownload refused;
    // A name with a path part is refused and leaves Path empty.
    EXPECT_FALSE(refused.Create(root, "quarvex-", "../setup.bin"));
    EXPECT_TRUE(refused.Path().empty());
}

TEST(PrivateDownload, PlainFileNames)
{
    // "setup..bin" passes, so inner dots are allowed; below are rejected: empty, leading dot,
    // slash or backslash, space, newline, 256 characters, non-ASCII bytes and an embedded NUL.
    for (const char* name : {"setup.bin", "Quarvex-1.3.5_x64.deb", "a", "setup..bin"})
        EXPECT_TRUE(IsPlainFileName(name)) << name;
    for (const std::string& name :
         {std::string(""), std::string(".hidden"), std::string(".."), std::string("dir/setup.bin"),
          std::string("..\\setup.exe"), std::string("set up.bin"), std::string("setup.bin\n"), std::string(256, 'a'),
          std::string("caf\xc3\xa9.bin"), std::string("a\0b", 3)})
        EXPECT_FALSE(IsPlainFileName(name)) << name;
}

}  // namespace
