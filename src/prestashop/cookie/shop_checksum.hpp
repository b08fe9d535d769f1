// The "checksum" pair the shop verifies on every cookie it reads; a mismatch makes
// the shop empty the visitor's session, so every cookie we write carries it.
#pragma once

#include <string>
#include <string_view>

#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::cookie {

// True for shop versions from 1.7.7 on, which hash with SHA-256 instead of CRC-32.
bool usesSHA256Checksum(std::string_view version);

// The shop's checksum over the cookie IV followed by `content` (every pair but the
// checksum, each followed by "¤"): CRC-32 in decimal before 1.7.7, else SHA-256 hex.
std::string shopChecksum(std::string_view version, std::string_view iv, std::string_view content);

// Fixes the write order of every pair (listed keys first, then the others in byte
// order), sets "checksum" as the last pair with the shop's value, and clears
// Plaintext so that Encode serializes the values.
void ApplyShopChecksum(SessionContext& session, std::string_view version, std::string_view iv);

}  // namespace storefront::prestashop::cookie
