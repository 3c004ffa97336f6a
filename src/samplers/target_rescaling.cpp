// Information matrices of the pseudo-likelihood at an expansion point and the factors of the core samplers' map.
#include "samplers/target_rescaling.h"
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const subvec_message = "Col::subvec(): indices out of bounds or incorrectly used";
const char* const index_message = "Mat::operator(): index out of bounds";

// Rows are processed in chunks so that the score columns stay within a few megabytes
// while every product still has enough columns to run at BLAS speed.
const arma::uword chunk_doubles = arma::uword(1) << 19;
const arma::uword min_chunk_rows = 64;

// Sizes and index tables shared by every chunk of rows.
struct RescalingLayout {
    unsigned int p;
    unsigned int T;
    unsigned int d;
    unsigned int E;
    arma::Col<unsigned int> start;          // first threshold position of each variable
    arma::Col<unsigned int> width;          // K_v - 1
    arma::Mat<unsigned int> pair_position;  // position in `pars` of pair {a, b}
    arma::Mat<unsigned int> packed;         // column of x_a x_b among the code products
    unsigned int num_products;              // p (p + 1) / 2
};

// Per-chunk workspaces, one column per data row; allocated once per call.
struct ChunkWorkspace {
    arma::mat codes;              // p x B: category codes
    arma::mat rest;               // p x B: rest scores, Sigma * codes
    arma::mat scores;             // d x B: sqrt(w) times the row's score
    arma::mat centred;            // T x B: w pi_t (m_t - E_v)
    arma::mat weighted_variance;  // p x B: w V_v
    arma::mat products;           // num_products x B: x_a x_b for a >= b
    arma::vec means;              // p: conditional means of the current row
    arma::vec probs;              // max K: category probabilities of one variable
    arma::mat score_chunk;        // d x d: J of one chunk when there are several
    arma::mat threshold_pair;     // T x p: sum of w x_o pi_t (m_t - E_v)
    arma::mat pair_pair;          // num_products x p: sum of w V_u x_a x_b
};

void throw_size_mismatch(const char* what, const arma::mat& M, unsigned int d) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "%s: incompatible matrix dimensions: %ux%u and %ux%u", what,
                  static_cast<unsigned int>(M.n_rows), static_cast<unsigned int>(M.n_cols), d,
                  d);
    throw std::logic_error(buffer);
}

// Everything the unchecked loops below index is checked here once.
void check_rescaling_inputs(const arma::mat& unique_rows, const arma::vec& row_counts,
                            unsigned int num_unique, unsigned int p, unsigned int T,
                            unsigned int d,
                            const arma::Col<unsigned int>& num_categories,
                            const arma::Mat<unsigned int>& pairs,
                            const arma::Col<unsigned int>& stat_variable,
                            const arma::vec& stat_category,
                            const arma::Col<unsigned int>& offsets,
                            const arma::mat& score_information,
                            const arma::mat& observed_information) {
    const unsigned int E = d - T;
    if (num_unique > 0 && (p < 2 || unique_rows.n_cols < p + E)) {
        throw std::logic_error(subvec_message);
    }
    if (num_unique > unique_rows.n_rows || num_unique > row_counts.n_elem) {
        throw std::out_of_range(index_message);
    }
    if (num_categories.n_elem < p || offsets.n_elem < p || stat_variable.n_elem < T ||
        stat_category.n_elem < T || pairs.n_rows != 2 || pairs.n_cols != E) {
        throw std::out_of_range(index_message);
    }
    arma::Col<unsigned int> starts;
    start_offsets_from_end(starts, offsets, p);
    for (unsigned int v = 0; v < p; ++v) {
        const unsigned int start = starts(v);
        if (num_categories(v) == 0 || start + num_categories(v) - 1 > T) {
            throw std::out_of_range(index_message);
        }
    }
    for (unsigned int l = 0; l < E; ++l) {
        if (pairs(0, l) >= p || pairs(1, l) >= p || pairs(0, l) == pairs(1, l)) {
            throw std::out_of_range(index_message);
        }
    }
    if (score_information.n_rows != d || score_information.n_cols != d) {
        throw_size_mismatch("addition", score_information, d);
    }
    if (observed_information.n_rows != d || observed_information.n_cols != d) {
        throw_size_mismatch("subtraction", observed_information, d);
    }
}

