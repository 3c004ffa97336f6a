// Gradient of the log pseudo-posterior and the pseudo-likelihood normaliser difference.
#include "samplers/pseudo_gradient.h"
#include "model/model.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Shared by the size check and the per-variable threshold check below, which report the same kind
// of failure.
const char* index_error = "Mat::operator(): index out of bounds";

// Every size the row loop relies on, checked once so the loop can use unchecked access; fills
// `starts` with the start offsets the loop reads (sized once per workspace).
void check_sizes(const arma::mat& unique_rows, const arma::vec& row_counts,
                 const arma::vec& pars, const arma::vec& reference,
                 const arma::Col<unsigned int>& num_categories,
                 const arma::Col<unsigned int>& offsets, const arma::vec& suff_stats,
                 unsigned int p, unsigned int n_u, unsigned int num_parameters,
                 unsigned int num_thresholds, arma::Col<unsigned int>& starts) {
    if (unique_rows.n_cols != p) {
        throw std::logic_error("dot(): objects must have the same number of elements");
    }
    // Larger inputs are accepted, since the loops read just the first `n_u` rows and the first p
    // entries. A single variable needs no offsets, hence the condition on p.
    if (unique_rows.n_rows < n_u || row_counts.n_elem < n_u || num_categories.n_elem < p ||
        (p > 1 && offsets.n_elem < p - 1) || pars.n_elem < num_thresholds ||
        reference.n_elem < num_thresholds) {
        throw std::logic_error(index_error);
    }
    if (suff_stats.n_elem != num_parameters) {
        throw std::logic_error("addition: incompatible matrix dimensions: " +
                               std::to_string(suff_stats.n_elem) + "x1 and " +
                               std::to_string(num_parameters) + "x1");
    }
    // The order of the two tests matters: with unsigned arithmetic the difference would wrap if
    // there were fewer parameters than thresholds. For p = 4 and 8 thresholds there must be 8 + 6
    // = 14 parameters.
    if (num_parameters < num_thresholds ||
        num_parameters - num_thresholds != p * (p - 1) / 2) {
        throw std::logic_error("Mat::elem(): size mismatch");
    }
    start_offsets_from_end(starts, offsets, p);
    for (unsigned int k = 0; k < p; ++k) {
        const unsigned int start = starts(k);
        const unsigned int K = num_categories(k);
        // The room left is compared as a difference, after `start` is known not to exceed the
        // total, so nothing wraps. With 5 thresholds and start 3, K = 3 needs 2 places and fits,
        // while K = 4 needs 3 and throws. A variable with one category owns no threshold and is
        // skipped.
        if (K > 1 && (start > num_thresholds || K - 1 > num_thresholds - start)) {
            throw std::logic_error(index_error);
        }
    }
}

}  // namespace

GradientResult compute_pseudo_gradient(
    const arma::vec& suff_stats, const arma::mat& unique_rows, const arma::vec& row_counts,
    const arma::vec& pars, const arma::vec& reference,
    const arma::Col<unsigned int>& num_categories, const arma::Col<unsigned int>& lower_indices,
    const arma::Col<unsigned int>& offsets, unsigned int num_variables,
    unsigned int num_unique_rows, unsigned int num_parameters, unsigned int num_thresholds,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale) {
    // A fresh workspace makes this form independent of earlier calls; the price is new
    // allocations, a new transpose of the rows and normalisers computed at both parameter vectors.
    GradientResult out;
    PseudoGradientWorkspace workspace;
    compute_pseudo_gradient(out, workspace, suff_stats, unique_rows, row_counts, pars,
                            reference, num_categories, lower_indices, offsets, num_variables,
                            num_unique_rows, num_parameters, num_thresholds, threshold_alpha,
                            threshold_beta, interaction_location, interaction_scale);
    return out;
}

