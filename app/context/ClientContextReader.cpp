#include "app/context/ClientContextReader.h"

#include "app/context/ClientTextReading.h"
#include "core/wire/TextClient.h"

namespace brevanto {

std::string ClientContextReader::precedingContext(TextClient* client, std::int64_t maxChars) {
  ClientTextReading* reader = clientTextReader(client);
  return reader ? reader->readPrecedingText(maxChars) : std::string();
}

std::string ClientContextReader::followingContext(TextClient* client, std::int64_t maxChars) {
  ClientTextReading* reader = clientTextReader(client);
  return reader ? reader->readFollowingText(maxChars) : std::string();
}

ContextSnapshot ClientContextReader::captureSnapshot(TextClient* client) {
  return ContextSnapshot(precedingContext(client, snapshotChars), {},
                         client ? client->bundleIdentifier() : std::nullopt, std::nullopt,
                         ContextSourceTier::imkTextInput, CaptureSuppressionReason::none);
}

}  // namespace brevanto
