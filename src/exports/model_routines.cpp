// .Call wrappers of the model core: statistics, pseudo-likelihood and its derivatives.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "model/model.h"

extern "C" SEXP _pelmora_cpp_build_permutations_stats(SEXP patterns, SEXP num_parameters,
                                                      SEXP num_thresholds,
                                                      SEXP num_categories) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg Z(patterns);
    const unsigned int m = unsigned_arg(num_parameters, "num_parameters");
    const unsigned int t = unsigned_arg(num_thresholds, "num_thresholds");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    return Rcpp::wrap(cpp_build_permutations_stats(Z, m, t, K));
    END_RCPP
}
