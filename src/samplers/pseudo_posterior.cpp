// The pseudo-posterior as the samplers evaluate it: its data, and its gradient along one chain.
#include "samplers/pseudo_posterior.h"
#include "model/model.h"

// The number of thresholds is the one value derived here; the others are copied as given. The
// result cannot be evaluated yet: `suff_stats`, `unique_codes`, `row_counts`, `lower_indices` and
// `offsets` are still empty and have to be filled before a `PseudoPosteriorGradient` makes its
// first call.
PseudoPosteriorData pseudo_posterior_data(const arma::Col<unsigned int>& num_categories,
                                          unsigned int num_variables,
                                          unsigned int num_parameters, double threshold_alpha,
                                          double threshold_beta, double interaction_location,
                                          double interaction_scale) {
    PseudoPosteriorData data;
    data.num_categories = num_categories;
    data.num_variables = num_variables;
    data.num_thresholds = count_thresholds(num_categories);
    data.num_parameters = num_parameters;
    data.threshold_alpha = threshold_alpha;
    data.threshold_beta = threshold_beta;
    data.interaction_location = interaction_location;
    data.interaction_scale = interaction_scale;
    return data;
}

void prepare_pseudo_posterior_data(PseudoPosteriorData& data, const arma::mat& rows,
                                   arma::mat& unique_rows) {
    const unsigned int p = data.num_variables;
    // Codes outside 0 ... K_j - 1 would be counted nowhere and bias every draw silently.
    check_category_codes(rows, data.num_categories, p, "'X'");
    // Columns past p are not category codes, so they have no range to respect, just the need to be
    // finite.
    for (arma::uword c = p; c < rows.n_cols; ++c) {
        if (!rows.col(c).is_finite()) {
            Rcpp::stop("'X' column %u (a pair column) holds a value that is NA, NaN or "
                       "infinite.", static_cast<unsigned int>(c + 1));
        }
    }
    const arma::mat codes = rows.n_cols == p ? rows : arma::mat(rows.cols(0, p - 1));
    // The pair weight 2 matches the gradient, where a pair's expectation has two terms, x_a E_b +
    // x_b E_a. If both expectations equalled the observed codes, that sum would be 2 x_a x_b.
    sufficient_statistics_omrf(data.suff_stats, codes, data.num_categories, p,
                               data.num_thresholds, data.num_parameters, 2.0);
    // Whole rows are compared, so two rows with the same codes but different pair columns remain
    // separate.
    get_data_unique(unique_rows, data.row_counts, rows);
}

void PseudoPosteriorGradient::at_current(GradientResult& out, const arma::vec& current) {
    // Without cached values the normalisers are computed for both arguments, which are the same
    // point here, so the normaliser term carries no information.
    evaluate(out, current, current, nullptr);
    // A copy is kept because the next proposal overwrites the workspace.
    current_log_normalizers_ = workspace_.log_normalizers;
}

void PseudoPosteriorGradient::at_proposal(GradientResult& out, const arma::vec& proposal,
                                          const arma::vec& current) {
    // `at_current` has to come first, or the empty cache fails the shape check. `current` must be
    // the point the cache belongs to.
    evaluate(out, proposal, current, &current_log_normalizers_);
}

void PseudoPosteriorGradient::evaluate(GradientResult& out, const arma::vec& at,
                                       const arma::vec& reference,
                                       const arma::mat* reference_log_normalizers) {
    compute_pseudo_gradient(out, workspace_, data_.suff_stats, data_.unique_codes,
                            data_.row_counts, at, reference, data_.num_categories,
                            data_.lower_indices, data_.offsets, data_.num_variables,
                            data_.unique_codes.n_rows, data_.num_parameters,
                            data_.num_thresholds, data_.threshold_alpha, data_.threshold_beta,
                            data_.interaction_location, data_.interaction_scale,
                            reference_log_normalizers);
}

void PseudoPosteriorGradient::replace_row(arma::uword slot, const double* codes,
                                          const double* log_normalizers) {
    const arma::uword p = workspace_.rows_t.n_rows;
    // Before the first evaluation the workspace has no columns, so every slot is refused.
    if (slot >= workspace_.rows_t.n_cols || slot >= current_log_normalizers_.n_cols ||
        current_log_normalizers_.n_rows != p) {
        throw std::logic_error("replace_row(): the row is not one of the distinct rows");
    }
    // The write goes to the transposed copy, which is what later evaluations read; `unique_codes`
    // is not touched. The cached normalisers must change along with it, or the next ratio would
    // compare two different rows.
    std::copy(codes, codes + p, workspace_.rows_t.colptr(slot));
    std::copy(log_normalizers, log_normalizers + p, current_log_normalizers_.colptr(slot));
}
