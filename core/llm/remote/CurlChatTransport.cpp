/*
 * Runs the HTTP transfers on one background loop around a libcurl multi handle, while send looks
 * like a plain blocking call. send sets up a transfer on the caller's thread, queues it under the
 * mutex, wakes the loop and waits for the transfer's outcome. Only the loop adds transfers to the
 * multi handle, drives them and takes them out; callers reach it through the two queues. A stopped
 * send queues a cancel and waits again, because libcurl may still be using its memory.
 */
#include "core/llm/remote/CurlChatTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/runtime/Continuation.h"
#include "platform/runtime/Task.h"
#include "platform/Text.h"

namespace brevanto::remote {
namespace {

// A loop with nothing in flight waits this long for a wake-up (a day):
// requests, cancels and the end each wake it at once.
constexpr int kIdleWaitMs = 24 * 60 * 60 * 1000;

// status is filled only when code is CURLE_OK; message is for the failures.
struct Outcome {
  bool cancelled = false;
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string message;
};

// Global set-up runs once per process, however many transports are made and from whichever
// threads.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreakOrNul(std::string_view text) {
  // The length 3 is spelled out because the NUL would otherwise end the literal early.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Names match without regard to ASCII case and the first match wins. The pointer leads into the
// request's own headers and lasts no longer than they do.
const std::string* HttpRequest::header(std::string_view name) const {
  const std::string wanted = platform::asciiLowercased(name);
  for (const auto& [key, value] : headers) {
    if (platform::asciiLowercased(key) == wanted) return &value;
  }
  return nullptr;
}

// Holds what libcurl points to during a transfer: header list, request body, error buffer and
// sink. It must stay in place, so it is shared by pointer and cannot be copied, which would also
// free the handles twice.
struct CurlChatTransport::Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string requestBody;
  std::string responseBody;
  std::function<bool(std::string_view)> bodySink;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  runtime::Continuation<Outcome> done;
};

// The mutex guards the queues and closed. multi is left to the loop, except for curl_multi_wakeup,
// which libcurl allows from other threads.
struct CurlChatTransport::Shared {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<std::shared_ptr<Transfer>> cancels;
  bool closed = false;
};

namespace {

// Runs on the loop's thread, so a slow sink holds up the other transfers too. The size limit of
// collectBody does not apply here.
std::size_t streamBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<std::function<bool(std::string_view)>*>(user);
  const std::size_t bytes = size * count;
  return (*sink)(std::string_view(data, bytes)) ? bytes : 0;  // 0 ends the transfer
}

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::pair<std::string*, bool*>*>(user);
  const std::size_t bytes = size * count;
  // Tested before appending: a body of exactly maxResponseBytes is kept, and one byte more ends
  // the transfer. The flag lets the loop tell this from other write errors.
  if (body->first->size() + bytes > CurlChatTransport::maxResponseBytes) {
    *body->second = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body->first->append(data, bytes);
  return bytes;
}

}  // namespace

CurlChatTransport::CurlChatTransport() : shared_(std::make_shared<Shared>()) {
  initialiseCurlOnce();
  shared_->multi = curl_multi_init();
  if (shared_->multi == nullptr) throw std::runtime_error("libcurl multi handle unavailable");
  // Started last, because the loop uses the multi handle from its first pass.
  loop_ = runtime::spawn([this](std::stop_token stop) { run(stop); });
}

CurlChatTransport::~CurlChatTransport() {
  // The order matters. The stop must be set before the wake-up, or the loop could go back to a
  // day-long sleep, and the handle may be freed only after the loop has ended.
  loop_.cancel();
  curl_multi_wakeup(shared_->multi);
  loop_.join();
  curl_multi_cleanup(shared_->multi);
}

