// Gibbs sampler over edge indicators under a Gaussian approximation of the interactions' posterior.
//
// Under theta ~ N(mu, Sigma), a graph with absent set A has Bayes factor against the full graph
// N(0; mu_A, Sigma_AA) / prod_A slab(0) (Savage-Dickey). Toggling edge e needs the law of
// theta_e given theta_{A \ e} = 0, which two inverses kept up to date give in O(1):
//   e present: variance W_ee, mean m_e, with W = (Q_FF)^-1, m = W h_F (Q = Sigma^-1, h = Q mu);
//   e absent:  variance 1 / Z_ee, mean g_e / Z_ee, with Z = (Sigma_AA)^-1, g = Z mu_A.
// A toggle moves e between the two sets: one bordered-inverse update and one rank-one downdate,
// O(|F|^2 + |A|^2) on compact storage, and the inverses are rebuilt from scratch every so many
// toggles against drift.
#include "samplers/edge_selection.h"

#include <R_ext/RS.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

// Declared here rather than through R's BLAS header, whose other prototypes clash with
// Armadillo's.
extern "C" void F77_NAME(dsyr)(const char* uplo, const int* n, const double* alpha,
                               const double* x, const int* incx, double* a, const int* lda,
                               std::size_t);
extern "C" void F77_NAME(dsymv)(const char* uplo, const int* n, const double* alpha,
                                const double* a, const int* lda, const double* x,
                                const int* incx, const double* beta, double* y,
                                const int* incy, std::size_t);

