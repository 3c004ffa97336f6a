// Gibbs sampler over edge indicators under a Gaussian approximation of the interactions' posterior.
//
// Under theta ~ N(mu, Sigma) a graph with absent set A has Bayes factor against the full graph
// N(0; mu_A, Sigma_AA) / prod_A slab(0) (Savage-Dickey); a visit of edge e needs the law of
// theta_e given theta_{A \ e} = 0, which the swept state keeps for the current graph.
#include "samplers/edge_selection.h"

#include "samplers/swept_graph.h"

#include <algorithm>

namespace {

// A visit draws the indicator from its conditional given the other indicators.
class IndicatorUpdate : public EdgeUpdate {
public:
    IndicatorUpdate(SweptGraph& graph, const EdgeChainSettings& settings)
        : graph_(graph), settings_(settings), toggles_(0.0) {}

    void visit(arma::uword e, const EdgeVisitRecord& at) override {
        const SweptConditional c = graph_.conditional(e);
        const unsigned int here = graph_.present(e) ? 1u : 0u;
        const double probability = edge_inclusion_probability(
            settings_.prior, graph_.num_present() - here, settings_.log_slab_at_zero[e],
            c.variance, c.mean);
        at.add(e, probability);
        const unsigned int wanted = R::unif_rand() < probability ? 1u : 0u;
        if (wanted != here) {
            graph_.toggle(e, c);
            toggles_ += 1.0;
        }
    }

    void end_sweep(bool kept) override {
        if (kept) graph_.record_absent();
    }

    double toggles() const { return toggles_; }

private:
    SweptGraph& graph_;
    const EdgeChainSettings& settings_;
    double toggles_;
};

}  // namespace

EdgeSelectionResult edge_selection_gibbs(const arma::mat& precision, const arma::vec& linear,
                                         const EdgeChainSettings& settings) {
    check_edge_selection_inputs(precision, linear, settings);
    const EdgeSchedule& schedule = settings.schedule;
    const unsigned int num_iterations = settings.num_iterations;
    SweptGraph graph(precision, linear, arma::conv_to<arma::uvec>::from(schedule.start),
                     schedule.max_difference);
    InclusionRecord record(linear.n_elem, settings.num_batches, num_iterations);
    IndicatorUpdate update(graph, settings);
    run_edge_chain(update, schedule.period, settings.num_warmup, num_iterations, record);

    EdgeSelectionResult result;
    const arma::vec sums = graph.absent_sums();
    record.finish(result);
    result.absent_weight = sums / std::max(num_iterations, 1u);
    result.final_state = arma::conv_to<arma::vec>::from(graph.present());
    result.toggles = update.toggles();
    result.rebases = graph.rebases();
    return result;
}

Rcpp::List cpp_edge_selection(const arma::mat& precision, const arma::vec& linear,
                              const EdgeChainSettings& settings) {
    return edge_selection_list(edge_selection_gibbs(precision, linear, settings));
}
