// What other folders may call from point estimation (the trust-region optimisers).
#ifndef PELMORA_OPTIMIZE_OPTIMIZE_H
#define PELMORA_OPTIMIZE_OPTIMIZE_H

#include "optimize/root.h"
#include "optimize/trust_region.h"

#endif
