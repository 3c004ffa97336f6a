// Clipped log Metropolis-Hastings ratios of the Fisher-MALA kernel for the four targets.
#include "samplers/acceptance.h"
#include "model/model.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

// For example, what = "subtraction" with lengths 3 and 4 gives "subtraction: incompatible matrix
// dimensions: 3x1 and 4x1"; the x1 is fixed because both operands are column vectors.
std::string length_message(const char* what, arma::uword a, arma::uword b) {
    return std::string(what) + ": incompatible matrix dimensions: " + std::to_string(a) +
           "x1 and " + std::to_string(b) + "x1";
}

// The sums below read through raw pointers with no bounds check, so a length mismatch has to be
// stopped here, before any loop starts.
void check_same_length(const arma::vec& a, const arma::vec& b, const char* what) {
    if (a.n_elem != b.n_elem) {
        throw std::logic_error(length_message(what, a.n_elem, b.n_elem));
    }
}

// (from - to - (s / 4) drift) . g, the Langevin correction of one direction.
double langevin_term(const arma::vec& from, const arma::vec& to, const double* drift,
                     const arma::vec& g, double step_size) {
    // With step_size = 0.4 this is 0.1; an element with from - to = 1, drift = 2 and g = 3 then
    // adds (1 - 0.2) * 3 = 2.4.
    const double quarter = 0.25 * step_size;
    const double* f = from.memptr();
    const double* t = to.memptr();
    const double* gp = g.memptr();
    double sum = 0.0;
    // The length of g sets the range; from, to and drift must hold at least as many elements,
    // which langevin_correction() checks for the vectors.
    for (arma::uword i = 0; i < g.n_elem; ++i) {
        sum += (f[i] - t[i] - quarter * drift[i]) * gp[i];
    }
    return sum;
}

// (B - A) / 2 for states x, y with gradients g_x, g_y under A = R R^T.
double langevin_correction(const arma::vec& x, const arma::vec& y, const arma::vec& g_x,
                           const arma::vec& g_y, const arma::mat& R, double step_size,
                           FisherMalaWorkspace& w) {
    check_same_length(x, y, "subtraction");
    check_same_length(x, g_x, "element-wise multiplication");
    check_same_length(x, g_y, "element-wise multiplication");
    // The row count of R must equal the parameter count, since the drift is indexed over the same
    // elements as the gradient; the column count is not tested here.
    if (R.n_rows != x.n_elem) {
        throw std::logic_error(length_message("matrix multiplication", R.n_rows, x.n_elem));
    }
    // Both pointers are read after both calls, so the two drifts need storage of their own: a
    // shared buffer would leave drift_y holding the drift at x.
    const double* drift_y = w.proposal_drift(R, g_y);
    const double* drift_x = w.current_drift(R, g_x);
    // B belongs to the reverse move y to x and A to the forward move x to y. For a Gaussian
    // proposal with mean x + (s / 2) A g_x and covariance s A, A here being R R^T, the quadratic
    // in x - y is the same both ways and cancels, so half the difference is log q(x | y) - log q(y
    // | x).
    const double B = langevin_term(x, y, drift_y, g_y, step_size);
    const double A = langevin_term(y, x, drift_x, g_x, step_size);
    return (B - A) * 0.5;
}

// The change in the linear part of the log density, (y - x) . suff_stats. Only x is compared with
// suff_stats; log_ratio() has already matched y to x.
double statistics_term(const arma::vec& x, const arma::vec& y, const arma::vec& suff_stats) {
    check_same_length(x, suff_stats, "element-wise multiplication");
    const double* xp = x.memptr();
    const double* yp = y.memptr();
    const double* sp = suff_stats.memptr();
    double sum = 0.0;
    for (arma::uword i = 0; i < x.n_elem; ++i) {
        sum += (yp[i] - xp[i]) * sp[i];
    }
    return sum;
}

// Element-wise log densities of one block, computed in `buffer`: the prior functions take
// their vector by value, so moving the buffer in and out keeps its memory.
template <class Density>
const arma::vec& block_density(arma::vec& buffer, const arma::vec& v, arma::uword first,
                               arma::uword last, Density density) {
    buffer = v.subvec(first, last);
    buffer = density(std::move(buffer));
    return buffer;
}

double prior_term(const arma::vec& x, const arma::vec& y, unsigned int num_thresholds,
                  unsigned int num_parameters, double threshold_alpha, double threshold_beta,
                  double interaction_location, double interaction_scale,
                  FisherMalaWorkspace& w) {
    // Thresholds come first: t = 3 and d = 10 give blocks 0..2 and 3..9, as subvec() includes both
    // ends. Each block needs at least one element, because t - 1 wraps around at t = 0.
    const arma::uword t = num_thresholds;
    const arma::uword d = num_parameters;
    auto beta_prime = [&](arma::vec v) {
        return log_beta_prime(std::move(v), threshold_alpha, threshold_beta);
    };
    auto cauchy = [&](arma::vec v) {
        return log_dcauchy(std::move(v), interaction_location, interaction_scale);
    };
    // block_density() returns a reference to its buffer, so the two sides need different ones;
    // with a shared buffer the block would be subtracted from itself.
    const double thresholds = arma::accu(block_density(w.prior_y[0], y, 0, t - 1, beta_prime) -
                                         block_density(w.prior_x[0], x, 0, t - 1, beta_prime));
    const double interactions = arma::accu(block_density(w.prior_y[1], y, t, d - 1, cauchy) -
                                           block_density(w.prior_x[1], x, t, d - 1, cauchy));
    return thresholds + interactions;
}

