#pragma once

// What the association model keeps to itself, for the tests and the shipped
// data check that read the in-place regions on purpose.

#include "core/lexicon/WordAssociationModel.h"

namespace brevanto {

struct WordAssociationModelInternals {
  // The in-place form's bytes and regions, or null for the parsed form and
  // the empty model.
  static const WordAssociationModel::Blob* blob(const WordAssociationModel& model) noexcept {
    return model.blob();
  }
};

}  // namespace brevanto
