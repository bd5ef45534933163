#pragma once

// Text secrets kept by account name: the Linux stand-in for the keychain's
// generic passwords.
//
// FileSecretStore keeps one file per account in a private folder,
// $XDG_DATA_HOME/<bundle id>/secrets/ (mode 0700, files 0600), each replaced
// durably (exclusive temporary file, fsync, rename). An account that has no
// file reads as absent; a file that is not UTF-8 also reads as absent. Every
// other failure is a SecretStoreError carrying the errno, whose log token is
// "errno" followed by the code; neither the error nor anything logged ever
// holds the secret.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevanto::platform {

class SecretStoreError : public std::runtime_error {
 public:
  explicit SecretStoreError(int code);
  int code() const noexcept { return code_; }
  // "errno" and the code in decimal, for log lines.
  std::string logToken() const;
  bool operator==(const SecretStoreError& other) const noexcept { return code_ == other.code_; }

 private:
  int code_;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> read(std::string_view account) = 0;
  virtual void write(std::string_view secret, std::string_view account) = 0;
  // Removing an account that has nothing stored succeeds.
  virtual void remove(std::string_view account) = 0;

 protected:
  SecretStore() = default;
  SecretStore(const SecretStore&) = default;
  SecretStore& operator=(const SecretStore&) = default;
};

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path directory = defaultDirectory());

  // <app data folder>/secrets.
  static std::filesystem::path defaultDirectory();
  // Account names become file names, so only letters, digits, ".", "_" and
  // "-" are allowed, not first a "."; any other name fails with EINVAL.
  static bool isValidAccount(std::string_view account);

  std::optional<std::string> read(std::string_view account) override;
  void write(std::string_view secret, std::string_view account) override;
  void remove(std::string_view account) override;

  const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  // The folder, created 0700 when missing and tightened to 0700 when wider;
  // throws SecretStoreError.
  int openDirectory(bool create) const;

  std::filesystem::path directory_;
};

}  // namespace brevanto::platform
