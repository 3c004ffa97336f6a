// Gibbs simulation of ordinal MRF data from threshold and interaction matrices.
#include "simulate/gibbs.h"
#include "model/model.h"

#include <Rmath.h>
#include <cmath>

// Simulates ordinal category codes by Gibbs sampling: each variable is redrawn in turn from its
// full conditional given the current values of the others. One route moves a single row, the other
// a whole observations-by-variables matrix, and both check the model matrices before taking raw
// pointers into them. Both then turn a rest score, the product of the current codes with one
// interaction column, into a category through the same inverse-CDF draw. Uniforms come from R's
// generator, so changing the loop order or the number of draws changes the results for a given
// seed.
int sample_index(unsigned int K) {
    const double u = Rf_runif(0.0, 1.0);
    const unsigned int v = static_cast<unsigned int>(std::floor(K * u));
    return static_cast<int>(v < K ? v : K - 1);
}

unsigned int draw_category(const double* thresholds, arma::uword stride, double rest,
                           unsigned int K, double* weights) {
    full_conditional(thresholds, K, rest, weights, stride);
    const double u = Rf_runif(0.0, 1.0);
    double cumulative = weights[0];
    unsigned int k = 0;
    while (u > cumulative && k + 1 < K) {
        ++k;
        cumulative += weights[k];
    }
    // Rounding can leave the last cumulative sum a hair below u; that mass belongs to K - 1.
    return k;
}

namespace {

// Checks shared by both entry points: the matrices must cover every variable and category.
void check_model_matrices(const arma::mat& threshold_matrix, const arma::mat& interaction_matrix,
                          const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables) {
    check_num_categories(num_categories, num_variables, 1);
    if (interaction_matrix.n_rows != num_variables || interaction_matrix.n_cols != num_variables) {
        Rcpp::stop("'interaction_matrix' is %u x %u but must be %u x %u.",
                   static_cast<unsigned int>(interaction_matrix.n_rows),
                   static_cast<unsigned int>(interaction_matrix.n_cols), num_variables,
                   num_variables);
    }
    if (threshold_matrix.n_rows < num_variables) {
        Rcpp::stop("'threshold_matrix' has %u rows but must have one per variable (%u).",
                   static_cast<unsigned int>(threshold_matrix.n_rows), num_variables);
    }
    for (unsigned int j = 0; j < num_variables; ++j) {
        // K categories need K - 1 threshold columns, so 4 categories pass with 3 columns and stop
        // with 2. Adding 1 on the left avoids an unsigned subtraction that would wrap at zero.
        if (threshold_matrix.n_cols + 1 < num_categories(j)) {
            Rcpp::stop("'threshold_matrix' has %u columns but variable %u has %u categories.",
                       static_cast<unsigned int>(threshold_matrix.n_cols), j + 1,
                       num_categories(j));
        }
    }
}

// Row-major copy of the threshold matrix, so each variable's thresholds are contiguous.
arma::mat thresholds_by_variable(const arma::mat& threshold_matrix) {
    return threshold_matrix.t();
}

// Without a supplied state, draws every code uniformly, consuming n * p uniforms column by column.
// A supplied state uses no random numbers but must match n x p and hold valid codes.
arma::Mat<int> starting_state(Rcpp::Nullable<arma::Mat<int> > initial_state,
                              const arma::Col<unsigned int>& num_categories, unsigned int n,
                              unsigned int p) {
    if (initial_state.isNull()) {
        arma::Mat<int> start(n, p);
        for (unsigned int j = 0; j < p; ++j) {
            for (unsigned int i = 0; i < n; ++i) {
                start(i, j) = sample_index(num_categories(j));
            }
        }
        return start;
    }
    const arma::Mat<int> start = Rcpp::as<arma::Mat<int> >(initial_state.get());
    if (start.n_rows != n || start.n_cols != p) {
        Rcpp::stop("'initial_state' is %u x %u but must be %u x %u (observations x variables).",
                   static_cast<unsigned int>(start.n_rows), static_cast<unsigned int>(start.n_cols),
                   n, p);
    }
    for (unsigned int j = 0; j < p; ++j) {
        for (unsigned int i = 0; i < n; ++i) {
            const int code = start(i, j);
            // The sign is tested first because a negative code cast to unsigned would become a
            // huge value. NA_INTEGER is the smallest int, so it also lands here and gets its own
            // message.
            if (code < 0 || static_cast<unsigned int>(code) >= num_categories(j)) {
                if (code == NA_INTEGER) {
                    Rcpp::stop("'initial_state'[%u, %u] is NA; codes of variable %u must lie in "
                               "0 ... %u.", i + 1, j + 1, j + 1, num_categories(j) - 1);
                }
                Rcpp::stop("'initial_state'[%u, %u] = %d is not a category code of variable %u: "
                           "codes must lie in 0 ... %u.", i + 1, j + 1, code, j + 1,
                           num_categories(j) - 1);
            }
        }
    }
    return start;
}

}  // namespace

