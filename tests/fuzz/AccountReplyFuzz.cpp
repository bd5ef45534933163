// Any reply of the hosted service: every account operation reads it and
// answers a value or an AccountFailure, never a crash. The first byte picks
// the status.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/account/AccountClient.h"

namespace {

class OneReply final : public brevanto::remote::RemoteChatTransport {
 public:
  OneReply(int status, std::string body) : status_(status), body_(std::move(body)) {}
  brevanto::remote::HttpResponse send(const brevanto::remote::HttpRequest& request, std::stop_token) override {
    if (request.bodySink) {
      request.bodySink(body_);
      return {status_, {}};
    }
    return {status_, body_};
  }

 private:
  int status_;
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 204, 299, 400, 401, 404, 407, 429, 500, 503};
  const int status = statuses[data[0] % (sizeof statuses / sizeof statuses[0])];
  OneReply transport(status, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const brevanto::account::AccountClient client("http://127.0.0.1:9", transport);
  (void)client.account("token");
  (void)client.verify("a@b.cn", "1", "d", "n");
  (void)client.revokeDevice("token", "d");
  (void)client.pullDictionary("token");
  (void)client.requestCode("a@b.cn");
  return 0;
}
