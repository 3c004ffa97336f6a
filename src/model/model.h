// What other folders may call from the model core: layout, statistics, priors, checks, the
// pseudo-likelihood and the sizing of thread teams.
#ifndef PELMORA_MODEL_MODEL_H
#define PELMORA_MODEL_MODEL_H

#include "model/layout.h"
#include "model/statistics.h"
#include "model/priors.h"
#include "model/full_conditional.h"
#include "model/validate.h"
#include "model/gradient_result.h"
#include "model/pseudolikelihood.h"
#include "model/pseudolikelihood_derivatives.h"
#include "model/pseudolikelihood_draws.h"
#include "model/interrupt.h"
#include "model/parallel.h"

#endif
