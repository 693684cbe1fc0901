/*
 * Checks detached signatures over a file's exact bytes, and makes sealed in-memory copies of
 * files. The path form of VerifyDetachedSignature only opens the file and hands the descriptor to
 * the descriptor form. The descriptor form reads the PEM key, maps the regular file read-only and
 * runs one OpenSSL verify over the whole mapping. SealedCopy copies a descriptor's content into a
 * new memory file and then seals it.
 */
#include "platform/desktop/CodeSignature.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

// Asks for an executable memory file where the kernel tells the two kinds apart.
constexpr unsigned kMemfdExec = 0x0010U;

// Owns a mapping and, when fd is set, a descriptor; the destructor unmaps only a successful
// mapping, so null or MAP_FAILED data is left alone.
struct FileMap {
    int fd = -1;
    void* data = nullptr;
    size_t size = 0;
    ~FileMap() {
        if (data && data != MAP_FAILED) munmap(data, size);
        if (fd >= 0) close(fd);
    }
};

EVP_PKEY* ReadPublicKey(const std::string& pem) {
    if (pem.empty()) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Keys that sign the message itself take no digest; the others sign its SHA-256.
const EVP_MD* DigestFor(EVP_PKEY* key) {
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) return nullptr;
    return EVP_sha256();
}

}  // namespace

int VerifyDetachedSignature(const std::string& path, const std::string& signature,
                            const std::string& publicKeyPem) {
    // O_NOFOLLOW makes a symbolic link as last path part fail with ELOOP; O_NONBLOCK keeps opening
    // a FIFO from waiting for a writer, and the descriptor form then refuses it with EINVAL.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    const int result = VerifyDetachedSignature(fd, signature, publicKeyPem);
    close(fd);
    return result;
}

int VerifyDetachedSignature(int fd, const std::string& signature, const std::string& publicKeyPem) {
    if (signature.empty()) return EINVAL;
    EVP_PKEY* key = ReadPublicKey(publicKeyPem);
    if (!key) return EINVAL;

    // fd stays -1, so the destructor unmaps but never closes the caller's descriptor.
    FileMap file;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int code = errno;
        EVP_PKEY_free(key);
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        EVP_PKEY_free(key);
        return EINVAL;
    }
    // mmap cannot map zero bytes, so an empty file is verified as a zero-length buffer pointing at
    // this byte.
    static const unsigned char kEmpty = 0;
    const unsigned char* bytes = &kEmpty;
    file.size = static_cast<size_t>(st.st_size);
    if (file.size > 0) {
        file.data = mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (file.data == MAP_FAILED) {
            const int code = errno;
            EVP_PKEY_free(key);
            return code;
        }
        bytes = static_cast<const unsigned char*>(file.data);
    }

    // Stays EBADMSG when either OpenSSL call returns anything but 1, so a key the verify context
    // rejects also reads as a bad signature.
    int result = EBADMSG;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) {
        result = ENOMEM;
    } else if (EVP_DigestVerifyInit(ctx, nullptr, DigestFor(key), nullptr, key) == 1 &&
               EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), bytes, file.size) == 1) {
        result = 0;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return result;
}

int SealedCopy(int fd, const std::string& name, int& sealed) {
    sealed = -1;
    // Executable on purpose: the copy is what gets started.
    int out = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
    if (out < 0 && errno == EINVAL)  // a kernel that knows no MFD_EXEC
        out = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (out < 0) return errno;
    // pread at an explicit offset copies from 0 whatever the descriptor's position is, and leaves
    // that position unchanged; EINTR repeats the same read.
    char buf[64 * 1024];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            close(out);
            return code;
        }
        if (n == 0) break;
        // Short writes loop over the rest of the chunk; a write of 0 becomes EIO so the loop
        // cannot spin.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int code = w < 0 ? errno : EIO;
                close(out);
                return code;
            }
            done += w;
        }
        offset += n;
    }
    // Sealing waits until all data is written, since the write and grow seals would block the copy
    // itself; F_SEAL_SEAL stops any later change to the seal set.
    if (fcntl(out, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int code = errno;
        close(out);
        return code;
    }
    sealed = out;
    return 0;
}