namespace {

const double log_two_pi = 1.8378770664093453;

// Toggles between two rebuilds of the inverses: the updates lose a few bits each, and a
// rebuild costs O(E^3) against O(E^2) per toggle, so it is amortised over many toggles.
const unsigned int toggles_per_rebuild = 2000;

// The inverse of a principal submatrix B_SS and the vector (B_SS)^-1 t_S, stored compactly:
// slot i holds edge members[i], and the lower triangle of the leading size x size block of
// `inverse` (leading dimension E) is in use, so a change of S costs O(|S|^2) rather than
// O(E^2), and the symmetric BLAS products touch half the memory.
struct CompactInverse {
    arma::mat inverse;
    arma::vec weighted;
    arma::uvec members;
    arma::ivec slot;  // edge -> slot, -1 when not a member
    arma::uword size;
    arma::vec gathered;
    arma::vec product;
};

void allocate(CompactInverse& side, arma::uword E) {
    side.inverse.zeros(E, E);
    side.weighted.zeros(E);
    side.members.zeros(E);
    side.slot.set_size(E);
    side.slot.fill(-1);
    side.size = 0;
    side.gathered.zeros(E);
    side.product.zeros(E);
}

// y <- M x over the leading k x k block (lower triangle).
void block_product(const CompactInverse& side, const double* x, double* y) {
    const int k = static_cast<int>(side.size);
    const int lda = static_cast<int>(side.inverse.n_rows);
    const int one = 1;
    const double alpha = 1.0;
    const double zero = 0.0;
    F77_CALL(dsymv)("L", &k, &alpha, side.inverse.memptr(), &lda, x, &one, &zero, y, &one, 1);
}

// M <- M + alpha x x' over the lower triangle of the leading k x k block.
void block_rank_one(CompactInverse& side, double alpha, const double* x) {
    const int k = static_cast<int>(side.size);
    const int lda = static_cast<int>(side.inverse.n_rows);
    const int one = 1;
    F77_CALL(dsyr)("L", &k, &alpha, x, &one, side.inverse.memptr(), &lda, 1);
}

// Element (i, j) of the symmetric block, read from its lower triangle.
double& lower(CompactInverse& side, arma::uword i, arma::uword j) {
    return i >= j ? side.inverse(i, j) : side.inverse(j, i);
}

// Adds edge e: the bordered inverse of B_{S+e} from that of B_S.
// Returns false when the Schur complement is not positive (the updates have drifted).
bool add_index(CompactInverse& side, const arma::mat& base, const arma::vec& linear,
               arma::uword e) {
    const arma::uword k = side.size;
    for (arma::uword i = 0; i < k; ++i) {
        side.gathered[i] = base(side.members[i], e);
    }
    block_product(side, side.gathered.memptr(), side.product.memptr());
    double quadratic = 0.0;
    double projected = 0.0;
    for (arma::uword i = 0; i < k; ++i) {
        quadratic += side.gathered[i] * side.product[i];
        projected += side.gathered[i] * side.weighted[i];
    }
    const double schur = base(e, e) - quadratic;
    if (!(schur > 0.0)) {
        return false;
    }
    const double shift = (projected - linear[e]) / schur;
    for (arma::uword i = 0; i < k; ++i) {
        side.weighted[i] += shift * side.product[i];
    }
    block_rank_one(side, 1.0 / schur, side.product.memptr());
    for (arma::uword i = 0; i < k; ++i) {
        side.inverse(k, i) = -side.product[i] / schur;
    }
    side.inverse(k, k) = 1.0 / schur;
    side.weighted[k] = (linear[e] - projected) / schur;
    side.members[k] = e;
    side.slot[e] = static_cast<int>(k);
    side.size = k + 1;
    return true;
}

// Swaps two slots (a symmetric permutation of the block), weights and members.
void swap_slots(CompactInverse& side, arma::uword r, arma::uword s) {
    if (r == s) {
        return;
    }
    const arma::uword k = side.size;
    for (arma::uword j = 0; j < k; ++j) {
        if (j != r && j != s) {
            std::swap(lower(side, r, j), lower(side, s, j));
        }
    }
    std::swap(side.inverse(r, r), side.inverse(s, s));
    std::swap(side.weighted[r], side.weighted[s]);
    std::swap(side.members[r], side.members[s]);
    side.slot[side.members[r]] = static_cast<int>(r);
    side.slot[side.members[s]] = static_cast<int>(s);
}

// Removes edge e: moved to the last slot, then the inverse of B_{S-e} by a rank-one downdate.
bool remove_index(CompactInverse& side, arma::uword e) {
    const arma::uword last = side.size - 1;
    swap_slots(side, static_cast<arma::uword>(side.slot[e]), last);
    for (arma::uword i = 0; i <= last; ++i) {
        side.product[i] = side.inverse(last, i);
    }
    const double pivot = side.product[last];
    if (!(pivot > 0.0)) {
        return false;
    }
    const double shift = side.weighted[last] / pivot;
    for (arma::uword i = 0; i < last; ++i) {
        side.weighted[i] -= shift * side.product[i];
    }
    block_rank_one(side, -1.0 / pivot, side.product.memptr());
    side.size = last;
    side.slot[e] = -1;
    return true;
}

// Rebuilds the inverse of B_SS and (B_SS)^-1 t_S from scratch for the edges in `members`.
void rebuild(CompactInverse& side, const arma::mat& base, const arma::vec& linear,
             const arma::uvec& members) {
    side.slot.fill(-1);
    side.size = members.n_elem;
    if (side.size == 0) {
        return;
    }
    const arma::mat block = arma::inv_sympd(base(members, members));
    const arma::vec weights = block * linear(members);
    for (arma::uword i = 0; i < side.size; ++i) {
        side.members[i] = members[i];
        side.slot[members[i]] = static_cast<int>(i);
        side.weighted[i] = weights[i];
        for (arma::uword j = 0; j < side.size; ++j) {
            side.inverse(i, j) = block(i, j);
        }
    }
}

// Everything a sweep updates: the indicators, their count and the two inverses.
struct GraphState {
    arma::uvec present;
    unsigned int num_present;
    CompactInverse present_side;  // W = (Q_FF)^-1 and m = W h_F
    CompactInverse absent_side;   // Z = (Sigma_AA)^-1 and g = Z mu_A
    unsigned int toggles_since_rebuild;
};

void rebuild_state(GraphState& state, const arma::mat& precision, const arma::vec& linear,
                   const arma::mat& covariance, const arma::vec& mean) {
    rebuild(state.present_side, precision, linear, arma::find(state.present == 1));
    rebuild(state.absent_side, covariance, mean, arma::find(state.present == 0));
    state.toggles_since_rebuild = 0;
}

// Log prior odds of edge e being present given the other indicators (`others_present` among
// the sampled edges; the held ones are added here).
double prior_log_odds(const EdgePrior& prior, unsigned int others_present) {
    if (!prior.beta_bernoulli) {
        return std::log(prior.probability) - std::log1p(-prior.probability);
    }
    const double present = static_cast<double>(others_present) + prior.num_fixed_present;
    const double absent = static_cast<double>(prior.num_edges_total) - 1.0 - present;
    return std::log(prior.alpha + present) - std::log(prior.beta + absent);
}

// e^x / (1 + e^x), exponentiating only non-positive numbers.
double logistic(double x) {
    if (x >= 0.0) {
        return 1.0 / (1.0 + std::exp(-x));
    }
    const double e = std::exp(x);
    return e / (1.0 + e);
}

// Conditional probability that edge e is present given the other indicators.
double inclusion_probability(const GraphState& state, const EdgePrior& prior,
                             const arma::vec& log_slab_at_zero, arma::uword e) {
    double variance;
    double mean;
    if (state.present[e] == 1) {
        const arma::uword r = static_cast<arma::uword>(state.present_side.slot[e]);
        variance = state.present_side.inverse(r, r);
        mean = state.present_side.weighted[r];
    } else {
        const arma::uword r = static_cast<arma::uword>(state.absent_side.slot[e]);
        variance = 1.0 / state.absent_side.inverse(r, r);
        mean = state.absent_side.weighted[r] * variance;
    }
    const unsigned int others = state.num_present - state.present[e];
    const double log_density_at_zero =
        -0.5 * (log_two_pi + std::log(variance)) - 0.5 * mean * mean / variance;
    const double log_odds =
        prior_log_odds(prior, others) + log_slab_at_zero[e] - log_density_at_zero;
    return logistic(log_odds);
}

// Moves edge e to the other set, rebuilding both inverses when the updates have drifted or are
// due for it.
void toggle(GraphState& state, arma::uword e, const arma::mat& precision,
            const arma::vec& linear, const arma::mat& covariance, const arma::vec& mean) {
    bool ok;
    if (state.present[e] == 1) {
        state.present[e] = 0;
        --state.num_present;
        ok = remove_index(state.present_side, e) &&
             add_index(state.absent_side, covariance, mean, e);
    } else {
        state.present[e] = 1;
        ++state.num_present;
        ok = remove_index(state.absent_side, e) &&
             add_index(state.present_side, precision, linear, e);
    }
    if (!ok || ++state.toggles_since_rebuild >= toggles_per_rebuild) {
        rebuild_state(state, precision, linear, covariance, mean);
    }
}

void check_inputs(const arma::mat& covariance, const arma::vec& mean,
                  const arma::vec& log_slab_at_zero, const EdgePrior& prior,
                  unsigned int num_batches) {
    const arma::uword E = mean.n_elem;
    if (covariance.n_rows != E || covariance.n_cols != E || log_slab_at_zero.n_elem != E) {
        throw std::invalid_argument(
            "`covariance` must be E x E and `log_slab_at_zero` of length E, E the length of "
            "`mean`.");
    }
    if (!covariance.is_finite() || !mean.is_finite() || !log_slab_at_zero.is_finite()) {
        throw std::invalid_argument(
            "`covariance`, `mean` and `log_slab_at_zero` must hold finite numbers.");
    }
    const bool prior_ok =
        prior.beta_bernoulli
            ? (prior.alpha > 0.0 && prior.beta > 0.0 && std::isfinite(prior.alpha) &&
               std::isfinite(prior.beta) &&
               prior.num_edges_total >= E + prior.num_fixed_present)
            : (prior.probability > 0.0 && prior.probability < 1.0);
    if (!prior_ok) {
        throw std::invalid_argument("The edge prior's values are out of range.");
    }
    if (num_batches == 0) {
        throw std::invalid_argument("`num_batches` must be at least 1.");
    }
}

}  // namespace

