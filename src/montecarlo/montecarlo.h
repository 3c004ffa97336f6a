// What other folders may call from Monte-Carlo estimation of full-likelihood quantities.
#ifndef PELMORA_MONTECARLO_MONTECARLO_H
#define PELMORA_MONTECARLO_MONTECARLO_H

#endif
