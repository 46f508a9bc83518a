/*
 * Finds a curve's text in kTriggerCurves, which must list every curve passed in.
 */
#include "core/analog_options.h"

#include <algorithm>

namespace velorum::core {

std::string_view trigger_curve_name(TriggerCurve curve) {
  return std::ranges::find(kTriggerCurves, curve, &TriggerCurveName::curve)->value;
}

}  // namespace velorum::core