EdgeSelectionResult edge_selection_gibbs(const arma::mat& covariance, const arma::vec& mean,
                                         const arma::vec& log_slab_at_zero,
                                         const EdgePrior& prior, unsigned int num_iterations,
                                         unsigned int num_warmup, unsigned int num_batches) {
    check_inputs(covariance, mean, log_slab_at_zero, prior, num_batches);
    const arma::uword E = mean.n_elem;
    arma::mat precision;
    if (!arma::inv_sympd(precision, covariance)) {
        throw std::invalid_argument("`covariance` must be symmetric positive definite.");
    }
    const arma::vec linear = precision * mean;

    GraphState state;
    state.present.ones(E);
    state.num_present = static_cast<unsigned int>(E);
    allocate(state.present_side, E);
    allocate(state.absent_side, E);
    rebuild_state(state, precision, linear, covariance, mean);

    const unsigned int batches = std::min(num_batches, std::max(num_iterations, 1u));
    EdgeSelectionResult result;
    result.inclusion.zeros(E);
    result.batch_inclusion.zeros(E, batches);
    result.min_probability.ones(E);
    result.max_probability.zeros(E);
    result.absent_weight.zeros(E);
    result.toggles = 0.0;
    arma::uvec batch_size(batches, arma::fill::zeros);

    const unsigned long total = static_cast<unsigned long>(num_warmup) + num_iterations;
    for (unsigned long sweep = 0; sweep < total; ++sweep) {
        if (sweep % 16 == 0) {
            Rcpp::checkUserInterrupt();
        }
        const bool kept = sweep >= num_warmup;
        const unsigned long t = kept ? sweep - num_warmup : 0;
        const arma::uword batch = kept ? static_cast<arma::uword>(t * batches / num_iterations)
                                       : 0;
        for (arma::uword e = 0; e < E; ++e) {
            const double probability = inclusion_probability(state, prior, log_slab_at_zero, e);
            if (kept) {
                result.inclusion[e] += probability;
                result.batch_inclusion(e, batch) += probability;
                result.min_probability[e] = std::min(result.min_probability[e], probability);
                result.max_probability[e] = std::max(result.max_probability[e], probability);
            }
            const arma::uword wanted = R::unif_rand() < probability ? 1 : 0;
            if (wanted != state.present[e]) {
                toggle(state, e, precision, linear, covariance, mean);
                result.toggles += 1.0;
            }
        }
        if (kept) {
            const CompactInverse& absent = state.absent_side;
            for (arma::uword i = 0; i < absent.size; ++i) {
                result.absent_weight[absent.members[i]] += absent.weighted[i];
            }
            ++batch_size[batch];
        }
    }
    if (num_iterations > 0) {
        result.inclusion /= num_iterations;
        result.absent_weight /= num_iterations;
        for (arma::uword b = 0; b < batches; ++b) {
            result.batch_inclusion.col(b) /= std::max<arma::uword>(batch_size[b], 1);
        }
    }
    result.final_state = arma::conv_to<arma::vec>::from(state.present);
    return result;
}

Rcpp::List cpp_edge_selection(const arma::mat& covariance, const arma::vec& mean,
                              const arma::vec& log_slab_at_zero, bool beta_bernoulli,
                              double probability, double alpha, double beta,
                              unsigned int num_fixed_present, unsigned int num_edges_total,
                              unsigned int num_iterations, unsigned int num_warmup,
                              unsigned int num_batches) {
    const EdgePrior prior{beta_bernoulli, probability, alpha, beta, num_fixed_present,
                          num_edges_total};
    const EdgeSelectionResult result = edge_selection_gibbs(
        covariance, mean, log_slab_at_zero, prior, num_iterations, num_warmup, num_batches);
    return Rcpp::List::create(Rcpp::Named("inclusion") = result.inclusion,
                              Rcpp::Named("batch_inclusion") = result.batch_inclusion,
                              Rcpp::Named("min_probability") = result.min_probability,
                              Rcpp::Named("max_probability") = result.max_probability,
                              Rcpp::Named("absent_weight") = result.absent_weight,
                              Rcpp::Named("final_state") = result.final_state,
                              Rcpp::Named("toggles") = result.toggles);
}
