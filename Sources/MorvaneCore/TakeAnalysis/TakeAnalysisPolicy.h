#pragma once

#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <vector>

namespace morvane {

// Decides, without trusting the provider, what becomes of each group of an
// answer: an automatic take selection, a suggestion for the creator, or
// nothing. One broken rule refuses the whole answer.
namespace TakeAnalysisPolicy {

// One decision per kept hypothesis, in answer order, each holding the
// hypothesis unchanged. Passage mode when the input's configuration says so.
// Throws TakeAnalysisError::invalidOutput for any hypothesis that breaks a
// rule (nothing is returned then), and invalidContext, before looking at any
// hypothesis, for an input whose utterance ids repeat or whose clip ordinals
// run backwards.
std::vector<TakeAnalysisDecision> decisions(const std::vector<TakeHypothesis>& hypotheses,
                                            const TakeAnalysisInput& input);

} // namespace TakeAnalysisPolicy

} // namespace morvane
