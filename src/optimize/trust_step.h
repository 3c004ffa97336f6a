// The quadratic model of one trust-region iteration and the step it proposes.
#ifndef PELMORA_OPTIMIZE_TRUST_STEP_H
#define PELMORA_OPTIMIZE_TRUST_STEP_H

#include <RcppArmadillo.h>

// Value, gradient and Hessian at the current point in the coordinates the optimiser moves,
// the Newton step when a Cholesky factorisation shows the Hessian positive definite, the
// latest factorisation of a shifted Hessian H + shift I (lower L, L L' = H + shift I) from
// which a boundary step starts, and, only where the factorisations cannot settle a step,
// the Hessian's eigen-decomposition (ascending) with the gradient in that eigenbasis.
struct QuadraticModel {
    double value;
    // Team for the factorisations' products (sized: one where a team may not start).
    int threads = 1;
    arma::vec gradient;
    arma::mat hessian;
    bool has_newton_step = false;
    arma::vec newton_step;
    bool ill_conditioned = false;   // factorised, but the Newton step was not trusted
    bool has_factor = false;
    double factor_shift = 0.0;
    arma::mat factor;
    // The latest factor of an earlier point's (shifted) Hessian, kept while its conjugate
    // gradients find the Newton step of the current one; empty otherwise.
    arma::mat preconditioner;
    bool decomposed = false;
    arma::vec eigenvalues;
    arma::mat eigenvectors;
    arma::vec rotated_gradient;
};

// Buffers reused by every step of one call, so that steps allocate nothing.
struct StepWorkspace {
    arma::vec shifted;       // eigenvalues minus the smallest
    arma::vec coefficients;  // the step in the eigenbasis
    arma::vec hessian_step;  // H * step
    arma::vec half;          // a triangular solve's intermediate
    arma::mat basis;         // Lanczos vectors, one per column
    arma::vec lanczos;       // the next Lanczos vector before it is normalised
};

// How a step was found: inside the region by the Newton step, on its boundary by the Lanczos
// method or by shifted Cholesky factorisations, or from the eigen-decomposition (the hard
// case, or when the factorisations cannot settle the shift).
enum class StepMethod { Newton, Lanczos, ShiftedCholesky, Eigen };

// Parameters from which a boundary step of a positive definite Hessian is first sought by
// the Lanczos method: below them a factorisation costs about as much as the products.
const arma::uword lanczos_min_parameters = 400;

// Parameters from which the Newton step at a new point is first sought by conjugate
// gradients preconditioned with the previous point's factor: a step costs a product with
// the Hessian and two triangular solves, each a pass over d^2 entries at the speed of
// memory, against d^3 / 6 multiply-adds for a new factorisation. Twenty steps, the most one
// Newton step may take, cost about as much as a factorisation at 3,000 parameters.
const arma::uword lagged_factor_min_parameters = 4000;

// After the gradient and Hessian change: the Newton step by a Cholesky factorisation (a
// third of the work of an eigen-decomposition, and near the optimum all a step needs);
// the decomposition is left for the first step that needs it. From
// `lagged_factor_min_parameters` on, the factor of the previous point first preconditions
// conjugate gradients for the Newton step; the Hessian is factorised only when they do not
// settle it, or when a step must be taken on the boundary (prepare_boundary()).
void prepare_model(QuadraticModel& model);

// Before a boundary step: the factorisation that prepare_model() left out when conjugate
// gradients gave the Newton step. The boundary steps need the current Hessian's factor (and
// the certainty that it is positive definite).
void prepare_boundary(QuadraticModel& model);

// Eigen-decomposition of model.hessian (divide and conquer, the standard method if that
// fails) and the rotated gradient. When both fail the eigenvalues are left empty.
void decompose_model(QuadraticModel& model);

// Step of length at most `radius` that minimises the model: the Newton step when the
// Hessian is positive definite and the step fits, otherwise the boundary step, by the
// Lanczos method (a positive definite Hessian of at least `lanczos_min_parameters`), by
// shifted Cholesky factorisations, or, where they cannot settle it, the boundary step (or
// the hard-case construction) of the eigen-decomposition. Returns whether `step` is the
// Newton step; `method` (if given) receives how the step was found.
bool trust_region_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
                       double radius, StepMethod* method = nullptr);

// The boundary step of a positive definite Hessian whose Newton step leaves the region, by
// the Lanczos method: the exact step of the model restricted to the Krylov space of H and g,
// grown until the residual of the boundary condition (H + lambda I) p = -g is below rounding
// of the gradient. False (step undefined) when the Hessian is not known positive definite,
// the Newton step fits, or the space grows past its cap without settling the step.
bool lanczos_boundary_step(arma::vec& step, StepWorkspace& work, const QuadraticModel& model,
                           double radius);

// The step of the eigen-decomposition alone (Newton inside the region, else the boundary or
// hard-case step): the reference the factorised steps are checked against.
bool eigen_trust_region_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
                             double radius);

// Change of the model value, g'p + p'Hp / 2, for the step p.
double predicted_change(const QuadraticModel& model, const arma::vec& step,
                        StepWorkspace& work);

#endif
