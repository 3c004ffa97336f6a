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
#include <stdexcept>

void compute_residual(const arma::mat& precision, const arma::vec& linear,
                      const arma::vec& theta, arma::vec& residual) {
    dense::times_vector(precision, theta.memptr(), residual);
    residual -= linear;
}

namespace {

// A visit draws the indicator with the edge's interaction integrated out given the others, then
// the interaction; a held edge has its interaction drawn only.
class JointUpdate : public JointEdgeUpdate {
public:
    JointUpdate(const arma::mat& precision, const arma::vec& linear, const arma::vec& mean,
                const EdgeChainSettings& settings)
        : precision_(precision),
          linear_(linear),
          mean_(mean),
          settings_(settings),
          present_(arma::conv_to<arma::uvec>::from(settings.schedule.start)),
          num_present_(static_cast<unsigned int>(arma::accu(present_))),
          theta_sum_(linear.n_elem, arma::fill::zeros),
          theta_visits_(linear.n_elem, arma::fill::zeros),
          toggles_(0.0) {
        // The chain starts with the present interactions at their means.
        theta_ = mean % arma::conv_to<arma::vec>::from(present_);
        compute_residual(precision_, linear_, theta_, residual_);
    }

    void begin_sweep(unsigned long sweep) override {
        if (sweep > 0 && sweep % sweeps_per_residual == 0) {
            compute_residual(precision_, linear_, theta_, residual_);
        }
    }

    void visit(arma::uword e, const EdgeVisitRecord& at) override {
        const bool held = settings_.schedule.period[e] == 0;
        if (held && present_[e] == 0) return;
        const arma::uword E = linear_.n_elem;
        const double q = precision_(e, e);
        const double variance = 1.0 / q;
        const double others = residual_[e] - q * (theta_[e] - mean_[e]);
        const double conditional_mean = mean_[e] - variance * others;
        double probability = 1.0;
        if (!held) {
            probability = edge_inclusion_probability(
                settings_.prior, num_present_ - present_[e], settings_.log_slab_at_zero[e],
                variance, conditional_mean);
            at.add(e, probability);
            const arma::uword wanted = R::unif_rand() < probability ? 1 : 0;
            if (wanted != present_[e]) {
                present_[e] = wanted;
                num_present_ = wanted ? num_present_ + 1 : num_present_ - 1;
                toggles_ += 1.0;
            }
        }
        if (at.kept) {
            theta_sum_[e] += probability * conditional_mean;
            theta_visits_[e] += 1.0;
        }
        const double drawn =
            present_[e] ? conditional_mean + std::sqrt(variance) * norm_rand() : 0.0;
        const double change = drawn - theta_[e];
        if (change != 0.0) {
            theta_[e] = drawn;
            const double* column = precision_.colptr(e);
            double* r = residual_.memptr();
            for (arma::uword i = 0; i < E; ++i) r[i] += column[i] * change;
        }
    }

    // Q (mu - theta-bar), theta-bar the Rao-Blackwellised means; edges never visited in kept
    // sweeps keep their value (zero when held absent).
    arma::vec absent_weight() const override {
        return rao_blackwell_absent_weight(precision_, linear_, theta_, theta_sum_,
                                           theta_visits_);
    }

    const arma::uvec& present() const override { return present_; }
    double toggles() const override { return toggles_; }

private:
    const arma::mat& precision_;
    const arma::vec& linear_;
    const arma::vec& mean_;
    const EdgeChainSettings& settings_;
    arma::uvec present_;
    unsigned int num_present_;
    arma::vec theta_;
    arma::vec residual_;
    // Rao-Blackwellised means of the interactions: E[theta_e | rest] = P(present) m_e.
    arma::vec theta_sum_;
    arma::vec theta_visits_;
    double toggles_;
};

}  // namespace

EdgeSelectionResult edge_augmented_gibbs(const arma::mat& precision, const arma::vec& linear,
                                         const arma::vec& mean,
                                         const EdgeChainSettings& settings) {
    check_edge_selection_inputs(precision, linear, settings);
    const arma::uword E = linear.n_elem;
    if (mean.n_elem != E || !mean.is_finite()) {
        throw std::invalid_argument("`mean` must hold E finite numbers.");
    }
    JointUpdate update(precision, linear, mean, settings);
    return run_joint_chain(update, settings);
}

arma::vec rao_blackwell_absent_weight(const arma::mat& precision, const arma::vec& linear,
                                      const arma::vec& theta, const arma::vec& sums,
                                      const arma::vec& visits) {
    arma::vec theta_mean = theta;
    for (arma::uword e = 0; e < theta.n_elem; ++e) {
        if (visits[e] > 0.0) theta_mean[e] = sums[e] / visits[e];
    }
    arma::vec through;
    dense::times_vector(precision, theta_mean.memptr(), through);
    return linear - through;
}

EdgeSelectionResult run_joint_chain(JointEdgeUpdate& update, const EdgeChainSettings& settings,
                                    ChainGuard* guard) {
    InclusionRecord record(settings.schedule.period.n_elem, settings.num_batches,
                           settings.num_iterations);
    // A held edge's period: its interaction is redrawn every `held_edge_period` sweeps.
    arma::Col<unsigned int> period = settings.schedule.period;
    period.replace(0u, held_edge_period);
    run_edge_chain(update, period, settings.num_warmup, settings.num_iterations, record,
                   guard);

    EdgeSelectionResult result;
    record.finish(result);
    result.absent_weight = update.absent_weight();
    result.final_state = arma::conv_to<arma::vec>::from(update.present());
    result.toggles = update.toggles();
    result.rebases = 0.0;
    return result;
}

Rcpp::List cpp_edge_augmented(const arma::mat& precision, const arma::vec& linear,
                              const arma::vec& mean, const EdgeChainSettings& settings) {
    return edge_selection_list(edge_augmented_gibbs(precision, linear, mean, settings));
}
