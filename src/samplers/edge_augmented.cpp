// Gibbs sampler over edge indicators and the present interactions, for networks with many pairs.
//
// The posterior over graphs with absent set A, prior(A) N(0; mu_A, Sigma_AA) / prod_A slab(0),
// is the marginal of prior(A) N((theta_F, 0_A); mu, Sigma) / prod_A slab(0). Given the other
// interactions, theta_e ~ N(m_e, 1 / Q_ee) with m_e = mu_e - (Q (theta - mu))_{-e} / Q_ee, so
// the indicator's odds are the prior's times slab(0) / N(0; m_e, 1 / Q_ee). The residual
// r = Q (theta - mu) is kept up to date, one column of Q per change of theta.
#include "samplers/edge_augmented.h"

#include "dense/dense.h"
#include "model/model.h"

#include <cmath>

namespace {

// An edge whose indicator is held (period 0) and present still has its interaction drawn every
// this many sweeps: a value never drawn again would condition the other edges on it.
const unsigned int held_period = 8;

// Sweeps between two recomputations of the residual from theta, against the rounding of its
// updates; each costs one product with Q.
const unsigned long sweeps_per_residual = 1000;

void compute_residual(const arma::mat& precision, const arma::vec& linear,
                      const arma::vec& theta, arma::vec& residual) {
    dense::times_vector(precision, theta.memptr(), residual);
    residual -= linear;
}

}  // namespace

EdgeSelectionResult edge_augmented_gibbs(const arma::mat& precision, const arma::vec& linear,
                                         const arma::vec& mean,
                                         const EdgeChainSettings& settings) {
    check_edge_selection_inputs(precision, linear, settings);
    const EdgeSchedule& schedule = settings.schedule;
    const unsigned int num_iterations = settings.num_iterations;
    const unsigned int num_warmup = settings.num_warmup;
    const arma::uword E = linear.n_elem;
    if (mean.n_elem != E || !mean.is_finite()) {
        throw std::invalid_argument("`mean` must hold E finite numbers.");
    }
    arma::uvec present = arma::conv_to<arma::uvec>::from(schedule.start);
    unsigned int num_present = static_cast<unsigned int>(arma::accu(present));
    // The chain starts with the present interactions at their means.
    arma::vec theta = mean % arma::conv_to<arma::vec>::from(present);
    arma::vec residual;
    compute_residual(precision, linear, theta, residual);

    EdgeSelectionResult result;
    InclusionRecord record(E, settings.num_batches, num_iterations);
    result.toggles = 0.0;
    result.rebases = 0.0;
    // Rao-Blackwellised means of the interactions: E[theta_e | rest] = P(present) m_e.
    arma::vec theta_sum(E, arma::fill::zeros);
    arma::vec theta_visits(E, arma::fill::zeros);

    const unsigned long total = static_cast<unsigned long>(num_warmup) + num_iterations;
    for (unsigned long sweep = 0; sweep < total; ++sweep) {
        if (sweep % 16 == 0) {
            Rcpp::checkUserInterrupt();
        }
        if (sweep > 0 && sweep % sweeps_per_residual == 0) {
            compute_residual(precision, linear, theta, residual);
        }
        const bool kept = sweep >= num_warmup;
        const arma::uword batch = kept ? record.batch(sweep - num_warmup) : 0;
        for (arma::uword e = 0; e < E; ++e) {
            const bool held = schedule.period[e] == 0;
            const unsigned int period = held ? held_period : schedule.period[e];
            if ((sweep + e) % period != 0 || (held && present[e] == 0)) continue;
            const double q = precision(e, e);
            const double variance = 1.0 / q;
            const double others = residual[e] - q * (theta[e] - mean[e]);
            const double conditional_mean = mean[e] - variance * others;
            double probability = 1.0;
            if (!held) {
                probability = edge_inclusion_probability(
                    settings.prior, num_present - present[e], settings.log_slab_at_zero[e],
                    variance, conditional_mean);
                if (kept) record.add(e, batch, probability);
                const arma::uword wanted = R::unif_rand() < probability ? 1 : 0;
                if (wanted != present[e]) {
                    present[e] = wanted;
                    num_present = wanted ? num_present + 1 : num_present - 1;
                    result.toggles += 1.0;
                }
            }
            if (kept) {
                theta_sum[e] += probability * conditional_mean;
                theta_visits[e] += 1.0;
            }
            const double drawn =
                present[e] ? conditional_mean + std::sqrt(variance) * norm_rand() : 0.0;
            const double change = drawn - theta[e];
            if (change != 0.0) {
                theta[e] = drawn;
                const double* column = precision.colptr(e);
                double* r = residual.memptr();
                for (arma::uword i = 0; i < E; ++i) r[i] += column[i] * change;
            }
        }
    }
    record.finish(result);
    // Edges never visited in kept sweeps keep their value (zero when held absent).
    arma::vec theta_mean = theta;
    for (arma::uword e = 0; e < E; ++e) {
        if (theta_visits[e] > 0.0) theta_mean[e] = theta_sum[e] / theta_visits[e];
    }
    arma::vec through;
    dense::times_vector(precision, theta_mean.memptr(), through);
    result.absent_weight = linear - through;
    result.final_state = arma::conv_to<arma::vec>::from(present);
    return result;
}

Rcpp::List cpp_edge_augmented(const arma::mat& precision, const arma::vec& linear,
                              const arma::vec& mean, const EdgeChainSettings& settings) {
    return edge_selection_list(edge_augmented_gibbs(precision, linear, mean, settings));
}