void CurlChatTransport::run(std::stop_token stop) {
  // Keyed by easy handle, which is how libcurl names a finished transfer. The shared pointer keeps
  // the transfer alive while libcurl works on it.
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  const auto finish = [&](const std::shared_ptr<Transfer>& transfer, Outcome outcome) {
    // Taken out of libcurl before the answer is given, because the resumed sender moves the body
    // out and may let the transfer go.
    curl_multi_remove_handle(shared_->multi, transfer->easy);
    active.erase(transfer->easy);
    transfer->done.resume(std::move(outcome));
  };
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> incoming;
    std::vector<std::shared_ptr<Transfer>> cancels;
    {
      std::lock_guard lock(shared_->mutex);
      // Set under the same lock that empties the queues. A transfer is thus either in this batch
      // and answered, or its send finds closed and throws; none is left waiting.
      if (stop.stop_requested()) shared_->closed = true;
      incoming.swap(shared_->incoming);
      cancels.swap(shared_->cancels);
    }
    // New transfers come before cancels, so one queued and cancelled between two passes is already
    // active when its cancel is looked up.
    for (const auto& transfer : incoming) {
      if (shared_->closed) {
        transfer->done.resume(Outcome{true, CURLE_ABORTED_BY_CALLBACK, 0, "已取消"});
        continue;
      }
      // A transfer that cannot be added is answered at once and never becomes active, so a later
      // cancel for it does nothing.
      if (const CURLMcode added = curl_multi_add_handle(shared_->multi, transfer->easy); added != CURLM_OK) {
        transfer->done.resume(Outcome{false, CURLE_FAILED_INIT, 0, curl_multi_strerror(added)});
        continue;
      }
      active.emplace(transfer->easy, transfer);
    }
    for (const auto& transfer : cancels) {
      // One that already finished has had its answer.
      if (active.contains(transfer->easy)) finish(transfer, Outcome{true, CURLE_ABORTED_BY_CALLBACK, 0, "已取消"});
    }
    // Leaves only after both batches have been dealt with.
    if (shared_->closed) break;

    int running = 0;
    curl_multi_perform(shared_->multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(shared_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto it = active.find(message->easy_handle);
      if (it == active.end()) continue;
      // A copy, since finish erases the map entry. The result is likewise read out before finish,
      // as libcurl drops the message when the handle is removed.
      const std::shared_ptr<Transfer> transfer = it->second;
      Outcome outcome;
      outcome.code = message->data.result;
      if (outcome.code == CURLE_OK) {
        // CURLE_OK only means that the exchange worked; a 404 comes this way too, with its status.
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &outcome.status);
      } else if (transfer->tooLarge) {
        outcome.message = "reply larger than " + std::to_string(maxResponseBytes) + " bytes";
      } else {
        outcome.message = transfer->errorBuffer[0] != '\0' ? transfer->errorBuffer : curl_easy_strerror(outcome.code);
      }
      finish(transfer, std::move(outcome));
    }
    // Idle, it sleeps until a request, a cancel or the end wakes it; with
    // transfers running, libcurl shortens the wait to its own time-outs.
    curl_multi_poll(shared_->multi, nullptr, 0, active.empty() ? kIdleWaitMs : 1000, nullptr);
  }
  while (!active.empty()) finish(active.begin()->second, Outcome{true, CURLE_ABORTED_BY_CALLBACK, 0, "已取消"});
}

HttpResponse CurlChatTransport::send(const HttpRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) throw TransportError(TransportError::Kind::cancelled, 0, "已取消");
  // Owns the handle and the header list from here on, so each throw below frees them.
  auto transfer = std::make_shared<Transfer>();
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) throw TransportError(TransportError::Kind::other, 0, "libcurl handle unavailable");
  for (const auto& [name, value] : request.headers) {
    // A line break in a header would start a header of its own.
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != std::string::npos) {
      throw TransportError(TransportError::Kind::other, 0, "request header with a line break");
    }
    transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  transfer->headers = curl_slist_append(transfer->headers, "Expect:");
  transfer->requestBody = request.body;

  CURL* easy = transfer->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status goes back to the caller.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes 0 as no limit on the whole transfer; the stall window below covers that case.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Brevanto");
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A PUT carries its body the same way as a POST.
  if (request.method == "POST" || (request.method != "GET" && !transfer->requestBody.empty())) {
    // The explicit size lets the body hold NUL bytes and gives an empty POST a length of 0.
    // libcurl does not copy the data, so the transfer keeps it.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->requestBody.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->requestBody.data());
  }
  // Lives on this stack frame while libcurl holds its address, which works only because send does
  // not leave before the loop has released the transfer.
  auto sink = std::make_pair(&transfer->responseBody, &transfer->tooLarge);
  if (request.bodySink) {
    transfer->bodySink = request.bodySink;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, streamBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->bodySink);
  } else {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  }
  // A stallTimeout of 30 s is used as it is. Without one, a timeout of 0 takes the default window,
  // and any other timeout sets no stall check, as the total limit already ends the transfer.
  const std::chrono::seconds stallWindow =
      request.stallTimeout.count() > 0 ? request.stallTimeout
                                       : (request.timeout.count() == 0 ? HttpRequest::defaultStallWindow
                                                                       : std::chrono::seconds(0));
  if (stallWindow.count() > 0) {
    // At least 1 byte per second, because libcurl reads a limit of 0 as no check.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::int64_t>(request.minimumBytesPerSecond, 1)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallWindow.count()));
  }

  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) throw TransportError(TransportError::Kind::cancelled, 0, "已取消");
    shared_->incoming.push_back(transfer);
  }
  curl_multi_wakeup(shared_->multi);

  std::optional<Outcome> outcome = transfer->done.wait(stop);
  if (!outcome) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->cancels.push_back(transfer);
    }
    curl_multi_wakeup(shared_->multi);
    // The loop answers every transfer it holds; wait until this one is out
    // of the multi handle, and with it its connection.
    transfer->done.wait(std::stop_token());
    // Thrown even if the reply arrived in the meantime; that reply is dropped.
    throw TransportError(TransportError::Kind::cancelled, 0, "已取消");
  }
  // Reached without a stop from this caller when the transport itself is shutting down.
  if (outcome->cancelled) throw TransportError(TransportError::Kind::cancelled, 0, "已取消");
  if (outcome->code != CURLE_OK) {
    throw TransportError(TransportError::Kind::urlError, static_cast<int>(outcome->code), outcome->message);
  }
  if (outcome->status <= 0) {
    throw TransportError(TransportError::Kind::urlError, static_cast<int>(CURLE_WEIRD_SERVER_REPLY), "not an HTTP response");
  }
  // The body is empty when a bodySink received the data.
  return HttpResponse{static_cast<int>(outcome->status), std::move(transfer->responseBody)};
}

}  // namespace brevanto::remote
