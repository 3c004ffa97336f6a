// The exact posterior as a target of the sampler frame, normaliser summed over listed patterns.
#ifndef PELMORA_SAMPLERS_EXACT_TARGET_H
#define PELMORA_SAMPLERS_EXACT_TARGET_H

#include "samplers/acceptance.h"
#include "samplers/exact_gradient.h"
#include "samplers/frame.h"
#include "samplers/full_likelihood_data.h"

#include <RcppArmadillo.h>

// The frame's target; besides the gradient it carries n log Z at the current state, so an
// accepted proposal's normaliser is taken over instead of being recomputed.
class ExactTarget {
public:
    // Evaluates the starting point at once, so gradient() and the current normaliser are valid
    // before the first iteration. `data` and `pattern_stats` are kept by reference and must
    // outlive this object.
    ExactTarget(const FullLikelihoodData& data, const arma::mat& pattern_stats,
                const arma::vec& pars)
        : data_(data), pattern_stats_(pattern_stats), chain_(pars) {
        workspace_.pattern_scores.zeros(pattern_stats.n_rows);
        evaluate(chain_.current, chain_.state);
    }

    const arma::vec& state() const { return chain_.state; }
    const arma::vec& gradient() const { return chain_.current.gradient; }
    const arma::vec& proposal_gradient() const { return chain_.proposal.gradient; }

    // Nothing to prepare per iteration: the pattern list is fixed, and the values at the current
    // state are still held from an earlier evaluation.
    void begin_iteration(const KernelStep&) {}

    // Fills chain_.proposal as a side effect, so it must run before proposal_gradient() or
    // accept() is used for this proposal. Only the proposal needs a pass over the patterns.
    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        evaluate(chain_.proposal, proposal);
        return fishermala_exact_log_acceptance_ratio(
            chain_.state, proposal, chain_.current.gradient, chain_.proposal.gradient,
            step.preconditioner, data_.suff_stats, chain_.current.log_normalizer_term,
            chain_.proposal.log_normalizer_term, step.step_size, data_.num_thresholds,
            data_.num_parameters, data_.threshold_alpha, data_.threshold_beta,
            data_.interaction_location, data_.interaction_scale, &step.workspace);
    }

    // Relies on log_acceptance_ratio having been called for this same proposal, since that call
    // evaluated its gradient and normaliser.
    void accept(const arma::vec& proposal, const KernelStep&) { chain_.accept(proposal); }

protected:
    // The `true` asks for n log Z rather than Z^n, which would overflow a double once n log Z
    // passes about 709. The workspace is shared by both points, so its probabilities belong to
    // whichever was evaluated last.
    void evaluate(GradientResult& out, const arma::vec& at) {
        compute_exact_gradient(out, pattern_stats_, data_.suff_stats, at, data_.num_thresholds,
                               data_.num_observations, data_.num_parameters, true,
                               data_.threshold_alpha, data_.threshold_beta,
                               data_.interaction_location, data_.interaction_scale,
                               workspace_);
    }

    const FullLikelihoodData& data_;
    const arma::mat& pattern_stats_;
    ChainPoint chain_;
    ExactGradientWorkspace workspace_;
};


#endif
