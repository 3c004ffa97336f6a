// What other folders may call from data simulation: Gibbs draws and Gaussian draws.
#ifndef PELMORA_SIMULATE_SIMULATE_H
#define PELMORA_SIMULATE_SIMULATE_H

#include "simulate/gibbs.h"
#include "simulate/gaussian.h"

#endif
