/*
 * Carries out one account command and returns its exit status: 0 for success, 1 for a failure or a
 * missing sign-in, 2 for wrong arguments. runAccountCommand checks the verb and the argument count
 * before it builds a Tool, which finds the hosted service in the stored defaults and wires
 * AccountOperations to the stores and transport of the context. The verbs call those operations
 * and then print from the account state they hold, so a refresh has to come before the state is
 * read wherever current data is wanted. Text from the service or the user goes through shown()
 * before it is printed.
 */
#include "tools/account/AccountCommand.h"

#include <memory>
#include <optional>

#include "app/account/AccountOperations.h"
#include "app/account/DeviceIdentity.h"
#include "core/learning/UserDictStore.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/Text.h"
#include "platform/LinuxWording.h"

namespace brevanto::tools {
namespace {

using account::AccountDevice;
using account::AccountFailure;
using account::AccountOperations;
using account::AccountState;

// Digits grouped by three; a negative count (which no service should send)
// keeps its sign.
std::string grouped(std::int64_t value) {
  // Works in unsigned arithmetic because the smallest 64-bit value has no positive counterpart,
  // and negating it as a signed number would overflow. Here 0 minus the converted value wraps to
  // the right magnitude.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // Works from the right, so an inserted comma never moves the positions still to come. For
  // 1234567, at is 7 and a comma goes in at 4, then at is 4 and one goes in at 1, giving
  // 1,234,567; at 1 the loop ends. Three digits or fewer stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

// Everything the service sends (addresses, machine names, dates, messages)
// goes through here before it reaches the terminal.
std::string shown(std::string_view text) { return platform::printableForTerminal(text); }

// A date that cannot be converted is shown as the service sent it. Either form is made printable
// first.
std::string shownDate(const std::string& text) { return shown(account::chineseDate(text).value_or(text)); }

void printDevices(const AccountState& state, bool withIDs, std::ostream& out) {
  out << wording::signedInDevicesHeader.onLinux << "：\n";
  // An empty list is reported as a failed lookup and not as an account without machines.
  if (state.devices.empty()) {
    out << "  查不到设备列表，可能是网络不通。\n";
    return;
  }
  for (const AccountDevice& device : state.devices) {
    out << "  ";
    // Identifiers are printed only on request: revoke needs them, the status summary does not.
    if (withIDs) out << shown(device.deviceID) << "  ";
    out << shown(device.name) << (device.thisDevice ? "（这台）" : "");
    if (device.lastSeenAt) out << "  最近使用 " << shownDate(*device.lastSeenAt);
    out << '\n';
  }
}

void printCloudDictionary(const AccountState& state, std::ostream& out) {
  out << "云端词库：";
  // Both counts must be present. A count of zero is present and is printed as 0; only a missing
  // one leads to the other message.
  if (state.dictionaryWords && state.dictionaryPairs) {
    out << "服务器上存着 " << grouped(*state.dictionaryWords) << " 个词、" << grouped(*state.dictionaryPairs)
        << " 条纠错记录。\n";
  } else {
    out << "查不到词库状态。\n";
  }
}

// Turns an operation's result into an exit status, so callers can return it directly: no failure
// gives 0 and prints nothing.
int reportFailure(const std::optional<AccountFailure>& failure, std::ostream& err) {
  if (!failure) return 0;
  err << shown(failure->message) << '\n';
  return 1;
}

// Lives for one command. The hosted service is resolved once at construction, and the operations
// are set up with that address.
class Tool {
 public:
  explicit Tool(const AccountToolContext& context)
      : context_(context),
        hosted_(remote::HostedBackend::Environment::resolve(*context.defaults)),
        operations_(seams()) {}

  // Without an address it only prints the service in use. With one it checks it, ends a sign-in
  // that belongs to another service, stores the choice and prints the result.
  int service(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    platform::DefaultsStore& defaults = *context_.defaults;
    if (arguments.size() == 2) {
      const bool production = arguments[1] == "--production";
      // Checked before anything changes, so a refused address leaves the
      // override that was set, and the sign-in with it.
      const std::optional<remote::HostedBackend::Environment> next =
          production ? std::optional(remote::HostedBackend::Environment::production)
                     : remote::HostedBackend::Environment::accepted(arguments[1]);
      if (!next) {
        err << "brevanto-account: only https, or http to this machine, with a host and no user name or "
               "password: "
            << shown(arguments[1]) << '\n';
        return 2;
      }
      // The credential belongs to the service that issued it: the next one
      // never receives it.
      if (next->baseURL != hosted_.baseURL && operations_.email()) {
        // Comes before the new address is stored: if the command stopped in between, the user
        // would be signed out, and not left with the old credential beside a new address. Choosing
        // the service already in use keeps the sign-in.
        operations_.signOut();
        out << "已在这台电脑上退出登录：登录凭证只对发出它的服务器有效，换了服务器要重新登录。\n";
      }
      if (production) {
        // Production is stored as the absence of an override, not as an address.
        defaults.remove(remote::HostedBackend::Environment::baseURLKey);
      } else {
        defaults.setString(remote::HostedBackend::Environment::baseURLKey, arguments[1]);
      }
      // Resolved again from the defaults, so the line printed below is what the stored setting
      // gives. The operations were set up with the earlier address and are not rebuilt, so
      // requests to the new service belong to a later command.
      hosted_ = remote::HostedBackend::Environment::resolve(defaults);
    }
    out << hosted_.baseURL << '\n';
    return 0;
  }

  int signIn(const std::string& typedEmail, std::istream& in, std::ostream& out, std::ostream& err) {
    // The code is requested before the prompt, so a failed request ends here without waiting for
    // input.
    if (const std::optional<AccountFailure> failure = operations_.requestCode(typedEmail)) return reportFailure(failure, err);
    // The prompt ends without a line break, so it has to be flushed or it might not be visible
    // while getline waits.
    out << "验证码发到 " << shown(typedEmail) << " 了，十分钟内有效。\n六位验证码：" << std::flush;
    std::string code;
    // Only the end of input stops here; an empty line goes on to the sign-in as the code.
    if (!std::getline(in, code)) {
      err << "brevanto-account: no code read\n";
      return 1;
    }
    const std::string deviceID = account::DeviceIdentity::current(*context_.defaults, context_.machineID);
    // The context may have no machine name, and the account's device list needs something to show.
    const std::string name = context_.deviceName.empty() ? std::string(wording::deviceNameFallback.onLinux) : context_.deviceName;
    if (const std::optional<AccountFailure> failure = operations_.signIn(typedEmail, code, deviceID, name)) {
      return reportFailure(failure, err);
    }
    out << "\n已登录 " << shown(operations_.email().value_or("")) << '\n';
    return 0;
  }

  int status(std::ostream& out) {
    testServerNotice(out);
    // The sign-in is read after the refresh, so a change that the refresh makes to it is already
    // visible.
    operations_.refreshAccount();
    const std::optional<std::string> email = operations_.email();
    if (!email) {
      out << "还没有登录。\n";
      // Being signed out is a valid answer to this question, so the status is 0. Verbs that need
      // an account return 1 in the same situation.
      return 0;
    }
    const AccountState state = operations_.account();
    out << "邮箱：" << shown(*email) << '\n';
    // A missing or zero quota hides the whole line, since usage against it would mean nothing. A
    // missing usage counts as 0. With 12345 used of 100000 it prints 12,345 / 100,000.
    if (state.quotaChars && *state.quotaChars > 0) {
      out << "本月用量：" << grouped(state.usedChars.value_or(0)) << " / " << grouped(*state.quotaChars) << " 字";
      if (state.resetsAt) out << "（" << shownDate(*state.resetsAt) << "重置）";
      out << (state.isQuotaExhausted() ? "，本月额度已用完" : "") << '\n';
    }
    if (state.requestsToday) out << "今天的请求：" << grouped(*state.requestsToday) << '\n';
    printDevices(state, false, out);
    printCloudDictionary(state, out);
    return 0;
  }

  int devices(std::ostream& out, std::ostream& err) {
    operations_.refreshAccount();
    if (!operations_.email()) return notSignedIn(err);
    printDevices(operations_.account(), true, out);
    return 0;
  }

  int revoke(const std::string& deviceID, std::ostream& out, std::ostream& err) {
    if (!operations_.email()) return notSignedIn(err);
    // Refreshed to learn whether the identifier belongs to this machine, which decides the message
    // at the end.
    operations_.refreshAccount();
    // Used as it is when the list has no such identifier, for instance because the refresh got no
    // answer. The removal is still attempted, and the service decides whether the identifier
    // exists.
    AccountDevice device{deviceID, "", std::nullopt, std::nullopt, false};
    for (const AccountDevice& known : operations_.account().devices) {
      if (known.deviceID == deviceID) device = known;
    }
    if (const std::optional<AccountFailure> failure = operations_.revokeDevice(device)) return reportFailure(failure, err);
    out << (device.thisDevice ? "已移除这台，并在这里退出登录。\n" : "已移除。\n");
    return 0;
  }

  int sync(std::ostream& out, std::ostream& err) {
    if (!operations_.email()) return notSignedIn(err);
    // The failure is held while the account is refreshed and reported afterwards, so the refresh
    // happens whether or not the sync worked. On success the counts printed are those from after
    // the sync.
    const std::optional<AccountFailure> failure = operations_.syncDictionary();
    operations_.refreshAccount();
    if (failure) return reportFailure(failure, err);
    printCloudDictionary(operations_.account(), out);
    return 0;
  }

  int deleteCloudDictionary(std::ostream& out, std::ostream& err) {
    if (!operations_.email()) return notSignedIn(err);
    if (const std::optional<AccountFailure> failure = operations_.deleteCloudDictionary()) {
      return reportFailure(failure, err);
    }
    // Prints the state the operations hold after the deletion; no refresh is made here.
    printCloudDictionary(operations_.account(), out);
    return 0;
  }

  // Acts on this machine only and needs no sign-in to begin with. The account still lists the
  // machine, which is why the message points to revoke.
  int signOut(std::ostream& out) {
    operations_.signOut();
    out << "已在这台机器上退出登录；账号的设备列表里还有它，要移除请用 revoke。\n";
    return 0;
  }

 private:
  // Called while the constructor is still running, so it may use only context_ and hosted_, which
  // are initialised before operations_. The two callbacks keep this object's address and open the
  // dictionary when they are called, so the object must not be moved once it is built.
  AccountOperations::Seams seams() {
    AccountOperations::Seams seams;
    seams.secrets = context_.secrets;
    seams.defaults = context_.defaults;
    seams.session = context_.transport;
    seams.hostedBaseURL = hosted_.baseURL;
    seams.exportForSync = [this] { return store().exportForSync(); };
    seams.mergeFromSync = [this](const SyncRecords& records) {
      return store().mergeFromSync(records.words, records.pairs);
    };
    return seams;
  }

  // Opened on first use: most verbs never touch the dictionary.
  UserDictStore& store() {
    // The export and the merge of one sync reach the same open store through this pointer.
    if (!store_) store_ = std::make_unique<UserDictStore>(context_.userDictionary);
    return *store_;
  }

  void testServerNotice(std::ostream& out) const {
    // Only a service with a label gets the notice; without one nothing is printed.
    if (!hosted_.label) return;
    out << wording::testServerNoticeHead.onLinux << shown(*hosted_.label) << "。在这里拿到的登录凭证在正式环境无效，反过来也一样。\n";
  }

  static int notSignedIn(std::ostream& err) {
    err << "还没有登录。\n";
    return 1;
  }

  // Held by reference, so the caller's context has to outlive this object.
  const AccountToolContext& context_;
  remote::HostedBackend::Environment hosted_;
  std::unique_ptr<UserDictStore> store_;
  // Has to stay last. Members are initialised in the order of declaration, and seams() reads the
  // ones above; on destruction it goes first, while the store its callbacks use still exists.
  AccountOperations operations_;
};

}  // namespace

std::string accountUsage() {
  return "usage: brevanto-account COMMAND\n"
         "  service [URL|--production]  the hosted service (URL: https, or http to this machine)\n"
         "  sign-in EMAIL               mails a sign-in code and asks for it\n"
         "  status                      the account, its machines and the cloud dictionary\n"
         "  devices                     the machines with their identifiers\n"
         "  revoke ID                   takes a machine off the account\n"
         "  sync                        pushes the personal dictionary, pulls and merges the cloud copy\n"
         "  delete-cloud-dictionary     deletes the cloud copy (this machine's stays)\n"
         "  sign-out                    forgets the sign-in on this machine only\n";
}

// Help is answered before the argument check and goes to the output stream with status 0. The same
// text goes to the error stream with status 2 when the arguments are wrong.
int runAccountCommand(const std::vector<std::string>& arguments, const AccountToolContext& context, std::istream& in,
                      std::ostream& out, std::ostream& err) {
  // No arguments give an empty verb, which matches nothing below and so ends in the usage text.
  const std::string verb = arguments.empty() ? "" : arguments[0];
  const std::size_t count = arguments.size();
  if (verb == "--help" || verb == "-h") {
    out << accountUsage();
    return 0;
  }
  // The count includes the verb itself: sign-in and revoke need exactly one value, service takes
  // one or none, and the others take none.
  const bool wellFormed = (verb == "service" && count <= 2) || ((verb == "sign-in" || verb == "revoke") && count == 2) ||
                          ((verb == "status" || verb == "devices" || verb == "sync" ||
                            verb == "delete-cloud-dictionary" || verb == "sign-out") &&
                           count == 1);
  if (!wellFormed) {
    err << accountUsage();
    return 2;
  }
  // Built only now, so a malformed command reads no settings and touches no account.
  Tool tool(context);
  if (verb == "service") return tool.service(arguments, out, err);
  if (verb == "sign-in") return tool.signIn(arguments[1], in, out, err);
  if (verb == "status") return tool.status(out);
  if (verb == "devices") return tool.devices(out, err);
  if (verb == "revoke") return tool.revoke(arguments[1], out, err);
  if (verb == "sync") return tool.sync(out, err);
  if (verb == "delete-cloud-dictionary") return tool.deleteCloudDictionary(out, err);
  // Reached only by sign-out, because the check above let no other verb through. A verb added to
  // that check needs its own branch before this line, or it would sign the user out.
  return tool.signOut(out);
}

}  // namespace brevanto::tools
