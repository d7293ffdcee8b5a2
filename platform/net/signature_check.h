// Authenticity of a downloaded file: a detached Ed25519 signature (64 bytes) over the file's bytes,
// checked with OpenSSL against the publisher's public key (32 bytes, given in base64).
#pragma once

#include <string>

// The raw 32-byte key from its base64 text; empty when the text is not exactly that.
std::string DecodePublicKey(const std::string& base64);

// True when `signature` is a valid signature of `data` under `publicKey` (raw 32 bytes).
bool VerifyEd25519(const std::string& publicKey, const std::string& signature, const void* data, size_t size);

// The same for the whole content of the open file `fd` (read through a read-only mapping, so a large
// installer is not copied into memory). False when the file cannot be read.
bool VerifyEd25519File(const std::string& publicKey, const std::string& signature, int fd);
