/*
 * Hashes text, converts digests to and from hex and draws random salts, using OpenSSL for the
 * hashing and the randomness. DigestFromHex turns a stored hash back into a Digest, which
 * SameDigest can compare with a fresh Sha256 of salt plus password. The functions share no state.
 * An OpenSSL failure is thrown, while malformed hex is a false return.
 */
#include "tools/sim/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qvsim {

Digest Sha256(const std::string &data)
{
    Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
        throw std::runtime_error("SHA-256 failed");
    return out;
}

std::string ToHex(const unsigned char *data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xaf becomes "af"; DigestFromHex relies on the same order.
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0f];
    }
    return hex;
}

namespace {

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool DigestFromHex(const std::string &hex, Digest *out)
{
    if (hex.size() != out->size() * 2)
        return false;
    for (size_t i = 0; i < out->size(); ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        // On a bad digit the bytes before it are already written to `out`, so its content counts
        // only after a true return.
        if (hi < 0 || lo < 0)
            return false;
        (*out)[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool SameDigest(const Digest &a, const Digest &b)
{
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomSalt()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes");
    return ToHex(bytes, sizeof bytes);
}

} // namespace qvsim
