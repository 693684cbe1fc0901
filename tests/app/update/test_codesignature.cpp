// The detached signature check: the whole file's bytes must carry a valid signature of the
// publisher's key; any changed byte, another key, a cut signature or a file that is not a
// regular one is refused. A sealed copy keeps the bytes it was made from, whatever happens to
// the file afterwards, and cannot be changed itself.
#include "platform/desktop/CodeSignature.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tests/app/update/UpdateTestSupport.h"
#include "tests/common/TestDir.h"

namespace {

// Each test gets a fresh folder, an Ed25519 publisher key, and setup.run holding content, which
// SetUp writes before the test body runs.
struct SignatureTest : ::testing::Test {
    vctest::TestDir dir;
    vctest::KeyPair publisher{"ED25519"};
    std::string file = dir.file("setup.run");
    // The explicit length 19 keeps the NUL byte and the two bytes after it, which a plain literal
    // would cut off at the NUL; the 70000 'x' bytes are appended after them.
    const std::string content = std::string("installer bytes\0\x01\xff", 19) + std::string(70000, 'x');
    void SetUp() override { vctest::writeFile(file, content); }
};

}  // namespace

// Every case rewrites the one file and compares the return code: 0 when bytes, signature and key
// match, EBADMSG when key and signature are usable but do not match, and EINVAL when the signature
// is empty or the key cannot be read at all.
TEST_F(SignatureTest, AcceptsOnlyTheExactFileSignedByThePublisher) {
    const std::string good = publisher.Sign(content);
    vctest::KeyPair stranger{"ED25519"};
    std::string flipped = good;
    // Flipping one bit keeps the signature at its full length, so only its content is wrong; the
    // "cut short" case instead drops the last of its 64 bytes.
    flipped[5] ^= 0x01;
    struct Case {
        const char* name;
        std::string fileBytes;
        std::string signature;
        std::string key;
        int expected;
    };
    const Case cases[] = {
        {"signed file", content, good, publisher.PublicPem(), 0},
        {"one byte changed", content.substr(0, 100) + "y" + content.substr(101), good,
         publisher.PublicPem(), EBADMSG},
        {"one byte appended", content + "!", good, publisher.PublicPem(), EBADMSG},
        {"signature of another key", content, stranger.Sign(content), publisher.PublicPem(), EBADMSG},
        {"another key expected", content, good, stranger.PublicPem(), EBADMSG},
        {"a bit of the signature flipped", content, flipped, publisher.PublicPem(), EBADMSG},
        {"signature cut short", content, good.substr(0, 63), publisher.PublicPem(), EBADMSG},
        {"empty signature", content, "", publisher.PublicPem(), EINVAL},
        {"no key", content, good, "", EINVAL},
        {"not a key", content, good, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         EINVAL},
        {"empty file, signed", "", publisher.Sign(""), publisher.PublicPem(), 0},
    };
    // SCOPED_TRACE adds the case name to any failure reported from the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::writeFile(file, c.fileBytes);
        EXPECT_EQ(VerifyDetachedSignature(file, c.signature, c.key), c.expected);
    }
}

// KeyPair::Sign hashes RSA and EC input with SHA-256. Appending "tail" must break the signature,
// and the file is then written back so the next key type starts from content.
TEST_F(SignatureTest, RsaAndEcKeysAreCheckedOverSha256) {
    for (const char* type : {"RSA", "EC"}) {
        SCOPED_TRACE(type);
        vctest::KeyPair key{type};
        const std::string sig = key.Sign(content);
        EXPECT_EQ(VerifyDetachedSignature(file, sig, key.PublicPem()), 0);
        vctest::writeFile(file, content + "tail");
        EXPECT_EQ(VerifyDetachedSignature(file, sig, key.PublicPem()), EBADMSG);
        vctest::writeFile(file, content);
    }
}

// A symbolic link to a correctly signed file is still refused, with ELOOP. A folder gets EINVAL
// and a missing name gets ENOENT.
TEST_F(SignatureTest, RefusesLinksFoldersAndMissingFiles) {
    const std::string sig = publisher.Sign(content);
    const std::string link = dir.file("link.run");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(VerifyDetachedSignature(link, sig, publisher.PublicPem()), ELOOP);
    EXPECT_EQ(VerifyDetachedSignature(dir.path(), sig, publisher.PublicPem()), EINVAL);
    EXPECT_EQ(VerifyDetachedSignature(dir.file("gone.run"), sig, publisher.PublicPem()), ENOENT);
}

TEST_F(SignatureTest, SealedCopyKeepsTheCheckedBytesAndCannotBeChanged) {
    const std::string sig = publisher.Sign(content);
    // Opened read-write so the same descriptor can overwrite the source later in the test.
    const int source = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(source, 0);
    EXPECT_EQ(VerifyDetachedSignature(source, sig, publisher.PublicPem()), 0);
    int sealed = -1;
    ASSERT_EQ(SealedCopy(source, "copy", sealed), 0);
    ASSERT_GE(sealed, 0);
    EXPECT_NE(fcntl(sealed, F_GETFD) & FD_CLOEXEC, 0);
    // All four seals are set, F_SEAL_SEAL included, so no seal can be added or removed afterwards.
    EXPECT_EQ(fcntl(sealed, F_GET_SEALS),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);

    // The source changes: the copy does not, and still verifies.
    ASSERT_EQ(pwrite(source, "X", 1, 0), 1);
    // After byte 0 of the source changes, the source fails and the copy still matches. So the copy
    // holds its own bytes, not a view of the source.
    EXPECT_EQ(VerifyDetachedSignature(source, sig, publisher.PublicPem()), EBADMSG);
    EXPECT_EQ(VerifyDetachedSignature(sealed, sig, publisher.PublicPem()), 0);
    EXPECT_EQ(vctest::readFile("/proc/self/fd/" + std::to_string(sealed)), content);

    // Nothing writes, grows, shrinks or unseals the copy.
    EXPECT_EQ(pwrite(sealed, "X", 1, 0), -1);
    // F_SEAL_WRITE makes the write fail with EPERM.
    EXPECT_EQ(errno, EPERM);
    // Reopening through /proc may be refused. When it succeeds, a write through the new descriptor
    // must fail as well.
    const int reopened = open(("/proc/self/fd/" + std::to_string(sealed)).c_str(), O_RDWR);
    if (reopened >= 0) {
        EXPECT_EQ(write(reopened, "X", 1), -1);
        close(reopened);
    }
    // Shrinking to 1 byte and growing by 1 byte are both refused, and F_ADD_SEALS fails because
    // F_SEAL_SEAL is already set.
    EXPECT_NE(ftruncate(sealed, 1), 0);
    EXPECT_NE(ftruncate(sealed, off_t(content.size()) + 1), 0);
    EXPECT_NE(fcntl(sealed, F_ADD_SEALS, 0), 0);
    EXPECT_EQ(VerifyDetachedSignature(sealed, sig, publisher.PublicPem()), 0);
    close(sealed);
    close(source);
}