void compute_pseudo_gradient(
    GradientResult& out, PseudoGradientWorkspace& ws, const arma::vec& suff_stats,
    const arma::mat& unique_rows, const arma::vec& row_counts, const arma::vec& pars,
    const arma::vec& reference, const arma::Col<unsigned int>& num_categories,
    const arma::Col<unsigned int>& lower_indices, const arma::Col<unsigned int>& offsets,
    unsigned int num_variables, unsigned int num_unique_rows, unsigned int num_parameters,
    unsigned int num_thresholds, double threshold_alpha, double threshold_beta,
    double interaction_location, double interaction_scale,
    const arma::mat* reference_log_normalizers) {
    const unsigned int p = num_variables;
    const unsigned int n_u = num_unique_rows;
    const unsigned int T = num_thresholds;
    const unsigned int d = num_parameters;
    // This runs first because everything after it reads through raw pointers. It also fills the
    // start offsets, so the pointer to them is taken afterwards.
    check_sizes(unique_rows, row_counts, pars, reference, num_categories, offsets, suff_stats, p,
                n_u, d, T, ws.threshold_starts);
    const unsigned int* starts = ws.threshold_starts.memptr();

    // Statistics on top of the prior gradient.
    log_prior_gradient(out.gradient, pars, T, d, threshold_alpha, threshold_beta,
                       interaction_location, interaction_scale, ws.prior_gradient);
    out.gradient += suff_stats;

    const bool cached = reference_log_normalizers != nullptr;
    // The cached normalisers are read by column pointer in the row loop, so their shape must match
    // exactly. They must also belong to `reference`, which the shape cannot show.
    if (cached && (reference_log_normalizers->n_rows != p ||
                   reference_log_normalizers->n_cols != n_u)) {
        throw std::logic_error("compute_pseudo_gradient(): the reference's log normalisers "
                               "do not match the distinct rows");
    }
    ws.sigma.set_size(p, p);
    interactions_vec_to_mat(ws.sigma, pars, lower_indices, p, T, d);
    // With cached normalisers nothing below needs the reference interactions, so both their matrix
    // and its product with the rows are skipped.
    if (!cached) {
        ws.sigma_reference.set_size(p, p);
        interactions_vec_to_mat(ws.sigma_reference, reference, lower_indices, p, T, d);
    }

    // The transpose is built when the shape differs, in practice on the first call, and is then
    // kept. Later edits to `unique_rows` are not picked up from there; a row that changes in place
    // has to be written into `rows_t` itself. One row per column keeps the product and the loop on
    // contiguous memory.
    if (ws.rows_t.n_rows != p || ws.rows_t.n_cols != n_u) {
        ws.rows_t.set_size(p, n_u);
        for (unsigned int i = 0; i < n_u; ++i) {
            for (unsigned int k = 0; k < p; ++k) {
                ws.rows_t(k, i) = unique_rows(i, k);
            }
        }
    }
    // Rest scores of every variable in every row, for both parameter vectors, by two products.
    ws.rest = ws.sigma * ws.rows_t;
    if (!cached) {
        ws.rest_reference = ws.sigma_reference * ws.rows_t;
    }
    // These matrices are sized without being cleared, which is enough because the loop below
    // writes every entry.
    ws.weighted_scores.set_size(p, n_u);
    ws.log_normalizers.set_size(p, n_u);
    ws.category_weights.set_size(num_categories.subvec(0, p - 1).max() + 1);
    double* weights = ws.category_weights.memptr();

    const double* mu = pars.memptr();
    const double* mu_ref = reference.memptr();
    double* grad = out.gradient.memptr();
    double normalizer_difference = 0.0;
    for (unsigned int i = 0; i < n_u; ++i) {
        const double w = row_counts[i];
        const double* rest = ws.rest.colptr(i);
        double* scores = ws.weighted_scores.colptr(i);
        double* log_z = ws.log_normalizers.colptr(i);
        for (unsigned int k = 0; k < p; ++k) {
            const unsigned int K = num_categories[k];
            const unsigned int start = starts[k];
            // One call yields both the log normaliser and the category probabilities. The
            // probabilities stay in the shared buffer until the next variable, so the gradient and
            // the expected score are taken from them at once.
            log_z[k] = full_conditional(mu + start, K, rest[k], weights);
            double expected = 0.0;
            for (unsigned int m = 1; m < K; ++m) {
                // A distinct row stands for w data rows, so its expected count is weighted by w.
                // Category 0 has no parameter and is left out.
                grad[start + m - 1] -= w * weights[m];
                expected += m * weights[m];
            }
            // The expected score is stored with its weight already applied, so the later matrix
            // product sums over data rows and not merely over distinct ones.
            scores[k] = w * expected;
        }
        double row_difference = 0.0;
        // Both branches accumulate reference minus `pars`; they differ only in where the reference
        // normaliser comes from.
        if (cached) {
            const double* log_z_ref = reference_log_normalizers->colptr(i);
            for (unsigned int k = 0; k < p; ++k) {
                row_difference += log_z_ref[k] - log_z[k];
            }
        } else {
            const double* rest_ref = ws.rest_reference.colptr(i);
            for (unsigned int k = 0; k < p; ++k) {
                const unsigned int K = num_categories[k];
                const unsigned int start = starts[k];
                row_difference +=
                    full_conditional_log_normaliser(mu_ref + start, K, rest_ref[k]) - log_z[k];
            }
        }
        // A row with count 3 and a difference of 0.2 contributes 0.6.
        normalizer_difference += row_difference * w;
    }

    // Interaction part: sum over rows of w (x_a E_b + x_b E_a) for every pair, by one product.
    ws.cross = ws.weighted_scores * ws.rows_t.t();
    // Pairs follow the thresholds, column by column down the lower triangle. For p = 3 the
    // positions T, T + 1 and T + 2 hold (1,0), (2,0) and (2,1), so `l` advances with the inner
    // loop and must not be reset between columns.
    unsigned int l = T;
    for (unsigned int b = 0; b + 1 < p; ++b) {
        for (unsigned int a = b + 1; a < p; ++a, ++l) {
            // Entry (b, a) of the product sums w E_b x_a and entry (a, b) sums w E_a x_b. The
            // product is not symmetric, so both are needed.
            grad[l] -= ws.cross(b, a) + ws.cross(a, b);
        }
    }
    out.log_normalizer_term = normalizer_difference;
}
