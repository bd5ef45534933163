#pragma once

// The client's own text around its marked text, as the front end's client
// adapter reads it from the client. Not part of TextClient: only the
// context readers use it, and they find it on the clients that offer it.

#include <cstdint>
#include <string>

namespace brevanto {

class ClientTextReading {
 public:
  virtual ~ClientTextReading() = default;

  // Up to `maxChars` characters just before the marked text (or the caret,
  // or the start of the selection); empty when the client offers none.
  virtual std::string readPrecedingText(std::int64_t maxChars) = 0;
  // Up to `maxChars` characters just after the marked text (or the end of
  // the selection).
  virtual std::string readFollowingText(std::int64_t maxChars) = 0;

 protected:
  ClientTextReading() = default;
  ClientTextReading(const ClientTextReading&) = default;
  ClientTextReading& operator=(const ClientTextReading&) = default;
};

// The client's text reader, or null for a client that has none (or none).
ClientTextReading* clientTextReader(class TextClient* client);

}  // namespace brevanto
