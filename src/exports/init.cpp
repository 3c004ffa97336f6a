// Registration of the .Call routines when R loads the library.
#include "exports/routines.h"

#include <R_ext/Rdynload.h>

// Tells R which native routines the library offers, as a table of name, address and argument count
// that is handed over once at load time. The macro makes the name string from the symbol itself,
// so the two cannot drift apart.
#define CALLDEF(name, n) {#name, (DL_FUNC) &name, n}

// Each count must equal the routine's number of SEXP parameters, since R checks .Call against it:
// _pelmora_cpp_newton_step has 3. The row of NULLs marks the end of the table.
static const R_CallMethodDef CallEntries[] = {
    CALLDEF(_pelmora_cpp_optimize, 16),
    CALLDEF(_pelmora_cpp_optimize_with_structure, 17),
    CALLDEF(_pelmora_cpp_optimize_profile, 18),
    CALLDEF(_pelmora_cpp_optimize_hessian, 19),
    CALLDEF(_pelmora_cpp_adacore_sampler, 14),
    CALLDEF(_pelmora_cpp_core_sampler, 16),
    CALLDEF(_pelmora_cpp_dmh_sampler, 15),
    CALLDEF(_pelmora_cpp_exact_sampler, 14),
    CALLDEF(_pelmora_cpp_pseudo_sampler, 13),
    CALLDEF(_pelmora_cpp_gibbs_sampler_omrf, 8),
    CALLDEF(_pelmora_cpp_compute_mc_hessian, 9),
    CALLDEF(_pelmora_cpp_compute_robbins_monro, 10),
    CALLDEF(_pelmora_cpp_build_permutations_stats, 4),
    CALLDEF(_pelmora_cpp_mvnrnd_arma, 3),
    CALLDEF(_pelmora_zunq_deriv, 10),
    CALLDEF(_pelmora_pseudolikelihood_hessian, 10),
    CALLDEF(_pelmora_cpp_npseudologlik, 10),
    CALLDEF(_pelmora_cpp_npseudologlik_draws, 8),
    CALLDEF(_pelmora_cpp_edge_selection, 15),
    CALLDEF(_pelmora_cpp_edge_augmented, 15),
    CALLDEF(_pelmora_cpp_edge_blocked, 18),
    CALLDEF(_pelmora_cpp_edge_blocked_chains, 20),
    CALLDEF(_pelmora_cpp_imputing_core_sampler, 17),
    CALLDEF(_pelmora_cpp_imputing_exact_sampler, 15),
    CALLDEF(_pelmora_cpp_trust_region_step, 4),
    CALLDEF(_pelmora_cpp_pseudo_gradient_draws, 7),
    CALLDEF(_pelmora_cpp_newton_step, 3),
    CALLDEF(_pelmora_cpp_estimate_derivatives, 11),
    CALLDEF(_pelmora_cpp_cholesky, 2),
    CALLDEF(_pelmora_cpp_symmetric_inverse, 2),
    CALLDEF(_pelmora_cpp_information_sandwich, 5),
    CALLDEF(_pelmora_cpp_dense_check, 5),
    {NULL, NULL, 0}
};

// R finds this function by its name, R_init_ plus the library's name, so it needs C linkage.
extern "C" void R_init_pelmora(DllInfo* dll) {
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    // With FALSE, R looks only in the table, so a routine without a row there is not found by
    // name.
    R_useDynamicSymbols(dll, FALSE);
}
