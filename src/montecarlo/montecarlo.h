// What other folders may call from Monte-Carlo estimation of full-likelihood quantities.
#ifndef PELMORA_MONTECARLO_MONTECARLO_H
#define PELMORA_MONTECARLO_MONTECARLO_H

#include "montecarlo/layout.h"
#include "montecarlo/approximate_gradient.h"
#include "montecarlo/hessian.h"
#include "montecarlo/robbins_monro.h"

#endif