double clip(double lr) {
    // Tested first because a NaN fails lr > 0.0 and would otherwise be returned. Minus infinity
    // means an acceptance probability of zero, while 0.7 becomes 0 and -1.2 stays as it is.
    if (std::isnan(lr)) {
        return -std::numeric_limits<double>::infinity();
    }
    return lr > 0.0 ? 0.0 : lr;
}

// The shared expression: Langevin terms on (lx, ly), statistics and priors on (tx, ty).
double log_ratio(const arma::vec& lx, const arma::vec& ly, const arma::vec& tx,
                 const arma::vec& ty, const arma::vec& g_x, const arma::vec& g_y,
                 const arma::mat& R, const arma::vec& suff_stats, double N, double step_size,
                 unsigned int num_thresholds, unsigned int num_parameters, double alpha,
                 double beta, double location, double scale, FisherMalaWorkspace* ws) {
    // The Langevin checks cover only lx and ly, which may be different vectors from tx and ty.
    check_same_length(tx, ty, "subtraction");
    // Supplies the buffers for this call alone when the caller passes no workspace; a caller's
    // workspace is overwritten, so concurrent calls must not share one.
    FisherMalaWorkspace local;
    FisherMalaWorkspace& w = ws != nullptr ? *ws : local;
    const double half_langevin = langevin_correction(lx, ly, g_x, g_y, R, step_size, w);
    const double S = statistics_term(tx, ty, suff_stats);
    const double P = prior_term(tx, ty, num_thresholds, num_parameters, alpha, beta, location,
                                scale, w);
    // A NaN in any term carries through the sum and ends as a rejection in clip(). With S = -1, N
    // = 0.5, P = -0.2 and half_langevin = 0.3 the result is -0.4.
    return clip((S + N) + P + half_langevin);
}

}  // namespace

double fishermala_pseudo_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double log_normalizer_term,
    double step_size, unsigned int num_thresholds, unsigned int num_parameters,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, FisherMalaWorkspace* workspace) {
    return log_ratio(x, y, x, y, g_x, g_y, R, suff_stats, log_normalizer_term, step_size,
                     num_thresholds, num_parameters, threshold_alpha, threshold_beta,
                     interaction_location, interaction_scale, workspace);
}

// Evaluates the same expression as the pseudo-likelihood version; the targets differ only in the
// log_normalizer_term the caller supplies.
double fishermala_dmh_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double log_normalizer_term,
    double step_size, unsigned int num_thresholds, unsigned int num_parameters,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, FisherMalaWorkspace* workspace) {
    return log_ratio(x, y, x, y, g_x, g_y, R, suff_stats, log_normalizer_term, step_size,
                     num_thresholds, num_parameters, threshold_alpha, threshold_beta,
                     interaction_location, interaction_scale, workspace);
}

double fishermala_exact_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double L_x, double L_y, double step_size,
    unsigned int num_thresholds, unsigned int num_parameters, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale,
    FisherMalaWorkspace* workspace) {
    // A log normaliser is subtracted from its point's log density, so the change from x to y
    // enters as L_x - L_y: 5 and 7 add -2.
    return log_ratio(x, y, x, y, g_x, g_y, R, suff_stats, L_x - L_y, step_size,
                     num_thresholds, num_parameters, threshold_alpha, threshold_beta,
                     interaction_location, interaction_scale, workspace);
}

// Here the move is made in z, so step, gradients h and R share those coordinates, while statistics
// and priors are taken at theta. The caller must pass matching pairs, as z and theta are never
// compared with each other.
double fishermala_core_log_acceptance_ratio(
    const arma::vec& z_x, const arma::vec& z_y, const arma::vec& theta_x,
    const arma::vec& theta_y, const arma::vec& h_x, const arma::vec& h_y, const arma::mat& R,
    const arma::vec& suff_stats, double log_normalizer_term, double step_size,
    unsigned int num_thresholds, unsigned int num_parameters, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale,
    FisherMalaWorkspace* workspace) {
    return log_ratio(z_x, z_y, theta_x, theta_y, h_x, h_y, R, suff_stats, log_normalizer_term,
                     step_size, num_thresholds, num_parameters, threshold_alpha,
                     threshold_beta, interaction_location, interaction_scale, workspace);
}