RescalingLayout make_layout(unsigned int p, unsigned int T, unsigned int d,
                            const arma::Col<unsigned int>& num_categories,
                            const arma::Mat<unsigned int>& pairs,
                            const arma::Col<unsigned int>& offsets) {
    RescalingLayout layout;
    layout.p = p;
    layout.T = T;
    layout.d = d;
    layout.E = d - T;
    start_offsets_from_end(layout.start, offsets, p);
    layout.width.set_size(p);
    for (unsigned int v = 0; v < p; ++v) {
        layout.width(v) = num_categories(v) - 1;
    }
    layout.pair_position.zeros(p, p);
    for (unsigned int l = 0; l < layout.E; ++l) {
        layout.pair_position(pairs(0, l), pairs(1, l)) = T + l;
        layout.pair_position(pairs(1, l), pairs(0, l)) = T + l;
    }
    layout.packed.zeros(p, p);
    unsigned int column = 0;
    for (unsigned int b = 0; b < p; ++b) {
        for (unsigned int a = b; a < p; ++a) {
            layout.packed(a, b) = column;
            layout.packed(b, a) = column;
            ++column;
        }
    }
    layout.num_products = column;
    return layout;
}

void allocate_workspace(ChunkWorkspace& ws, const RescalingLayout& layout, arma::uword rows) {
    ws.codes.set_size(layout.p, rows);
    ws.rest.set_size(layout.p, rows);
    ws.scores.set_size(layout.d, rows);
    ws.centred.set_size(layout.T, rows);
    ws.weighted_variance.set_size(layout.p, rows);
    ws.products.set_size(layout.num_products, rows);
    ws.means.set_size(layout.p);
    ws.probs.set_size(layout.p > 0 ? layout.width.max() + 1 : 1);
    ws.threshold_pair.zeros(layout.T, layout.p);
    ws.pair_pair.zeros(layout.num_products, layout.p);
}

// Conditional probabilities, scores and the within-variable threshold block of one row;
// the cross blocks go through the products of the whole chunk.
void process_row(ChunkWorkspace& ws, arma::mat& H, arma::uword column, const double* pair_stats,
                 arma::uword pair_stride, double w, const arma::vec& thresholds,
                 const arma::Mat<unsigned int>& pairs, const arma::vec& stat_category,
                 const RescalingLayout& layout) {
    const unsigned int p = layout.p;
    const unsigned int T = layout.T;
    const double* x = ws.codes.colptr(column);
    const double* rest = ws.rest.colptr(column);
    double* s = ws.scores.colptr(column);
    double* centred = ws.centred.colptr(column);
    double* wv = ws.weighted_variance.colptr(column);
    double* means = ws.means.memptr();
    double* probs = ws.probs.memptr();
    const double root_w = std::sqrt(w);
    for (unsigned int v = 0; v < p; ++v) {
        const unsigned int first = layout.start.at(v);
        const unsigned int K1 = layout.width.at(v);
        double* pi = s + first;  // probabilities are held in the score slots for a moment
        full_conditional(thresholds.memptr() + first, K1 + 1, rest[v], probs);
        double mean = 0.0;
        double second = 0.0;
        for (unsigned int m = 1; m <= K1; ++m) {
            pi[m - 1] = probs[m];
            mean += m * pi[m - 1];
            second += static_cast<double>(m) * m * pi[m - 1];
        }
        means[v] = mean;
        wv[v] = w * (second - mean * mean);
        for (unsigned int i = 0; i < K1; ++i) {
            const unsigned int t = first + i;
            centred[t] = w * pi[i] * (stat_category.at(t) - mean);
            double* h = H.colptr(t) + first;
            // w (pi_i pi_k) rather than (w pi_i) pi_k keeps the block exactly symmetric.
            for (unsigned int k = 0; k < K1; ++k) {
                h[k] -= w * (pi[i] * pi[k]);
            }
            h[i] += w * pi[i];
        }
        for (unsigned int m = 1; m <= K1; ++m) {
            const double observed = (x[v] == m) ? 1.0 : 0.0;
            pi[m - 1] = root_w * (observed - pi[m - 1]);
        }
    }
    for (unsigned int l = 0; l < layout.E; ++l) {
        const unsigned int a = pairs.at(0, l);
        const unsigned int b = pairs.at(1, l);
        const double expected = x[a] * means[b] + x[b] * means[a];
        s[T + l] = root_w * (pair_stats[l * pair_stride] - expected);
    }
    double* products = ws.products.colptr(column);
    for (unsigned int b = 0; b < p; ++b) {
        for (unsigned int a = b; a < p; ++a) {
            *products++ = x[a] * x[b];
        }
    }
}

