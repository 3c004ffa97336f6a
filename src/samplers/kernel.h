// What other folders may call from posterior sampling: the Fisher-MALA kernel and its records.
#ifndef PELMORA_SAMPLERS_KERNEL_H
#define PELMORA_SAMPLERS_KERNEL_H

#include "model/gradient_result.h"
#include "samplers/fishermala.h"
#include "samplers/acceptance.h"
#include "samplers/pseudo_gradient.h"
#include "samplers/pseudo_sampler.h"
#include "samplers/exact_gradient.h"
#include "samplers/exact_sampler.h"
#include "samplers/dmh_sampler.h"
#include "samplers/core_sampler.h"
#include "samplers/adacore_sampler.h"
#include "samplers/edge_chain.h"
#include "samplers/edge_selection.h"
#include "samplers/edge_augmented.h"
#include "samplers/edge_blocked.h"
#include "samplers/imputing_sampler.h"
#include "samplers/gradient_draws.h"

#endif
