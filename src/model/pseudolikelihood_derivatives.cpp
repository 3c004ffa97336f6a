// Negative log pseudo-likelihood with gradient, Hessian, score information and sandwich.
#include "model/pseudolikelihood_derivatives.h"
#include "model/layout.h"
#include "model/parallel.h"
#include "model/priors.h"
#include "model/statistics.h"
#include "model/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// The block partition depends on the number of distinct patterns only, never on the
// thread count, which is what makes results identical for every team size. The cap
// bounds the per-block Hessians at 16 d x d slices.
const arma::uword max_blocks = 16;

const char* const not_positive_definite =
    "inv_sympd(): matrix is singular or not positive definite";

// Read-only model quantities shared by every worker.
struct PatternModel {
    const double* thresholds;              // mu, `pars` order
    const arma::mat* interaction_matrix;   // symmetric, zero diagonal
    const unsigned int* num_categories;
    const unsigned int* offsets;           // start offsets o_j
    const arma::Mat<unsigned int>* pair_index;
    unsigned int num_variables;
    arma::uword num_parameters;
};

// One block's slots and scratch; every block is handled by exactly one thread.
struct BlockWork {
    double* value;
    double* gradient;        // num_parameters
    double* hessian;         // num_parameters x num_parameters, lower triangle filled
    double* rest;            // p rest scores
    double* probs;           // category probabilities, max K entries
    unsigned int* nonzero;   // variables with a non-zero code
};

// Lower-triangle accumulation of one distinct pattern's weighted Hessian of -l, its
// score -grad l into `score` (zeroed by the caller) and its weighted value and gradient.
void pattern_step(const PatternModel& model, const double* x, double count, double* score,
                  const BlockWork& work) {
    const unsigned int p = model.num_variables;
    const arma::uword d = model.num_parameters;
    const arma::Mat<unsigned int>& pair = *model.pair_index;
    const double* mu = model.thresholds;
    double* H = work.hessian;

    // Variables coded 0 add nothing to rest scores or interaction terms.
    unsigned int num_nonzero = 0;
    for (unsigned int l = 0; l < p; ++l) {
        if (x[l] != 0.0) {
            work.nonzero[num_nonzero++] = l;
        }
    }
    for (unsigned int j = 0; j < p; ++j) {
        const double* sigma_j = model.interaction_matrix->colptr(j);
        double r = 0.0;
        for (unsigned int t = 0; t < num_nonzero; ++t) {
            const unsigned int l = work.nonzero[t];
            r += x[l] * sigma_j[l];
        }
        work.rest[j] = r;
    }

    double ell = 0.0;
    double* pi = work.probs;
    for (unsigned int m = 0; m < p; ++m) {
        const unsigned int K = model.num_categories[m];
        const unsigned int o = model.offsets[m];
        const double r = work.rest[m];
        const double xm = x[m];
        const unsigned int code = static_cast<unsigned int>(xm);

        // Shift by the largest exponent (at least that of category 0) against overflow.
        double shift = 0.0;
        for (unsigned int k = 1; k < K; ++k) {
            pi[k] = k * r + mu[o + k - 1];
            shift = std::max(shift, pi[k]);
        }
        const double z0 = std::exp(-shift);
        double Z = z0;
        for (unsigned int k = 1; k < K; ++k) {
            pi[k] = std::exp(pi[k] - shift);
            Z += pi[k];
        }
        double mean = 0.0;
        for (unsigned int k = 1; k < K; ++k) {
            pi[k] /= Z;
            mean += k * pi[k];
        }
        // Centred form: never negative, no cancellation when the mean is large.
        double var = (z0 / Z) * mean * mean;
        for (unsigned int k = 1; k < K; ++k) {
            var += pi[k] * (k - mean) * (k - mean);
        }
        ell += (code > 0 ? mu[o + code - 1] : 0.0) + xm * r - (std::log(Z) + shift);

        for (unsigned int k = 1; k < K; ++k) {
            score[o + k - 1] += pi[k] - (k == code ? 1.0 : 0.0);
        }
        const double centred = xm - mean;
        for (unsigned int t = 0; t < num_nonzero; ++t) {
            const unsigned int a = work.nonzero[t];
            if (a != m) {
                score[pair.at(m, a)] -= centred * x[a];
            }
        }

        // Threshold block of variable m.
        for (unsigned int l = 1; l < K; ++l) {
            double* column = H + (o + l - 1) * d;
            const double cl = count * pi[l];
            column[o + l - 1] += cl * (1.0 - pi[l]);
            for (unsigned int k = l + 1; k < K; ++k) {
                column[o + k - 1] -= cl * pi[k];
            }
        }
        // Interactions against thresholds: interaction positions always lie below.
        for (unsigned int k = 1; k < K; ++k) {
            double* column = H + (o + k - 1) * d;
            const double ck = count * pi[k] * (k - mean);
            for (unsigned int t = 0; t < num_nonzero; ++t) {
                const unsigned int a = work.nonzero[t];
                if (a != m) {
                    column[pair.at(m, a)] += ck * x[a];
                }
            }
        }
        // Interactions against interactions; P(m, a) grows with a, so a >= b is the
        // lower triangle.
        const double cv = count * var;
        for (unsigned int tb = 0; tb < num_nonzero; ++tb) {
            const unsigned int b = work.nonzero[tb];
            if (b == m) {
                continue;
            }
            double* column = H + pair.at(m, b) * d;
            const double cb = cv * x[b];
            for (unsigned int ta = tb; ta < num_nonzero; ++ta) {
                const unsigned int a = work.nonzero[ta];
                if (a != m) {
                    column[pair.at(m, a)] += cb * x[a];
                }
            }
        }
    }

    *work.value -= count * ell;
    for (arma::uword i = 0; i < d; ++i) {
        work.gradient[i] += count * score[i];
    }
}