// Adds one chunk's rows: scores into J by a rank-B update, the cross blocks of H into
// the two accumulators that are scattered once at the end.
void accumulate_chunk(ChunkWorkspace& ws, arma::mat& J, arma::mat& H, arma::uword first_row,
                      arma::uword rows, bool first_chunk, const arma::mat& unique_rows,
                      const arma::vec& row_counts, const arma::vec& thresholds,
                      const arma::mat& sigma, const arma::Mat<unsigned int>& pairs,
                      const arma::vec& stat_category, const RescalingLayout& layout) {
    const unsigned int p = layout.p;
    arma::mat codes(ws.codes.memptr(), p, rows, false, true);
    for (arma::uword i = 0; i < rows; ++i) {
        for (unsigned int v = 0; v < p; ++v) {
            codes.at(v, i) = unique_rows.at(first_row + i, v);
        }
    }
    arma::mat rest(ws.rest.memptr(), p, rows, false, true);
    rest = sigma * codes;
    const arma::uword stride = unique_rows.n_rows;
    for (arma::uword i = 0; i < rows; ++i) {
        const double* pair_stats = unique_rows.memptr() + (first_row + i) + p * stride;
        process_row(ws, H, i, pair_stats, stride, row_counts.at(first_row + i), thresholds,
                    pairs, stat_category, layout);
    }
    arma::mat scores(ws.scores.memptr(), layout.d, rows, false, true);
    if (first_chunk) {
        J = scores * scores.t();
    } else {
        ws.score_chunk = scores * scores.t();
        J += ws.score_chunk;
    }
    const arma::mat centred(ws.centred.memptr(), layout.T, rows, false, true);
    ws.threshold_pair += centred * codes.t();
    const arma::mat products(ws.products.memptr(), layout.num_products, rows, false, true);
    const arma::mat weighted_variance(ws.weighted_variance.memptr(), p, rows, false, true);
    ws.pair_pair += products * weighted_variance.t();
}

// Threshold-pair entries w x_o pi_t (m_t - E_v) and pair-pair entries w V_u x_a x_b of
// pairs {u, a} and {u, b} sharing the variable u (a = b gives the pair's diagonal).
void scatter_cross_blocks(arma::mat& H, const ChunkWorkspace& ws, const RescalingLayout& layout) {
    const unsigned int p = layout.p;
    for (unsigned int v = 0; v < p; ++v) {
        for (unsigned int i = 0; i < layout.width.at(v); ++i) {
            const unsigned int t = layout.start.at(v) + i;
            for (unsigned int o = 0; o < p; ++o) {
                if (o == v) {
                    continue;
                }
                const unsigned int position = layout.pair_position.at(v, o);
                const double value = ws.threshold_pair.at(t, o);
                H.at(position, t) += value;
                H.at(t, position) += value;
            }
        }
    }
    for (unsigned int u = 0; u < p; ++u) {
        for (unsigned int b = 0; b < p; ++b) {
            if (b == u) {
                continue;
            }
            const unsigned int column = layout.pair_position.at(u, b);
            for (unsigned int a = 0; a < p; ++a) {
                if (a == u) {
                    continue;
                }
                H.at(layout.pair_position.at(u, a), column) +=
                    ws.pair_pair.at(layout.packed.at(a, b), u);
            }
        }
    }
}

// J = sum w s s' and H = -sum w H_row at the expansion point, over distinct rows.
void accumulate_information(arma::mat& J, arma::mat& H, const arma::mat& unique_rows,
                            const arma::vec& row_counts, unsigned int num_unique,
                            const arma::vec& thresholds, const arma::mat& sigma,
                            const arma::Mat<unsigned int>& pairs,
                            const arma::vec& stat_category, const RescalingLayout& layout) {
    J.zeros();
    H.zeros();
    if (num_unique == 0) {
        return;
    }
    const arma::uword by_memory = std::max<arma::uword>(min_chunk_rows, chunk_doubles / layout.d);
    const arma::uword chunk = std::min<arma::uword>(num_unique, by_memory);
    ChunkWorkspace ws;
    allocate_workspace(ws, layout, chunk);
    for (arma::uword first = 0; first < num_unique; first += chunk) {
        const arma::uword rows = std::min<arma::uword>(chunk, num_unique - first);
        accumulate_chunk(ws, J, H, first, rows, first == 0, unique_rows, row_counts, thresholds,
                         sigma, pairs, stat_category, layout);
    }
    scatter_cross_blocks(H, ws, layout);
}

