// Negative log pseudo-likelihood of data given with pair columns, one term per observation.
#include "model/pseudolikelihood.h"
#include "model/full_conditional.h"
#include "model/layout.h"
#include "model/parallel.h"
#include "model/priors.h"
#include "model/validate.h"

#include <cmath>

namespace {

// Read-only quantities shared by every worker.
struct ObservationModel {
    // The pointers are borrowed from cpp_npseudologlik, whose objects must outlive the parallel
    // loop. Row i of X is one observation: p codes, then its pair columns.
    const arma::mat* X;
    const double* thresholds;              // mu
    const double* interactions;            // sigma, interactions-block order
    const arma::mat* interaction_matrix;   // symmetric, zero diagonal
    const unsigned int* num_categories;
    const unsigned int* offsets;           // start offsets o_j
    unsigned int num_variables;
    arma::uword num_interactions;
};

// log(normalisers) - log(numerators) of the p full conditionals of observation i;
// `codes` and `nonzero` are the calling thread's scratch of p entries each.
double observation_term(const ObservationModel& model, arma::uword i, double* codes,
                        unsigned int* nonzero) {
    const arma::mat& X = *model.X;
    const unsigned int p = model.num_variables;
    const double* mu = model.thresholds;

    double numerators = 0.0;
    unsigned int num_nonzero = 0;
    for (unsigned int j = 0; j < p; ++j) {
        const double x = X.at(i, j);
        const unsigned int code = static_cast<unsigned int>(x);
        codes[j] = x;
        // Category 0 has exponent 0 and no stored threshold, so it adds nothing; reading for it
        // would land one entry before the variable's block.
        if (code > 0) {
            numerators += mu[model.offsets[j] + code - 1];
        }
        if (x != 0.0) {
            nonzero[num_nonzero++] = j;
        }
    }
    // An interaction enters the full conditionals of both its variables, which is why the pair
    // column carries 2 x_a x_b and one pass over the pairs covers both.
    for (arma::uword e = 0; e < model.num_interactions; ++e) {
        numerators += model.interactions[e] * X.at(i, p + e);
    }

    double normalisers = 0.0;
    for (unsigned int j = 0; j < p; ++j) {
        // The zero diagonal of the interaction matrix removes the own term.
        const double* sigma_j = model.interaction_matrix->colptr(j);
        double r = 0.0;
        // Zero codes add nothing to a rest score, so the inner loop costs only as much as the
        // observation has non-zero codes.
        for (unsigned int t = 0; t < num_nonzero; ++t) {
            const unsigned int l = nonzero[t];
            r += codes[l] * sigma_j[l];
        }
        normalisers +=
            full_conditional_log_normaliser(mu + model.offsets[j], model.num_categories[j], r);
    }
    return normalisers - numerators;
}

}  // namespace

double cpp_npseudologlik(const arma::vec& pars, const arma::mat& X,
                         const unsigned int& num_variables,
                         const arma::Col<unsigned int>& num_categories, const bool& use_prior,
                         const int& num_threads, const double& threshold_alpha,
                         const double& threshold_beta, const double& interaction_location,
                         const double& interaction_scale) {
    const unsigned int p = num_variables;
    // The category counts are checked before unpack_pars, which subtracts 1 from them, and the
    // columns of X before observation_term reads them through unchecked at().
    check_positive_num_categories(num_categories);
    check_num_categories(num_categories, p, 1);
    check_parameter_count(num_categories, p);
    const UnpackedPars unpacked = unpack_pars(pars, num_categories, p);
    const arma::uword num_interactions = unpacked.interactions.n_elem;
    check_min_columns(X, p + num_interactions, "X",
                      "one code column per variable, then one pair column per interaction");
    check_category_codes(X, num_categories, p, "X");
    if (use_prior) {
        check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                    interaction_scale);
    }

    arma::Col<unsigned int> offsets;
    threshold_start_offsets(offsets, num_categories, p);

    const arma::uword n = X.n_rows;
    const int threads = team_size(num_threads, n);
    // One slot per observation, so no two threads write the same entry and no reduction is needed.
    arma::vec terms(n, arma::fill::zeros);
    // One scratch column per thread, reused for all its observations; observation_term rewrites
    // the entries it reads.
    arma::mat codes(padded_length(p, sizeof(double)), threads);
    arma::Mat<unsigned int> nonzero(padded_length(p, sizeof(unsigned int)), threads);
    const ObservationModel model = {&X,
                                    unpacked.thresholds.memptr(),
                                    unpacked.interactions.memptr(),
                                    &unpacked.interaction_matrix,
                                    num_categories.memptr(),
                                    offsets.memptr(),
                                    p,
                                    num_interactions};
    const long long num_rows = static_cast<long long>(n);

#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long i = 0; i < num_rows; ++i) {
        const int t = thread_number();
        terms[i] = observation_term(model, static_cast<arma::uword>(i), codes.colptr(t),
                                    nonzero.colptr(t));
    }

    // Added serially in row order after the team has joined. Floating-point sums depend on order,
    // so an OpenMP reduction here could change the last digits with the thread count. With no rows
    // the sum is 0.
    double value = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
        value += terms[i];
    }
    // The value is a negative log, so the log prior is subtracted, once for the whole data set and
    // not per observation.
    if (use_prior) {
        value -= log_prior(unpacked.thresholds, unpacked.interactions, threshold_alpha,
                           threshold_beta, interaction_location, interaction_scale);
    }
    return value;
}
