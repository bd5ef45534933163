#include "app/account/DeviceIdentity.h"

#include <array>
#include <fstream>

#include <openssl/evp.h>

#include "platform/Uuid.h"

namespace brevanto::account {

std::string DeviceIdentity::current(platform::DefaultsStore& defaults, const std::filesystem::path& machineID) {
  if (const std::optional<std::string> uuid = machineUUID(machineID)) return digest(*uuid);
  std::optional<std::string> fallback = defaults.string(fallbackKey);
  if (!fallback) {
    fallback = platform::Uuid::random().text();
    defaults.setString(fallbackKey, *fallback);
  }
  return digest(*fallback);
}

std::string DeviceIdentity::digest(std::string_view uuid) {
  const std::string joined = std::string(salt) + std::string(uuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned int length = 0;
  EVP_Digest(joined.data(), joined.size(), hash.data(), &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    text.push_back(hex[hash[i] >> 4]);
    text.push_back(hex[hash[i] & 0xF]);
  }
  return text;
}

std::optional<std::string> DeviceIdentity::machineUUID(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  if (line.size() != 32) return std::nullopt;
  for (const char c : line) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // An image built without a machine id may ship all zeros.
  if (line.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return line;
}

}  // namespace brevanto::account