arma::rowvec gibbs_single_draw(const arma::mat& threshold_matrix,
                               const arma::mat& interaction_matrix,
                               const arma::Col<unsigned int>& num_categories, arma::rowvec x,
                               unsigned int num_variables, unsigned int num_sweeps) {
    std::vector<double> weights;
    return gibbs_single_draw(threshold_matrix, interaction_matrix, num_categories, x,
                             num_variables, num_sweeps, weights);
}

// The row is taken by value, so the caller's copy stays unchanged and the updated row is returned.
arma::rowvec gibbs_single_draw(const arma::mat& threshold_matrix,
                               const arma::mat& interaction_matrix,
                               const arma::Col<unsigned int>& num_categories, arma::rowvec x,
                               unsigned int num_variables, unsigned int num_sweeps,
                               std::vector<double>& weights) {
    // Returns before any check, so with zero sweeps the matrices are not validated and no random
    // number is used.
    if (num_sweeps == 0 || num_variables == 0) {
        return x;
    }
    if (x.n_elem != interaction_matrix.n_rows) {
        arma::arma_stop_logic_error(arma::arma_incompat_size_string(
            x.n_rows, x.n_cols, interaction_matrix.n_rows, interaction_matrix.n_cols,
            "matrix multiplication"));
    }
    check_model_matrices(threshold_matrix, interaction_matrix, num_categories, num_variables);
    const unsigned int max_k = num_categories.head(num_variables).max();
    // The buffer only grows, so a caller passing the same one again avoids a new allocation per
    // call.
    if (weights.size() < max_k) {
        weights.resize(max_k);
    }
    const arma::uword length = x.n_elem;
    for (unsigned int sweep = 0; sweep < num_sweeps; ++sweep) {
        for (unsigned int j = 0; j < num_variables; ++j) {
            const double* column = interaction_matrix.colptr(j);
            double rest = 0.0;
            // The sum includes variable j's own term, which vanishes only if the interaction
            // diagonal is zero. Codes already redrawn in this sweep enter with their new values.
            for (arma::uword l = 0; l < length; ++l) {
                rest += x[l] * column[l];
            }
            // Armadillo stores columns contiguously, so row j is read by stepping n_rows entries:
            // with 5 rows and j = 2, the offsets are 2, 7, 12.
            const double* thresholds = threshold_matrix.memptr() + j;
            x[j] = static_cast<double>(draw_category(thresholds, threshold_matrix.n_rows, rest,
                                                     num_categories[j], weights.data()));
        }
    }
    return x;
}

Rcpp::List cpp_gibbs_sampler_omrf(const arma::mat& threshold_matrix,
                                  const arma::mat& interaction_matrix,
                                  const arma::Col<unsigned int>& num_categories,
                                  const unsigned int& num_observations,
                                  const unsigned int& num_variables,
                                  const unsigned int& num_iterations,
                                  Rcpp::Nullable<arma::Mat<int> > initial_state,
                                  bool keep_iterations) {
    const unsigned int n = num_observations;
    const unsigned int p = num_variables;
    // Must precede the starting state, which indexes num_categories and may consume random
    // numbers.
    check_model_matrices(threshold_matrix, interaction_matrix, num_categories, p);
    arma::mat X = arma::conv_to<arma::mat>::from(
        starting_state(initial_state, num_categories, n, p));

    arma::cube X_iter;
    if (keep_iterations) {
        X_iter.zeros(n, p, num_iterations);
    }
    // Transposed once so that the inner loop reads each variable's thresholds with stride 1.
    const arma::mat thresholds = thresholds_by_variable(threshold_matrix);
    // An empty vector has no maximum, so p = 0 falls back to a buffer of one.
    const unsigned int max_k = p > 0 ? num_categories.head(p).max() : 1;
    std::vector<double> weights(max_k);
    arma::vec rest(n);
    // Without observations every state is empty, and an empty matrix has no columns to point
    // into; the zero-filled result is then already complete.
    const unsigned int sweeps = (n == 0 || p == 0) ? 0 : num_iterations;
    InterruptPoll interrupt_poll;
    for (unsigned int t = 0; t < sweeps; ++t) {
        if (keep_iterations) {
            X_iter.slice(t) = X;
        }
        for (unsigned int j = 0; j < p; ++j) {
            // The zero diagonal makes column j's own value irrelevant to its rest scores,
            // so all n of them come from one matrix-vector product.
            rest = X * interaction_matrix.col(j);
            const double* theta = thresholds.colptr(j);
            const unsigned int K = num_categories[j];
            double* column = X.colptr(j);
            // Given the other columns, observations do not affect each other, so overwriting
            // column j row by row leaves the precomputed rest scores valid.
            for (unsigned int i = 0; i < n; ++i) {
                column[i] = draw_category(theta, 1, rest[i], K, weights.data());
            }
            // Reports the work done: n * p for the product plus n * K for the draws, so n = 1000,
            // p = 10, K = 5 adds 15000. Converting n to double first keeps the product from
            // overflowing unsigned arithmetic.
            interrupt_poll.add(static_cast<double>(n) * (p + K));
        }
    }
    if (keep_iterations) {
        return Rcpp::List::create(Rcpp::Named("X") = X, Rcpp::Named("X_iter") = X_iter);
    }
    return Rcpp::List::create(Rcpp::Named("X") = X);
}
