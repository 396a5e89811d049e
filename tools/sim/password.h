// Password hashing for the account table: SHA-256 over salt + password.
#ifndef QV2_SIM_PASSWORD_H
#define QV2_SIM_PASSWORD_H

#include <array>
#include <string>

namespace qvsim {

using Digest = std::array<unsigned char, 32>;

Digest Sha256(const std::string &data);
std::string ToHex(const unsigned char *data, size_t size);
// Exactly 64 hex digits (either case); false otherwise.
bool DigestFromHex(const std::string &hex, Digest *out);
// Compares in constant time.
bool SameDigest(const Digest &a, const Digest &b);
// 16 random bytes as 32 hex digits.
std::string RandomSalt();

} // namespace qvsim

#endif
