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