// Calling-thread checks, so that nothing inside the workers can fail.
void check_data(const arma::mat& X, unsigned int p,
                const arma::Col<unsigned int>& num_categories) {
    check_min_columns(X, p, "X", "one per variable");
    check_has_rows(X, "X", "the pseudo-likelihood derivatives need at least one observation");
    check_category_codes(X, num_categories, p, "X");
}

// Block boundaries b_k = floor(k u / B), k = 0 ... B.
arma::uvec block_bounds(arma::uword u) {
    const arma::uword B = std::min(u, max_blocks);
    arma::uvec bounds(B + 1);
    for (arma::uword k = 0; k <= B; ++k) {
        bounds(k) = static_cast<arma::uword>(
            (static_cast<std::uint64_t>(k) * u) / static_cast<std::uint64_t>(B));
    }
    return bounds;
}

}  // namespace

arma::mat prior_adjusted_sandwich(const arma::mat& hw, const arma::vec& prior_curvature) {
    // (HW^-1 - D)^-1 = (I - HW D)^-1 HW.
    arma::mat system = hw.each_row() % (-prior_curvature.t());
    system.diag() += 1.0;
    arma::mat adjusted;
    if (!arma::solve(adjusted, system, hw, arma::solve_opts::no_approx) ||
        !adjusted.is_finite()) {
        throw std::runtime_error(not_positive_definite);
    }
    adjusted = 0.5 * (adjusted + adjusted.t());
    arma::vec eigenvalues;
    if (!arma::eig_sym(eigenvalues, adjusted)) {
        throw std::runtime_error(not_positive_definite);
    }
    // Rank-deficient results carry eigenvalues that are zero up to rounding.
    const double scale = std::max(std::abs(eigenvalues.min()), std::abs(eigenvalues.max()));
    const double tolerance = std::sqrt(std::numeric_limits<double>::epsilon()) * scale;
    if (eigenvalues.n_elem > 0 && eigenvalues.min() < -tolerance) {
        throw std::runtime_error(not_positive_definite);
    }
    return adjusted;
}

