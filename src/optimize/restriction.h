// How the optimisers restrict the model: the whole vector, a free subspace, or held values.
#ifndef PELMORA_OPTIMIZE_RESTRICTION_H
#define PELMORA_OPTIMIZE_RESTRICTION_H

#include <RcppArmadillo.h>

#include "optimize/trust_step.h"

// Each restriction offers the same three operations to the trust-region iteration:
//   start(theta, pars)                  the starting point
//   restrict(model, gradient, hessian)  the model's derivatives from the full ones (the full
//                                       Hessian may be taken over: it is not read again)
//   place_step(theta_try, theta, step)  the trial point

// Every parameter moves.
struct WholeVector {
    void start(arma::vec& theta, const arma::vec& pars) const;
    void restrict(QuadraticModel& model, const arma::vec& gradient, arma::mat& hessian) const;
    void place_step(arma::vec& theta_try, const arma::vec& theta, const arma::vec& step) const;
};

// Only the parameters whose `structure` entry is nonzero move; the others start (and stay)
// at pars * structure, and the model lives in the subspace of the free ones.
struct FreeSubspace {
    arma::vec structure;
    arma::uvec free;

    explicit FreeSubspace(const arma::vec& structure);
    void start(arma::vec& theta, const arma::vec& pars) const;
    void restrict(QuadraticModel& model, const arma::vec& gradient, arma::mat& hessian) const;
    void place_step(arma::vec& theta_try, const arma::vec& theta, const arma::vec& step) const;
};

// The parameters at `held` keep `values` (the last value wins for a repeated position):
// they are decoupled from the model (zero gradient, unit diagonal) and written into every
// point evaluated, so every point the iteration can return holds them.
struct HeldParameters {
    arma::uvec held;
    arma::vec values;
    arma::vec mask;         // 0 at held positions, 1 elsewhere
    arma::rowvec mask_row;  // the same as a row, to mask Hessian columns
    arma::vec unit_held;    // 1 - mask

    HeldParameters(const arma::Col<unsigned int>& held, const arma::vec& values,
                   arma::uword num_parameters);
    void start(arma::vec& theta, const arma::vec& pars) const;
    void restrict(QuadraticModel& model, const arma::vec& gradient, arma::mat& hessian) const;
    void place_step(arma::vec& theta_try, const arma::vec& theta, const arma::vec& step) const;
    void write_held(arma::vec& theta) const;
};

#endif
