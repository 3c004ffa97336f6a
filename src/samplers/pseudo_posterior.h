// The pseudo-posterior as the samplers evaluate it: its data, and its gradient along one chain.
#ifndef PELMORA_SAMPLERS_PSEUDO_POSTERIOR_H
#define PELMORA_SAMPLERS_PSEUDO_POSTERIOR_H

#include "samplers/pseudo_gradient.h"

#include <RcppArmadillo.h>

// What the pseudo-posterior needs of the data, built once per call.
struct PseudoPosteriorData {
    arma::vec suff_stats;    // pair weight 2
    arma::mat unique_codes;  // distinct rows, category codes only
    arma::vec row_counts;
    arma::Col<unsigned int> num_categories;
    arma::Col<unsigned int> lower_indices;
    arma::Col<unsigned int> offsets;
    unsigned int num_variables = 0;
    unsigned int num_thresholds = 0;
    unsigned int num_parameters = 0;
    double threshold_alpha = 0.0;
    double threshold_beta = 0.0;
    double interaction_location = 0.0;
    double interaction_scale = 0.0;
};

// The sizes and the prior; the statistics, distinct rows and index maps are the caller's.
PseudoPosteriorData pseudo_posterior_data(const arma::Col<unsigned int>& num_categories,
                                          unsigned int num_variables,
                                          unsigned int num_parameters, double threshold_alpha,
                                          double threshold_beta, double interaction_location,
                                          double interaction_scale);

// The one preparation of a pseudo-posterior sampler's data, in this order: the codes in the
// first p columns of `rows` are checked, the statistics taken from them, and only then the
// distinct rows of `rows` (the codes, or the codes followed by pair columns) are found, so a
// NaN or an out-of-range code reaches neither the statistics nor the integer keys of the
// distinct rows. `unique_rows` may be `data.unique_codes` when `rows` holds codes only.
void prepare_pseudo_posterior_data(PseudoPosteriorData& data, const arma::mat& rows,
                                   arma::mat& unique_rows);

// The gradient of one chain. It keeps log Z at the chain's current point, so the ratio of
// each proposal needs one set of exponentials instead of two.
class PseudoPosteriorGradient {
public:
    explicit PseudoPosteriorGradient(const PseudoPosteriorData& data) : data_(data) {}

    // At the current point (the start, or after the coordinates changed); its log Z become
    // the reference of the following proposals.
    void at_current(GradientResult& out, const arma::vec& current);
    // At a proposal, with the normaliser term taken against the current point.
    void at_proposal(GradientResult& out, const arma::vec& proposal, const arma::vec& current);
    // The last proposal became the current point.
    void accept() { current_log_normalizers_.swap(workspace_.log_normalizers); }
    // Distinct row `slot` was rewritten in place, its count unchanged: `codes` (p values)
    // replaces its copy and `log_normalizers` its log Z at the current point, so that the
    // next proposal reads the new row.
    void replace_row(arma::uword slot, const double* codes, const double* log_normalizers);

private:
    void evaluate(GradientResult& out, const arma::vec& at, const arma::vec& reference,
                  const arma::mat* reference_log_normalizers);

    const PseudoPosteriorData& data_;
    PseudoGradientWorkspace workspace_;
    arma::mat current_log_normalizers_;
};

#endif
