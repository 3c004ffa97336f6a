// How the optimisers restrict the model: the whole vector, a free subspace, or held values.
#include "optimize/restriction.h"

// Translates between the full parameter vector and the coordinates in which the trust-region step
// is solved. The starting point is set once, the derivatives are restricted at each point the
// model is built for, and every step is then mapped back to a full-length trial point. Restricting
// and placing must therefore agree on the length and order of the coordinates.
void WholeVector::start(arma::vec& theta, const arma::vec& pars) const {
    theta = pars;
}

void WholeVector::restrict(QuadraticModel& model, const arma::vec& gradient,
                           arma::mat& hessian) const {
    model.gradient = gradient;
    model.hessian.swap(hessian);   // no copy of a d x d matrix
}

void WholeVector::place_step(arma::vec& theta_try, const arma::vec& theta,
                             const arma::vec& step) const {
    theta_try = theta + step;
}

FreeSubspace::FreeSubspace(const arma::vec& structure)
    : structure(structure), free(arma::find(structure != 0.0)) {}  // NaN counts as free

void FreeSubspace::start(arma::vec& theta, const arma::vec& pars) const {
    // A nonzero entry scales the start, not just selects it: pars (5, 3, 4) with structure (0, 1,
    // 2) starts at (0, 3, 8).
    theta = pars % structure;
}

void FreeSubspace::restrict(QuadraticModel& model, const arma::vec& gradient,
                            arma::mat& hessian) const {
    model.gradient = gradient.elem(free);
    model.hessian = hessian.submat(free, free);
}

void FreeSubspace::place_step(arma::vec& theta_try, const arma::vec& theta,
                              const arma::vec& step) const {
    // The step has one entry per free parameter, so the pinned ones must come from theta. With
    // free = {1, 3}, step(0) moves theta(1) and step(1) moves theta(3).
    theta_try = theta;
    theta_try.elem(free) += step;
}

HeldParameters::HeldParameters(const arma::Col<unsigned int>& held_positions,
                               const arma::vec& held_values, arma::uword num_parameters)
    : held(arma::conv_to<arma::uvec>::from(held_positions)), values(held_values),
      mask(num_parameters, arma::fill::ones) {
    mask.elem(held).zeros();
    mask_row = mask.t();
    unit_held = 1.0 - mask;
}

void HeldParameters::start(arma::vec& theta, const arma::vec& pars) const {
    theta = pars;
    write_held(theta);
}

void HeldParameters::restrict(QuadraticModel& model, const arma::vec& gradient,
                              arma::mat& hessian) const {
    model.gradient = gradient % mask;
    // hessian % (mask * mask') without forming the outer product
    model.hessian = hessian;
    model.hessian.each_col() %= mask;
    model.hessian.each_row() %= mask_row;
    // Masking leaves held rows and columns zero, which would make the Hessian singular. Holding
    // position 1 turns [4 2; 2 3] into [4 0; 0 1], and with a zero gradient there the Newton step
    // does not move it.
    model.hessian.diag() += unit_held;
}

void HeldParameters::place_step(arma::vec& theta_try, const arma::vec& theta,
                                const arma::vec& step) const {
    theta_try = theta + step;
    write_held(theta_try);  // discards whatever the step holds at held positions
}

void HeldParameters::write_held(arma::vec& theta) const {
    // `values` needs one entry per entry of `held`, repeats included.
    theta.elem(held) = values;
}