// H J^-1 H. J is a sum of outer products, so a Cholesky factor J = R R' usually exists and
// gives the product as W'W with W = R^-1 H: half the work of a general solve and exactly
// symmetric. A singular J takes the general solver, which falls back to least squares.
void sandwich_precision(arma::mat& out, const arma::mat& J, const arma::mat& H) {
    arma::mat root;
    if (arma::chol(root, J, "lower")) {
        const arma::mat W = arma::solve(arma::trimatl(root), H);
        out = W.t() * W;
    } else {
        out = H * arma::solve(J, H);
    }
}

arma::mat reversed(const arma::mat& A) {
    return arma::fliplr(arma::flipud(A));
}

// L lower-triangular with L L' = A^-1, and L^-1, from one Cholesky factorisation: with the
// order of the parameters reversed, A = R'R (R upper) turns into A^-1 = L L' with
// L = reversed(R^-1), so L^-1 = reversed(R) comes for free.
void sandwich_factors(arma::mat& L, arma::mat& L_inverse, arma::mat& covariance,
                      const arma::mat& precision) {
    arma::mat R;
    arma::mat R_inverse;
    if (!arma::chol(R, reversed(precision)) || !arma::inv(R_inverse, arma::trimatu(R))) {
        throw std::runtime_error("inv_sympd(): matrix is singular or not positive definite");
    }
    L = reversed(arma::trimatu(R_inverse));
    L_inverse = reversed(R);
    covariance = L * L.t();
}

// The inverse of an upper-triangular factor; `identity` only fixes the expected shape.
void triangular_inverse(arma::mat& inverse, const arma::mat& U, const arma::mat& identity) {
    if (identity.n_rows != U.n_rows || identity.n_cols != U.n_cols) {
        throw std::logic_error("solve(): number of rows in the given objects must be the same");
    }
    if (!arma::inv(inverse, arma::trimatu(U))) {
        throw std::runtime_error("solve(): solution not found");
    }
}

}  // namespace

void update_target_rescaling(const arma::mat& identity, const arma::vec& expansion_point,
                             const arma::mat& unique_rows, const arma::vec& row_counts,
                             unsigned int num_variables, unsigned int num_unique,
                             unsigned int num_parameters, unsigned int num_thresholds,
                             const arma::Col<unsigned int>& num_categories,
                             const arma::Col<unsigned int>& lower_indices,
                             arma::mat& interaction_matrix, const arma::Mat<unsigned int>& pairs,
                             const arma::Col<unsigned int>& stat_variable,
                             const arma::vec& stat_category,
                             const arma::Col<unsigned int>& offsets, double threshold_alpha,
                             double threshold_beta, double interaction_location,
                             double interaction_scale, arma::mat& score_information,
                             arma::mat& observed_information, arma::mat& adjusted_precision,
                             arma::mat& adjusted_covariance, arma::mat& sandwich_factor,
                             arma::mat& sandwich_factor_inverse, arma::mat& hessian_factor,
                             arma::mat& hessian_factor_inverse, arma::vec& prior_curvature,
                             arma::mat& prior_curvature_matrix) {
    const unsigned int T = num_thresholds;
    const unsigned int d = num_parameters;
    const arma::vec thresholds = expansion_point.subvec(0, T - 1);
    const arma::vec interactions = expansion_point.subvec(T, d - 1);
    interactions_vec_to_mat(interaction_matrix, expansion_point, lower_indices, num_variables, T,
                            d);

    check_rescaling_inputs(unique_rows, row_counts, num_unique, num_variables, T, d,
                           num_categories, pairs, stat_variable, stat_category, offsets,
                           score_information, observed_information);
    const RescalingLayout layout = make_layout(num_variables, T, d, num_categories, pairs, offsets);
    accumulate_information(score_information, observed_information, unique_rows, row_counts,
                           num_unique, thresholds, interaction_matrix, pairs, stat_category,
                           layout);

    prior_curvature = log_prior_curvature(thresholds, interactions, threshold_alpha,
                                          threshold_beta, interaction_location,
                                          interaction_scale);
    prior_curvature_matrix = arma::diagmat(prior_curvature);

    // The sandwich takes H without the prior; D enters both precisions once.
    sandwich_precision(adjusted_precision, score_information, observed_information);
    adjusted_precision.diag() -= prior_curvature;
    sandwich_factors(sandwich_factor, sandwich_factor_inverse, adjusted_covariance,
                     adjusted_precision);
    observed_information.diag() -= prior_curvature;
    hessian_factor = arma::chol(observed_information);
    triangular_inverse(hessian_factor_inverse, hessian_factor, identity);
}
