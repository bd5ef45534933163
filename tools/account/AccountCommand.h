#pragma once

// brevanto-account: the hosted account from the command line, over the same
// stores the front ends read (the credential in the secret store, the hosted
// base URL override in the user defaults, the user dictionary).
//
//   service [URL|--production]  the hosted service in use; URL (https, or
//                               http to this machine) sets the override
//   sign-in EMAIL               mails a code, asks for it, signs in and
//                               pulls the cloud dictionary
//   status                      the account, its machines and cloud copy
//   devices                     the machines with their identifiers
//   revoke ID                   takes a machine off the account
//   sync                        pushes the dictionary, pulls and merges
//   delete-cloud-dictionary     the local dictionary is not touched
//   sign-out                    forgets the credential on this machine only

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/llm/remote/RemoteChatTransport.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"

namespace brevanto::tools {

struct AccountToolContext {
  platform::DefaultsStore* defaults = nullptr;
  platform::SecretStore* secrets = nullptr;
  remote::RemoteChatTransport* transport = nullptr;
  std::filesystem::path userDictionary;
  std::filesystem::path machineID = "/etc/machine-id";
  std::string deviceName;
};

std::string accountUsage();

// `arguments` without the program name. 0, 1 when an operation failed, 2 for
// a malformed command line.
int runAccountCommand(const std::vector<std::string>& arguments, const AccountToolContext& context, std::istream& in,
                      std::ostream& out, std::ostream& err);

}  // namespace brevanto::tools
