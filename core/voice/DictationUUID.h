#pragma once

// The identifiers the dictation journal names its dictations, documents and
// attempts by: random UUIDs in the standard 36-character text form, written
// with upper-case digits.

#include "platform/Uuid.h"

namespace brevanto {

using DictationUUID = platform::Uuid;

}  // namespace brevanto