PseudoLikelihoodDerivatives pseudolikelihood_derivatives(
    const arma::vec& pars, const arma::mat& X, unsigned int num_variables,
    const arma::Col<unsigned int>& num_categories, bool use_prior, int num_threads,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale) {
    const unsigned int p = num_variables;
    check_positive_num_categories(num_categories);
    check_num_categories(num_categories, p, 2);
    const UnpackedPars unpacked = unpack_pars(pars, num_categories, p);
    check_data(X, p, num_categories);

    const unsigned int num_thresholds = count_thresholds(num_categories);
    const arma::uword d = pars.n_elem;
    arma::Col<unsigned int> offsets;
    threshold_start_offsets(offsets, num_categories, p);
    arma::Mat<unsigned int> pair_index;
    pair_index_map(pair_index, p, num_thresholds);

    arma::mat unique_rows;
    arma::vec counts;
    if (X.n_cols == p) {
        get_data_unique(unique_rows, counts, X);
    } else {
        get_data_unique(unique_rows, counts, X.cols(0, p - 1));  // drop pair columns
    }
    const arma::mat patterns = unique_rows.t();   // one contiguous column per pattern
    const arma::uword u = patterns.n_cols;
    const arma::uvec bounds = block_bounds(u);
    const arma::uword B = bounds.n_elem - 1;

    const unsigned int max_categories = num_categories.head(p).max();
    arma::vec block_values(B, arma::fill::zeros);
    arma::mat block_gradients(d, B, arma::fill::zeros);
    arma::cube block_hessians(d, d, B, arma::fill::zeros);
    arma::mat scores(d, u, arma::fill::zeros);
    arma::mat scratch(p + max_categories, B);
    arma::Mat<unsigned int> nonzero(p, B);

    const PatternModel model = {unpacked.thresholds.memptr(), &unpacked.interaction_matrix,
                                num_categories.memptr(), offsets.memptr(), &pair_index, p, d};
    const int threads = team_size(num_threads, B);
    const long long num_blocks = static_cast<long long>(B);

#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long k = 0; k < num_blocks; ++k) {
        const BlockWork work = {block_values.memptr() + k, block_gradients.colptr(k),
                                block_hessians.slice_memptr(k), scratch.colptr(k),
                                scratch.colptr(k) + p, nonzero.colptr(k)};
        for (arma::uword pattern = bounds[k]; pattern < bounds[k + 1]; ++pattern) {
            pattern_step(model, patterns.colptr(pattern), counts[pattern],
                         scores.colptr(pattern), work);
        }
    }
    (void)threads;

    PseudoLikelihoodDerivatives out;
    out.value = 0.0;
    for (arma::uword k = 0; k < B; ++k) {
        out.value += block_values[k];
    }
    out.gradient = block_gradients.col(0);
    out.hessian = block_hessians.slice(0);
    for (arma::uword k = 1; k < B; ++k) {
        out.gradient += block_gradients.col(k);
        out.hessian += block_hessians.slice(k);
    }
    out.hessian = arma::symmatl(out.hessian);

    scores.each_row() %= arma::sqrt(counts).t();
    out.fisher_info = scores * scores.t();

    const arma::mat inverse = arma::inv_sympd(out.hessian);
    out.hw = inverse * out.fisher_info * inverse;
    out.hw = 0.5 * (out.hw + out.hw.t());

    if (use_prior) {
        out.value -= arma::accu(log_beta_prime(unpacked.thresholds, threshold_alpha,
                                               threshold_beta)) +
                     arma::accu(log_dcauchy(unpacked.interactions, interaction_location,
                                            interaction_scale));
        out.gradient -= arma::join_cols(
            log_beta_prime_first_derivative(unpacked.thresholds, threshold_alpha,
                                            threshold_beta),
            log_dcauchy_first_derivative(unpacked.interactions, interaction_location,
                                         interaction_scale));
        const arma::vec curvature = arma::join_cols(
            log_beta_prime_second_derivative(unpacked.thresholds, threshold_alpha,
                                             threshold_beta),
            log_dcauchy_second_derivative(unpacked.interactions, interaction_location,
                                          interaction_scale));
        out.hessian.diag() -= curvature;
        out.hw = prior_adjusted_sandwich(out.hw, curvature);
    }
    return out;
}

Rcpp::List zunq_deriv(const arma::vec& pars, const arma::mat& X,
                      const unsigned int& num_variables,
                      const arma::Col<unsigned int>& num_categories, const bool& use_prior,
                      const int& num_threads, const double& threshold_alpha,
                      const double& threshold_beta, const double& interaction_location,
                      const double& interaction_scale) {
    const PseudoLikelihoodDerivatives result = pseudolikelihood_derivatives(
        pars, X, num_variables, num_categories, use_prior, num_threads, threshold_alpha,
        threshold_beta, interaction_location, interaction_scale);
    return Rcpp::List::create(Rcpp::Named("value") = result.value,
                              Rcpp::Named("gradient") = result.gradient,
                              Rcpp::Named("hessian") = result.hessian,
                              Rcpp::Named("HW") = result.hw,
                              Rcpp::Named("FisherInfo") = result.fisher_info);
}
