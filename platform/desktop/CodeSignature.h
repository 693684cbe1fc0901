#pragma once
// Detached code signatures: a file is accepted when a signature made over its exact bytes by
// the publisher's private key verifies against the publisher's public key. The key type is
// whatever the PEM holds (Ed25519 for our releases; RSA and EC keys are checked over SHA-256).
#include <string>

// 0 when signature is a valid signature of the whole content of the regular file at path
// under the public key publicKeyPem (PEM "PUBLIC KEY" block). Otherwise an error code:
// EBADMSG when the signature does not verify, EINVAL when the key cannot be read or the
// signature is empty, ELOOP / EINVAL for a link or a non-regular file, else the errno value
// of the failed open or read. Never throws.
int VerifyDetachedSignature(const std::string& path, const std::string& signature,
                            const std::string& publicKeyPem);
// The same for the whole content of the regular file open as fd (read from offset 0).
int VerifyDetachedSignature(int fd, const std::string& signature, const std::string& publicKeyPem);

// A sealed copy of the whole content of the open file fd: a memory file (named name, for
// /proc listings only), close-on-exec, that nobody can write, grow, shrink or unseal any
// more. The copy is executable. sealed receives its descriptor; returns 0 or the errno value
// of the failure (sealed is -1 then). Never throws.
int SealedCopy(int fd, const std::string& name, int& sealed);
