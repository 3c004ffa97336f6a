// The .Call entry points, declared for the registration table.
#ifndef PELMORA_EXPORTS_ROUTINES_H
#define PELMORA_EXPORTS_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// Each declaration must agree with its definition in the number of SEXP parameters. Names with C
// linkage cannot be overloaded, so a source file that includes this header and defines a different
// count fails to compile. The order of the arguments gets no such check, because they all have the
// same type. This one takes sixteen.
SEXP _pelmora_cpp_optimize(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                           SEXP, SEXP, SEXP, SEXP);
// Seventeen handles: those of the plain optimiser plus the structure in third place.
SEXP _pelmora_cpp_optimize_with_structure(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                          SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Eighteen handles: the plain optimiser's plus the fixed indices and fixed values, in third and
// fourth place.
SEXP _pelmora_cpp_optimize_profile(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                   SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Internal: the optimiser returning value, gradient and Hessian only, for refits; the
// restriction by which of `structure` and `fixed_indices` is not NULL.
SEXP _pelmora_cpp_optimize_hessian(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                   SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Argument counts differ between samplers, fourteen here and sixteen for the next, so a
// registration entry cannot be copied from a neighbour without adjusting its count.
SEXP _pelmora_cpp_adacore_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                  SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_core_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                               SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_dmh_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                              SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_exact_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                SEXP, SEXP, SEXP);
// Thirteen handles, ending in the verbose and progress flags.
SEXP _pelmora_cpp_pseudo_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                 SEXP, SEXP);
// The seventh handle, the initial state, may be NULL.
SEXP _pelmora_cpp_gibbs_sampler_omrf(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Nine handles, with the sample and sweep counts ahead of the four prior values.
SEXP _pelmora_cpp_compute_mc_hessian(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Ten handles, with the prior values ahead of the counts and the number of iterations last.
SEXP _pelmora_cpp_compute_robbins_monro(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                        SEXP);
SEXP _pelmora_cpp_build_permutations_stats(SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_mvnrnd_arma(SEXP, SEXP, SEXP);
// This symbol has no `cpp_` in its name, unlike most of the others; the registered name must match
// it exactly, since C linkage keeps it as written.
SEXP _pelmora_zunq_deriv(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Same count as the next routine, fifteen, but a different meaning: this one ends in the maximum
// difference and takes no mean. Swapping the two in a table would pass a count check.
SEXP _pelmora_cpp_edge_selection(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                 SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_edge_augmented(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                 SEXP, SEXP, SEXP, SEXP, SEXP);
// Eighteen handles: the augmented sampler's fifteen plus block size, threshold and relaxation
// after the mean.
SEXP _pelmora_cpp_edge_blocked(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                               SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Twenty handles: those of the single-chain blocked sampler in the same order, followed by the
// seeds and the thread count.
SEXP _pelmora_cpp_edge_blocked_chains(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                      SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                      SEXP, SEXP);
SEXP _pelmora_pseudolikelihood_hessian(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                       SEXP);
SEXP _pelmora_cpp_npseudologlik(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_npseudologlik_draws(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_imputing_core_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                        SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_imputing_exact_sampler(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                         SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Internal: one trust-region step of a given quadratic model, for the tests of the step.
SEXP _pelmora_cpp_trust_region_step(SEXP, SEXP, SEXP, SEXP);
// The matrix of draws comes first here and the data second.
SEXP _pelmora_cpp_pseudo_gradient_draws(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Internal: the Newton step of a Hessian and gradient by the package's own factorisation.
SEXP _pelmora_cpp_newton_step(SEXP, SEXP, SEXP);
SEXP _pelmora_cpp_estimate_derivatives(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                       SEXP, SEXP);
SEXP _pelmora_cpp_cholesky(SEXP, SEXP);
SEXP _pelmora_cpp_symmetric_inverse(SEXP, SEXP);
SEXP _pelmora_cpp_information_sandwich(SEXP, SEXP, SEXP, SEXP, SEXP);
// Internal: the dense products and factorisations, for their tests.
SEXP _pelmora_cpp_dense_check(SEXP, SEXP, SEXP, SEXP, SEXP);
}

#endif
