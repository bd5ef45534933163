#pragma once

// Reads a chat-completions reply body as the polished text of one transcript.

#include <string>
#include <string_view>

namespace brevanto::VoicePolishCompletion {

// The first choice's content, trimmed. Throws the JSON library's error for a
// body that is not JSON or has the wrong shape, VoiceError
// backendFailed("emptyContent") when there is no content left after
// trimming, and backendFailed("incompletePolish") when generation stopped
// for any reason but "stop".
std::string decode(std::string_view body);

}  // namespace brevanto::VoicePolishCompletion
