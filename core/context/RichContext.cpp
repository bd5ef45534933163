#include "core/context/RichContext.h"

namespace brevanto {

RichContext RichContext::stripping(const PaintedPreedit& painted) const {
  return RichContext(painted.strippingBefore(before), painted.strippingAfter(after), surrounding);
}

}  // namespace brevanto
