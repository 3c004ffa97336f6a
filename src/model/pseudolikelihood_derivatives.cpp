// Negative log pseudo-likelihood with gradient, Hessian, score information and sandwich.
#include "model/pseudolikelihood_derivatives.h"
#include "dense/dense.h"
#include "model/full_conditional.h"
#include "model/layout.h"
#include "model/parallel.h"
#include "model/priors.h"
#include "model/statistics.h"
#include "model/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// The block partition depends on the number of distinct patterns only, never on the
// thread count, which is what makes results identical for every team size. The cap
// keeps the per-block gradients and scratch small whatever the number of patterns.
const arma::uword max_blocks = 16;

// Chunks of the d x d products with the score matrix: at 10,000 parameters each still
// takes a fraction of a second, so an interrupt is seen within one.
const arma::uword product_chunks = 64;

// Columns per band of the lower-triangular code products of a variable's Hessian: narrow
// enough to skip most of the upper triangle, wide enough (four register tiles) that packing
// the codes is a small part of each band's product.
const arma::uword code_product_band = 24;

const char* const not_positive_definite =
    "inv_sympd(): matrix is singular or not positive definite";
const char* const out_of_memory =
    "Not enough memory for the products of the pseudo-likelihood derivatives.";

// Prior hyper-parameters: shapes of the thresholds' beta-prime, the interactions' Cauchy.
struct PriorHyper {
    double threshold_alpha;
    double threshold_beta;
    double interaction_location;
    double interaction_scale;
};

// Read-only model quantities shared by every worker.
struct PatternModel {
    const double* thresholds;              // mu, `pars` order
    const arma::mat* interaction_matrix;   // symmetric, zero diagonal
    const unsigned int* num_categories;
    const unsigned int* offsets;           // start offsets o_j
    const arma::Mat<unsigned int>* pair_index;
    unsigned int num_variables;
    unsigned int num_thresholds;
    arma::uword num_parameters;
};

// One block's slots and scratch; every block is handled by exactly one thread.
struct BlockWork {
    double* value;
    double* gradient;        // num_parameters
    double* rest;            // p rest scores
    double* probs;           // category probabilities, max K entries
    double* codes;           // non-zero codes of the variables other than m
    unsigned int* nonzero;   // variables with a non-zero code
    unsigned int* positions; // P(m, a) of those variables
};

// Full conditional of one variable at rest score r: probabilities pi[0 ... K-1], mean
// and variance of the code, and the log-normaliser.
struct Conditional {
    double mean;
    double variance;
    double log_normaliser;
};

Conditional conditional(const double* mu, unsigned int K, double r, double* pi) {
    const double log_normaliser = full_conditional(mu, K, r, pi);
    double mean = 0.0;
    for (unsigned int k = 1; k < K; ++k) {
        mean += k * pi[k];
    }
    // Centred form: never negative, no cancellation when the mean is large.
    double variance = pi[0] * mean * mean;
    for (unsigned int k = 1; k < K; ++k) {
        variance += pi[k] * (k - mean) * (k - mean);
    }
    return {mean, variance, log_normaliser};
}

// Rest scores r_j of pattern x; lists its non-zero variables, which alone add to rest
// scores and interaction terms. Returns their number.
unsigned int rest_scores(const PatternModel& model, const double* x, const BlockWork& work) {
    const unsigned int p = model.num_variables;
    unsigned int num_nonzero = 0;
    for (unsigned int l = 0; l < p; ++l) {
        if (x[l] != 0.0) {
            work.nonzero[num_nonzero++] = l;
        }
    }
    for (unsigned int j = 0; j < p; ++j) {
        const double* sigma_j = model.interaction_matrix->colptr(j);
        double r = 0.0;
        for (unsigned int t = 0; t < num_nonzero; ++t) {
            const unsigned int l = work.nonzero[t];
            r += x[l] * sigma_j[l];
        }
        work.rest[j] = r;
    }
    return num_nonzero;
}

// One distinct pattern with its count: weighted value and gradient into the block's slots,
// sqrt(count) times its score -grad l into `score` (overwritten), and into `moments` the
// conditional probabilities of every category above 0 (thresholds-block order), then the p
// conditional means, then the p conditional variances, from which the Hessian is formed.
void pattern_step(const PatternModel& model, const double* x, double count, double* score,
                  double* moments_out, const BlockWork& work) {
    const arma::uword d = model.num_parameters;
    const double* mu = model.thresholds;
    const unsigned int num_nonzero = rest_scores(model, x, work);

    std::fill(score, score + d, 0.0);
    double ell = 0.0;
    for (unsigned int m = 0; m < model.num_variables; ++m) {
        const unsigned int K = model.num_categories[m];
        const unsigned int o = model.offsets[m];
        const double xm = x[m];
        const unsigned int code = static_cast<unsigned int>(xm);
        const Conditional moments = conditional(mu + o, K, work.rest[m], work.probs);
        ell += (code > 0 ? mu[o + code - 1] : 0.0) + xm * work.rest[m] -
               moments.log_normaliser;

        unsigned int num_partners = 0;
        for (unsigned int t = 0; t < num_nonzero; ++t) {
            const unsigned int a = work.nonzero[t];
            if (a != m) {
                work.positions[num_partners] = model.pair_index->at(m, a);
                work.codes[num_partners] = x[a];
                ++num_partners;
            }
        }
        for (unsigned int k = 1; k < K; ++k) {
            score[o + k - 1] += work.probs[k] - (k == code ? 1.0 : 0.0);
        }
        const double centred = xm - moments.mean;
        for (unsigned int t = 0; t < num_partners; ++t) {
            score[work.positions[t]] -= centred * work.codes[t];
        }
        std::copy(work.probs + 1, work.probs + K, moments_out + o);
        moments_out[model.num_thresholds + m] = moments.mean;
        moments_out[model.num_thresholds + model.num_variables + m] = moments.variance;
    }

    // The information product needs sqrt(c) s; the gradient c s.
    *work.value -= count * ell;
    const double root = std::sqrt(count);
    for (arma::uword i = 0; i < d; ++i) {
        work.gradient[i] += count * score[i];
        score[i] *= root;
    }
}

// Fixed partition of `count` work items into at most `max_blocks` contiguous blocks:
// b_k = floor(k count / B), k = 0 ... B.
arma::uvec block_bounds(arma::uword count) {
    const arma::uword B = std::min(count, max_blocks);
    arma::uvec bounds(B + 1);
    for (arma::uword k = 0; k <= B; ++k) {
        bounds(k) = static_cast<arma::uword>(
            (static_cast<std::uint64_t>(k) * count) / static_cast<std::uint64_t>(B));
    }
    return bounds;
}

// Column chunks of the lower triangle of a d x d matrix with about equal areas, so that
// the chunks of the information product cost about the same.
arma::uvec triangle_chunks(arma::uword d, arma::uword max_chunks = max_blocks) {
    const arma::uword C = std::min(d, max_chunks);
    arma::uvec bounds(C + 1);
    const double total = 0.5 * d * (d + 1.0);
    arma::uword j = 0;
    double area = 0.0;   // entries of the lower triangle in columns 0 ... j - 1
    bounds(0) = 0;
    for (arma::uword c = 1; c < C; ++c) {
        while (j < d && area < total * c / C) {
            area += static_cast<double>(d - j);
            ++j;
        }
        bounds(c) = j;
    }
    bounds(C) = d;
    return bounds;
}

// Everything the workers write, allocated on the calling thread.
struct Workspace {
    arma::uvec pattern_bounds;   // block k holds patterns [bounds[k], bounds[k + 1])
    arma::uvec column_chunks;    // chunk c of the information: columns [c_k, c_{k+1})
    arma::vec block_values;
    arma::mat block_gradients;
    arma::mat moments;           // per pattern: probabilities, means, variances
    arma::mat hessian;           // lower triangle, each entry written by one variable step
    arma::mat own_diagonal;      // (a, m): variable m's share of the diagonal at pair (m, a)
    arma::cube variable_scratch; // u x (p + K_max - 1) per thread: the weighted codes
    arma::mat variable_products; // p x (p + K_max - 1) per thread
    bool with_information;       // false: no score matrix, no information product
    arma::mat scores;            // sqrt(c_d) s_d per pattern, or one scratch column per block
    arma::mat fisher_info;       // lower triangle written chunk by chunk
    arma::mat scratch;
    arma::Mat<unsigned int> indices;

    Workspace(const PatternModel& model, arma::uword u, unsigned int max_categories,
              bool with_information, int num_threads)
        : pattern_bounds(block_bounds(u)),
          column_chunks(with_information ? triangle_chunks(model.num_parameters, product_chunks)
                                         : arma::uvec(1, arma::fill::zeros)),
          block_values(pattern_bounds.n_elem - 1, arma::fill::zeros),
          block_gradients(model.num_parameters, pattern_bounds.n_elem - 1, arma::fill::zeros),

          own_diagonal(model.num_variables, model.num_variables, arma::fill::zeros),
          variable_products(padded_length(model.num_variables * (model.num_variables +
                                                                 max_categories - 1),
                                          sizeof(double)),
                            num_threads),
          with_information(with_information),
          scratch(padded_length(2 * model.num_variables + max_categories, sizeof(double)),
                  pattern_bounds.n_elem - 1),
          indices(padded_length(2 * model.num_variables, sizeof(unsigned int)),
                  pattern_bounds.n_elem - 1) {
        // Entries of pairs without a shared variable are never written: zeroed, on huge pages.
        allocate_scratch(hessian, model.num_parameters, model.num_parameters);
        hessian.zeros();
        // The per-pattern buffers are written in full by the workers before anything reads
        // them, so they are not zeroed here: their first touch is shared out to the team.
        allocate_scratch(moments, model.num_thresholds + 2 * model.num_variables, u);
        allocate_scratch(variable_scratch, u, model.num_variables + max_categories - 1,
                         num_threads);
        allocate_scratch(scores,
                         with_information ? model.num_parameters
                                          : padded_length(model.num_parameters, sizeof(double)),
                         with_information ? u : pattern_bounds.n_elem - 1);
        allocate_scratch(fisher_info, with_information ? model.num_parameters : 0,
                         with_information ? model.num_parameters : 0);
    }
};

// All pattern steps of block k, into the block's own slots.
void run_block(const PatternModel& model, const arma::mat& patterns, const arma::vec& counts,
               Workspace& work, arma::uword k) {
    const unsigned int p = model.num_variables;
    double* column = work.scratch.colptr(k);
    unsigned int* index = work.indices.colptr(k);
    double value = 0.0;   // block values share cache lines: written once, at the end
    const BlockWork block = {&value, work.block_gradients.colptr(k), column, column + 2 * p,
                             column + p, index, index + p};
    for (arma::uword t = work.pattern_bounds[k]; t < work.pattern_bounds[k + 1]; ++t) {
        double* score = work.scores.colptr(work.with_information ? t : k);
        pattern_step(model, patterns.colptr(t), counts[t], score, work.moments.colptr(t),
                     block);
    }
    work.block_values[k] = value;
}

// Columns [first, last) of the lower triangle of F = S S^T, the rows from `first` on, as
// one packed product over all patterns (the upper part of the diagonal block is written too,
// and overwritten when F is symmetrised). The chunks are fixed by the data, so the thread
// count does not change the result.
void information_chunk(Workspace& work, arma::uword first, arma::uword last) {
    const arma::uword d = work.scores.n_rows;
    const double* S = work.scores.memptr();
    dense::gemm(false, true, d - first, last - first, work.scores.n_cols, 1.0, S + first, d,
                S + first, d, 0.0, work.fisher_info.colptr(first) + first, d);
}

// The code products U' W (p x (p + K - 1), W the weighted codes u x (p + K - 1)) that the
// Hessian reads, with U' packed once for all variables: of the first p columns the lower
// triangle (in narrow bands, so that little of the upper triangle is computed), the K - 1
// threshold columns in full.
void code_products(const dense::PackedLeft& codes, const double* weighted, arma::uword p,
                   unsigned int K, double* products) {
    const arma::uword u = codes.depth;
    for (arma::uword first = 0; first < p; first += code_product_band) {
        const arma::uword top = first / 8 * 8;   // the packed codes start at panels of 8
        const arma::uword cols = std::min(code_product_band, p - first);
        dense::gemm_packed(codes, top, false, cols, 1.0, weighted + first * u, u, 0.0,
                           products + top + first * p, p);
    }
    dense::gemm_packed(codes, 0, false, K - 1, 1.0, weighted + p * u, u, 0.0, products + p * p,
                       p);
}

// Hessian of minus the weighted log conditional of variable m, summed over the patterns
// as products of the codes matrix U (u x p) with weighted codes, in the lower triangle:
//   thresholds:              sum_d c pi_k ([k = l] - pi_l)
//   pair (m, a), threshold k: sum_d c x_a pi_k (k - E)            = (U' W)(a, k)
//   pairs (m, a), (m, b):     sum_d c x_a x_b Var                  = (U' diag(c Var) U)(a, b)
// Two different pairs share at most one variable, so no other variable writes these entries;
// the diagonal at pair (m, a), shared with variable a, goes to own_diagonal(a, m).
void variable_step(const PatternModel& model, const arma::mat& U,
                   const dense::PackedLeft& packed_codes, const arma::vec& counts,
                   Workspace& work, unsigned int m, int thread) {
    const arma::uword u = U.n_rows;
    const unsigned int p = model.num_variables;
    const unsigned int K = model.num_categories[m];
    const unsigned int o = model.offsets[m];
    const arma::uword T = model.num_thresholds;
    const arma::mat& moments = work.moments;
    double* weighted = work.variable_scratch.slice_memptr(thread);   // u x (p + K - 1)
    for (arma::uword d = 0; d < u; ++d) {
        const double* pattern = moments.colptr(d);
        const double c = counts[d];
        const double mean = pattern[T + m];
        const double cv = c * pattern[T + p + m];
        for (unsigned int a = 0; a < p; ++a) {
            weighted[a * u + d] = cv * U.at(d, a);
        }
        for (unsigned int k = 1; k < K; ++k) {
            weighted[(p + k - 1) * u + d] = c * pattern[o + k - 1] * (k - mean);
        }
    }
    double* products = work.variable_products.colptr(thread);   // p x (p + K - 1)
    code_products(packed_codes, weighted, p, K, products);

    arma::mat& H = work.hessian;
    const arma::Mat<unsigned int>& P = *model.pair_index;
    for (unsigned int l = 1; l < K; ++l) {
        for (unsigned int k = l; k < K; ++k) {
            double sum = 0.0;
            for (arma::uword d = 0; d < u; ++d) {
                const double* pi = moments.colptr(d) + o;   // pi[k - 1] = P(x_m = k)
                sum += counts[d] * pi[k - 1] * ((k == l ? 1.0 : 0.0) - pi[l - 1]);
            }
            H.at(o + k - 1, o + l - 1) = sum;
        }
        for (unsigned int a = 0; a < p; ++a) {
            if (a != m) {
                H.at(P.at(m, a), o + l - 1) = products[(p + l - 1) * p + a];
            }
        }
    }
    for (unsigned int b = 0; b < p; ++b) {
        if (b == m) {
            continue;
        }
        work.own_diagonal.at(b, m) = products[b * p + b];
        for (unsigned int a = b + 1; a < p; ++a) {
            if (a != m) {
                H.at(P.at(m, a), P.at(m, b)) = products[b * p + a];  // P grows with a
            }
        }
    }
}

// Chunks [0, count) of a product whose partition is fixed by the sizes, so the result does
// not depend on the team: on the calling thread with a look at R's interrupt key after each
// chunk when there is one thread, else shared out to the team.
template <class Chunk>
void run_chunks(long long count, int threads, Chunk chunk) {
    if (threads <= 1) {
        for (long long c = 0; c < count; ++c) {
            chunk(c);
            Rcpp::checkUserInterrupt();
        }
        return;
    }
    bool failed = false;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long c = 0; c < count; ++c) {
        guarded(failed, [&] { chunk(c); });
    }
    if (failed) {
        throw std::runtime_error(out_of_memory);
    }
}

// The pattern blocks, then the variables' Hessians, then the information chunks, each
// partition fixed by the data, never by the team size, and every result entry with one
// writer. Between the three, R's interrupt key is looked at: at thousands of parameters each
// takes seconds.
void accumulate(const PatternModel& model, const arma::mat& patterns, const arma::mat& U,
                const arma::vec& counts, Workspace& work, int threads) {
    const long long num_blocks = static_cast<long long>(work.pattern_bounds.n_elem - 1);
    const long long num_chunks = static_cast<long long>(work.column_chunks.n_elem - 1);
    const long long num_variables = static_cast<long long>(model.num_variables);
    const dense::PackedLeft packed_codes =
        dense::pack_left(true, model.num_variables, U.n_rows, U.memptr(), U.n_rows);
    bool failed = false;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long k = 0; k < num_blocks; ++k) {
        guarded(failed, [&] {
            run_block(model, patterns, counts, work, static_cast<arma::uword>(k));
        });
    }
    if (failed) {
        throw std::runtime_error(out_of_memory);
    }
    Rcpp::checkUserInterrupt();
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long m = 0; m < num_variables; ++m) {
        guarded(failed, [&] {
            variable_step(model, U, packed_codes, counts, work, static_cast<unsigned int>(m),
                          thread_number());
        });
    }
    if (failed) {
        throw std::runtime_error(out_of_memory);
    }
    Rcpp::checkUserInterrupt();
    run_chunks(num_chunks, threads, [&](long long c) {
        information_chunk(work, work.column_chunks[c], work.column_chunks[c + 1]);
    });
}

// Columns [first, last) of C = A B for d x d matrices, or, with `lower`, only the rows from
// `first` on (the lower triangle of those columns and the block above it on the diagonal).
void product_chunk(const arma::mat& A, const arma::mat& B, arma::mat& C, arma::uword first,
                   arma::uword last, bool lower) {
    const arma::uword d = A.n_rows;
    const arma::uword top = lower ? first : 0;
    const arma::uword rows = d - top;
    const arma::uword cols = last - first;
    dense::gemm(false, false, rows, cols, d, 1.0, A.memptr() + top, d, B.colptr(first), d, 0.0,
                C.colptr(first) + top, d);
}

// The sandwich H^-1 F H^-1 (symmetric, as both factors are): the two d x d x d products in
// fixed column chunks shared out to the team, the second only on and below the diagonal.
// Every entry is summed in the same order whatever the team size.
arma::mat sandwich(const arma::mat& inverse, const arma::mat& information, int threads) {
    const arma::uword d = inverse.n_rows;
    const arma::uvec columns = block_bounds(d);
    const arma::uvec triangle = triangle_chunks(d);
    arma::mat left;   // written in full
    arma::mat hw;     // only its lower triangle is written and read
    allocate_scratch(left, d, d);
    allocate_scratch(hw, d, d);
    const long long num_columns = static_cast<long long>(columns.n_elem) - 1;
    const long long num_triangle = static_cast<long long>(triangle.n_elem) - 1;
    bool failed = false;
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
        for (long long c = 0; c < num_columns; ++c) {
            guarded(failed, [&] {
                product_chunk(inverse, information, left, columns[c], columns[c + 1], false);
            });
        }
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
        for (long long c = 0; c < num_triangle; ++c) {
            guarded(failed, [&] {
                product_chunk(left, inverse, hw, triangle[c], triangle[c + 1], true);
            });
        }
    }
    if (failed) {
        throw std::runtime_error(out_of_memory);
    }
    left.reset();
    hw = arma::symmatl(hw);   // in place: no third d x d matrix
    return hw;
}

// (H F^-1 H + C)^-1 for C = diag(c), which is (HW^-1 + C)^-1 for the sandwich
// HW = H^-1 F H^-1 whenever F is invertible: with L L' = F and A = L^-1 H, the inverse of
// A'A + C, about 2 d^3 multiply-adds against 3.3 d^3 for H^-1, the two sandwich products and
// the prior's correction of HW. Only where the information is well conditioned (a
// reciprocal condition of its factor of at least `information_rcond`), so that the solve
// with F loses no more accuracy than the products; false there, and when A'A + C is not
// positive definite, and `hw` is then left empty. The estimate is of the factor's 1-norm
// condition, pessimistic by orders of magnitude at thousands of parameters (1e-4 for an
// information of condition 340 at 820 parameters): the bound only catches an information
// that is singular but for rounding, as with about as many distinct patterns as parameters.
const double information_rcond = 1e-8;

bool sandwich_through_information(arma::mat& hw, const arma::mat& H, const arma::mat& F,
                                  const arma::vec& c, int threads,
                                  arma::mat* trailing_precision = nullptr,
                                  arma::uword first = 0) {
    const arma::uword d = H.n_rows;
    hw.reset();
    arma::mat A;
    {
        arma::mat factor;
        allocate_scratch(factor, d, d);
        factor = F;
        if (!dense::cholesky_lower(factor, threads) ||
            !(dense::lower_rcond(factor) >= information_rcond)) {
            return false;
        }
        allocate_scratch(A, d, d);
        A = H;
        dense::lower_solve(factor, A, threads);   // L^-1 H
    }
    arma::mat Q;
    allocate_scratch(Q, d, d);
    dense::gemm_lower(true, false, d, d, 1.0, A.memptr(), d, A.memptr(), d, 0.0, Q.memptr(), d,
                      dense::lower_block, threads);
    A.reset();
    Q.diag() += c;
    if (!dense::cholesky_lower(Q, threads)) {
        return false;
    }
    if (trailing_precision != nullptr) {
        *trailing_precision = dense::trailing_gram(Q, first, threads);
    }
    dense::invert_lower(Q, threads);
    hw = dense::inverse_from_lower_inverse(Q, threads);
    if (!hw.is_finite()) {
        hw.reset();
        return false;
    }
    return true;
}

// What became of the sandwich through the scores.
enum class ScoresRoute { WithPrior, WithoutPrior, NotPositiveDefinite };

// Lower triangle of B'B for B k x n, symmetrised: n x n, in fixed column chunks.
arma::mat gram(const arma::mat& B, int threads) {
    const arma::uword n = B.n_cols;
    const arma::uword k = B.n_rows;
    const arma::uvec chunks = triangle_chunks(n, product_chunks);
    arma::mat out;
    allocate_scratch(out, n, n);   // the lower triangle is written in full, then mirrored
    run_chunks(static_cast<long long>(chunks.n_elem) - 1, threads, [&](long long c) {
        const arma::uword first = chunks[c];
        dense::gemm(true, false, n - first, chunks[c + 1] - first, k, 1.0, B.colptr(first), k,
                    B.colptr(first), k, 0.0, out.colptr(first) + first, n);
    });
    out = arma::symmatl(out);
    return out;
}

// The sandwich from the d x u score matrix S (columns sqrt(c) s, F = S S'), for fewer
// distinct patterns than parameters, where F is singular: with Y = H^-1 S (one factorisation
// of H, two solves with u right-hand sides) HW = Y Y', and with the prior curvature
// C = diag(c), in the limit of Woodbury's identity,
//   (HW^-1 + C)^-1 = Y (I + Y' C Y)^-1 Y' = B'B,  B = R^-1 Y',  R R' = I + Y' C Y.
// About d^3/6 + 2.5 d^2 u multiply-adds against 3.5 d^3 for H^-1 and two d x d x d products,
// and H's factorisation is the positive definiteness check the sandwich needs anyway. A
// convex stretch of the prior (negative entries of c) is allowed as long as I + Y'CY stays
// positive definite, which is when the result is positive semi-definite (Y has full column
// rank but for rounding). `scores` is overwritten. WithoutPrior: `hw` is H^-1 F H^-1, where
// I + Y'CY is not positive definite. `on_factor` is shown H's factor before the solves.
ScoresRoute sandwich_through_scores(arma::mat& hw, const arma::mat& H, arma::mat& scores,
                                    const arma::vec& c, int threads,
                                    const std::function<void(const arma::mat&)>& on_factor) {
    const arma::uword d = H.n_rows;
    {
        arma::mat factor;
        allocate_scratch(factor, d, d);
        factor = H;
        if (!dense::cholesky_lower(factor, threads)) {
            return ScoresRoute::NotPositiveDefinite;
        }
        on_factor(factor);
        dense::lower_solve(factor, scores, threads);
        dense::lower_transpose_solve(factor, scores, threads);   // Y = H^-1 S
    }
    arma::mat B = scores.t();
    scores.reset();
    bool with_prior = arma::any(c != 0.0);
    if (with_prior) {
        arma::mat factor;
        {
            const arma::mat c_y = B.each_row() % c.t();   // (C Y)'
            const arma::uword u = B.n_rows;
            factor.zeros(u, u);
            dense::gemm_lower(false, true, u, d, 1.0, c_y.memptr(), u, B.memptr(), u, 0.0,
                              factor.memptr(), u, dense::lower_block, threads);
        }
        factor.diag() += 1.0;
        with_prior = dense::cholesky_lower(factor, threads);
        if (with_prior) {
            dense::lower_solve(factor, B, threads);
        }
    }
    hw = gram(B, threads);
    return with_prior ? ScoresRoute::WithPrior : ScoresRoute::WithoutPrior;
}

// Cross-block sums in block order; the shared diagonal of every pair, its first variable's
// share first.
void sum_blocks(const PatternModel& model, Workspace& work, PseudoLikelihoodDerivatives& out) {
    const arma::uword B = work.block_values.n_elem;
    out.value = 0.0;
    for (arma::uword k = 0; k < B; ++k) {
        out.value += work.block_values[k];
    }
    out.gradient = work.block_gradients.col(0);
    for (arma::uword k = 1; k < B; ++k) {
        out.gradient += work.block_gradients.col(k);
    }
    const unsigned int p = model.num_variables;
    for (unsigned int b = 0; b < p; ++b) {
        for (unsigned int a = b + 1; a < p; ++a) {
            const unsigned int e = model.pair_index->at(a, b);
            work.hessian.at(e, e) = work.own_diagonal.at(a, b) + work.own_diagonal.at(b, a);
        }
    }
    // In place, then handed over: one d x d matrix instead of two.
    work.hessian = arma::symmatl(work.hessian);
    out.hessian = std::move(work.hessian);
}

// The log prior's gradient in every parameter.
arma::vec log_prior_gradient(const UnpackedPars& unpacked, const PriorHyper& hyper) {
    return arma::join_cols(
        log_beta_prime_first_derivative(unpacked.thresholds, hyper.threshold_alpha,
                                        hyper.threshold_beta),
        log_dcauchy_first_derivative(unpacked.interactions, hyper.interaction_location,
                                     hyper.interaction_scale));
}

// Minus the log prior on value, gradient and Hessian; the prior curvature into HW.
void add_prior(PseudoLikelihoodDerivatives& out, const UnpackedPars& unpacked,
               const PriorHyper& hyper, bool with_sandwich) {
    const double threshold_alpha = hyper.threshold_alpha;
    const double threshold_beta = hyper.threshold_beta;
    const double interaction_location = hyper.interaction_location;
    const double interaction_scale = hyper.interaction_scale;
    const arma::vec& mu = unpacked.thresholds;
    const arma::vec& sigma = unpacked.interactions;
    out.value -= log_prior(mu, sigma, threshold_alpha, threshold_beta, interaction_location,
                           interaction_scale);
    out.gradient -= log_prior_gradient(unpacked, hyper);
    const arma::vec curvature = log_prior_curvature(mu, sigma, threshold_alpha, threshold_beta,
                                                    interaction_location, interaction_scale);
    out.hessian.diag() -= curvature;
    if (with_sandwich) {
        out.hw = prior_adjusted_sandwich(out.hw, curvature);
    }
}

}  // namespace

bool information_sandwich(arma::mat& hw, const arma::mat& H, const arma::mat& F,
                          const arma::vec& c, int threads, arma::mat* trailing_precision,
                          arma::uword first) {
    return sandwich_through_information(hw, H, F, c, threads, trailing_precision, first);
}

namespace {

// (HW^-1 + C)^-1 for a diagonal C = diag(c) >= 0, by Woodbury's identity
//   HW - HW C^1/2 (I + C^1/2 HW C^1/2)^-1 C^1/2 HW = HW - B'B,  B = R^-T C^1/2 HW,
// with R'R the Cholesky factorisation of I + C^1/2 HW C^1/2 (eigenvalues at least 1): a
// factorisation, a triangular solve and a rank-d update, symmetric and positive
// semi-definite by construction, instead of a general solve with d right-hand sides and a
// check of the result. False when the factorisation fails.
bool woodbury_adjusted_sandwich(arma::mat& adjusted, const arma::mat& hw, const arma::vec& c) {
    const arma::vec root = arma::sqrt(c);
    arma::mat B = hw.each_col() % root;              // C^1/2 HW
    const arma::uword n = hw.n_rows;
    {
        arma::mat factor = B.each_row() % root.t();  // C^1/2 HW C^1/2
        factor.diag() += 1.0;
        if (!dense::cholesky_lower(factor)) {
            return false;
        }
        dense::lower_solve(factor, B);               // L^-1 C^1/2 HW
    }
    adjusted = hw;
    dense::gemm_lower(true, false, n, n, -1.0, B.memptr(), n, B.memptr(), n, 1.0,
                      adjusted.memptr(), n);
    B.reset();
    adjusted = arma::symmatl(adjusted);
    return adjusted.is_finite();
}

}  // namespace

arma::mat prior_adjusted_sandwich(const arma::mat& hw, const arma::vec& prior_curvature) {
    arma::mat adjusted;
    // A log prior concave in every parameter (C = -D >= 0, as near the prior's centre):
    // the cheaper symmetric form.
    if (prior_curvature.n_elem == hw.n_rows && arma::all(prior_curvature <= 0.0) &&
        woodbury_adjusted_sandwich(adjusted, hw, -prior_curvature)) {
        return adjusted;
    }
    // (HW^-1 - D)^-1 = (I - HW D)^-1 HW.
    {
        arma::mat system = hw.each_row() % (-prior_curvature.t());
        system.diag() += 1.0;
        if (!arma::solve(adjusted, system, hw, arma::solve_opts::no_approx) ||
            !adjusted.is_finite()) {
            throw std::runtime_error(not_positive_definite);
        }
    }
    // Symmetrised in place, (A + A') / 2 entry by entry: no d x d temporaries.
    const arma::uword d = adjusted.n_rows;
    for (arma::uword j = 0; j < d; ++j) {
        for (arma::uword i = j + 1; i < d; ++i) {
            const double mean = 0.5 * (adjusted.at(i, j) + adjusted.at(j, i));
            adjusted.at(i, j) = mean;
            adjusted.at(j, i) = mean;
        }
    }
    bool definite;
    {
        arma::mat factor;
        definite = arma::chol(factor, adjusted);
    }
    if (definite) {
        return adjusted;   // positive definite: no need for the eigenvalues
    }
    arma::vec eigenvalues;
    if (!arma::eig_sym(eigenvalues, adjusted)) {
        throw std::runtime_error(not_positive_definite);
    }
    // Rank-deficient results carry eigenvalues that are zero up to rounding.
    const double scale = std::max(std::abs(eigenvalues.min()), std::abs(eigenvalues.max()));
    const double tolerance = std::sqrt(std::numeric_limits<double>::epsilon()) * scale;
    if (eigenvalues.n_elem > 0 && eigenvalues.min() < -tolerance) {
        throw std::runtime_error(not_positive_definite);
    }
    return adjusted;
}

namespace {

// Minus the log pseudo-likelihood of one pattern, x its codes and `rest` scratch for its p
// rest scores: the terms of pattern_step in its order, so the sum is the same to the bit.
double pattern_log_pseudolikelihood(const PatternModel& model, const double* x,
                                    const BlockWork& work) {
    rest_scores(model, x, work);
    const double* mu = model.thresholds;
    double ell = 0.0;
    for (unsigned int m = 0; m < model.num_variables; ++m) {
        const unsigned int K = model.num_categories[m];
        const unsigned int o = model.offsets[m];
        const unsigned int code = static_cast<unsigned int>(x[m]);
        const double log_normaliser = full_conditional(mu + o, K, work.rest[m], work.probs);
        ell += (code > 0 ? mu[o + code - 1] : 0.0) + x[m] * work.rest[m] - log_normaliser;
    }
    return ell;
}

// Block values alone, in the blocks of the full evaluation: what a trial point needs.
void accumulate_values(const PatternModel& model, const arma::mat& patterns,
                       const arma::vec& counts, const arma::uvec& bounds, arma::vec& values,
                       unsigned int max_categories, int threads) {
    const unsigned int p = model.num_variables;
    const long long num_blocks = static_cast<long long>(bounds.n_elem - 1);
    arma::mat scratch(padded_length(2 * p + max_categories, sizeof(double)), num_blocks);
    arma::Mat<unsigned int> indices(padded_length(2 * p, sizeof(unsigned int)), num_blocks);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (long long k = 0; k < num_blocks; ++k) {
        double* column = scratch.colptr(k);
        unsigned int* index = indices.colptr(k);
        const BlockWork block = {nullptr, nullptr, column, column + 2 * p, column + p, index,
                                 index + p};
        double value = 0.0;
        for (arma::uword t = bounds[k]; t < bounds[k + 1]; ++t) {
            value -= counts[t] * pattern_log_pseudolikelihood(model, patterns.colptr(t), block);
        }
        values[k] = value;
    }
}

// What evaluate() does: `Values` the objective alone, `Derivatives` value, gradient and
// Hessian, `Information` all five, `InformationAndStep` these and the Newton step.
enum class Evaluation { Values, Derivatives, Information, InformationAndStep };

// The penalised Newton step from the factor of the unpenalised Hessian: conjugate gradients
// on the prior's diagonal change, to the accuracy of a direct solve.
const double newton_step_tolerance = 1e-12;
const int newton_step_products = 50;

// Value, gradient and Hessian, and with `Information` the score information and the
// sandwich: one evaluation for every entry point, so their shared elements are identical.
PseudoLikelihoodDerivatives evaluate(const arma::vec& pars, const arma::mat& X,
                                     unsigned int num_variables,
                                     const arma::Col<unsigned int>& num_categories,
                                     bool use_prior, int num_threads, const PriorHyper& hyper,
                                     Evaluation what) {
    const bool with_step = what == Evaluation::InformationAndStep;
    const bool with_information = what == Evaluation::Information || with_step;
    const unsigned int p = num_variables;
    check_positive_num_categories(num_categories);
    check_num_categories(num_categories, p, 2);
    check_parameter_count(num_categories, p);
    const UnpackedPars unpacked = unpack_pars(pars, num_categories, p);
    check_min_columns(X, p, "X", "one per variable");
    check_has_rows(X, "X", "the pseudo-likelihood derivatives need at least one observation");
    arma::mat unique_rows;
    arma::vec counts;
    if (!get_data_unique_codes(unique_rows, counts, X, num_categories, p)) {
        check_category_codes(X, num_categories, p, "X");
    }
    if (use_prior) {
        check_prior_hyperparameters(hyper.threshold_alpha, hyper.threshold_beta,
                                    hyper.interaction_location, hyper.interaction_scale);
    }

    const unsigned int num_thresholds = count_thresholds(num_categories);
    arma::Col<unsigned int> offsets;
    threshold_start_offsets(offsets, num_categories, p);
    arma::Mat<unsigned int> pair_index;
    pair_index_map(pair_index, p, num_thresholds);
    const PatternModel model = {unpacked.thresholds.memptr(), &unpacked.interaction_matrix,
                                num_categories.memptr(), offsets.memptr(), &pair_index, p,
                                num_thresholds, pars.n_elem};

    const arma::mat patterns = unique_rows.t();   // one contiguous column per pattern

    const arma::uword u = patterns.n_cols;
    if (what == Evaluation::Values) {
        const arma::uvec bounds = block_bounds(u);
        arma::vec values(bounds.n_elem - 1);
        accumulate_values(model, patterns, counts, bounds, values,
                          num_categories.head(p).max(),
                          team_size(num_threads, bounds.n_elem - 1));
        PseudoLikelihoodDerivatives out;
        out.value = 0.0;
        for (arma::uword k = 0; k < values.n_elem; ++k) {
            out.value += values[k];
        }
        if (use_prior) {
            out.value -= log_prior(unpacked.thresholds, unpacked.interactions,
                                   hyper.threshold_alpha, hyper.threshold_beta,
                                   hyper.interaction_location, hyper.interaction_scale);
        }
        return out;
    }
    const int threads = team_size(num_threads, std::max<arma::uword>(std::min(u, max_blocks), p));
    PseudoLikelihoodDerivatives out;
    // With fewer distinct patterns than parameters the sandwich is formed from the scores,
    // which are kept; otherwise the workspace (with the score matrix, d x u) is gone before
    // the sandwich's d x d matrices are allocated.
    const bool through_scores = with_information && u < pars.n_elem;
    arma::mat scores;
    {
        Workspace work(model, u, num_categories.head(p).max(), with_information, threads);
        accumulate(model, patterns, unique_rows, counts, work, threads);
        sum_blocks(model, work, out);
        if (with_information) {
            // The information is symmetrised in place and handed over.
            work.fisher_info = arma::symmatl(work.fisher_info);
            out.fisher_info = std::move(work.fisher_info);
        }
        if (through_scores) {
            scores = std::move(work.scores);
        }
    }
    bool prior_in_sandwich = false;
    const arma::vec curvature =
        !with_information ? arma::vec()
        : use_prior       ? log_prior_curvature(unpacked.thresholds, unpacked.interactions,
                                                hyper.threshold_alpha, hyper.threshold_beta,
                                                hyper.interaction_location,
                                                hyper.interaction_scale)
                          : arma::vec(pars.n_elem, arma::fill::zeros);
    // The penalised Newton step, H - D for the Hessian and g - the prior's gradient, from H's
    // factor; left empty where the solve does not settle.
    const auto newton_from = [&](const arma::mat& factor) {
        if (!with_step) {
            return;
        }
        arma::vec step = out.gradient;
        if (use_prior) {
            step -= log_prior_gradient(unpacked, hyper);
        }
        if (dense::shifted_solve(out.hessian, -curvature, factor, step, newton_step_tolerance,
                                 newton_step_products)) {
            out.newton_step = std::move(step);
        }
    };
    if (through_scores) {
        const ScoresRoute route = sandwich_through_scores(out.hw, out.hessian, scores,
                                                          -curvature, threads, newton_from);
        if (route == ScoresRoute::NotPositiveDefinite) {
            throw std::runtime_error(not_positive_definite);
        }
        prior_in_sandwich = route == ScoresRoute::WithPrior;
    } else if (with_information) {
        prior_in_sandwich = sandwich_through_information(out.hw, out.hessian, out.fisher_info,
                                                         -curvature, threads);
        // The unpenalised Hessian must be positive definite whichever way HW is formed; its
        // factor gives H^-1 where the route through the information did not apply. Factorised
        // after that route, so that its d x d buffers are gone.
        arma::mat inverse;
        allocate_scratch(inverse, out.hessian.n_rows, out.hessian.n_cols);
        inverse = out.hessian;
        if (!dense::cholesky_lower(inverse, threads)) {
            throw std::runtime_error(not_positive_definite);
        }
        newton_from(inverse);
        if (!prior_in_sandwich) {
            dense::invert_lower(inverse, threads);
            inverse = dense::inverse_from_lower_inverse(inverse, threads);
            out.hw = sandwich(inverse, out.fisher_info, threads);
        }
    }

    if (use_prior) {
        add_prior(out, unpacked, hyper, with_information && !prior_in_sandwich);
    }
    return out;
}

}  // namespace

PseudoLikelihoodDerivatives pseudolikelihood_derivatives(
    const arma::vec& pars, const arma::mat& X, unsigned int num_variables,
    const arma::Col<unsigned int>& num_categories, bool use_prior, int num_threads,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale) {
    const PriorHyper hyper = {threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    return evaluate(pars, X, num_variables, num_categories, use_prior, num_threads, hyper,
                    Evaluation::Information);
}

PseudoLikelihoodDerivatives pseudolikelihood_value_gradient_hessian(
    const arma::vec& pars, const arma::mat& X, unsigned int num_variables,
    const arma::Col<unsigned int>& num_categories, bool use_prior, int num_threads,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale) {
    const PriorHyper hyper = {threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    return evaluate(pars, X, num_variables, num_categories, use_prior, num_threads, hyper,
                    Evaluation::Derivatives);
}

double pseudolikelihood_value(const arma::vec& pars, const arma::mat& X,
                              unsigned int num_variables,
                              const arma::Col<unsigned int>& num_categories, bool use_prior,
                              int num_threads, double threshold_alpha, double threshold_beta,
                              double interaction_location, double interaction_scale) {
    const PriorHyper hyper = {threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    return evaluate(pars, X, num_variables, num_categories, use_prior, num_threads, hyper,
                    Evaluation::Values)
        .value;
}

namespace {

// The list of an evaluation with the information, with the Newton step when `with_step`;
// each d x d matrix is released once R holds its copy: one more at a time, not three. With
// `names` (a character vector, else NULL) the matrices carry them as dimnames: named here,
// before R shares them, they are never copied to be named.
Rcpp::List derivatives_list(PseudoLikelihoodDerivatives& result, bool with_step,
                            SEXP names = R_NilValue) {
    Rcpp::RObject dimnames = R_NilValue;
    if (names != R_NilValue) {
        dimnames = Rcpp::List::create(names, names);
    }
    const auto handed_over = [&dimnames](arma::mat& m) {
        Rcpp::RObject copy = Rcpp::wrap(m);
        m.reset();
        if (dimnames != R_NilValue) {
            copy.attr("dimnames") = dimnames;
        }
        return copy;
    };
    Rcpp::RObject hessian = handed_over(result.hessian);
    Rcpp::RObject hw = handed_over(result.hw);
    Rcpp::RObject fisher_info = handed_over(result.fisher_info);
    if (!with_step) {
        return Rcpp::List::create(Rcpp::Named("value") = result.value,
                                  Rcpp::Named("gradient") = result.gradient,
                                  Rcpp::Named("hessian") = hessian, Rcpp::Named("HW") = hw,
                                  Rcpp::Named("FisherInfo") = fisher_info);
    }
    Rcpp::RObject step = R_NilValue;
    if (result.newton_step.n_elem == result.gradient.n_elem) {
        step = Rcpp::NumericVector(result.newton_step.begin(), result.newton_step.end());
    }
    return Rcpp::List::create(Rcpp::Named("value") = result.value,
                              Rcpp::Named("gradient") = result.gradient,
                              Rcpp::Named("hessian") = hessian, Rcpp::Named("HW") = hw,
                              Rcpp::Named("FisherInfo") = fisher_info,
                              Rcpp::Named("newton_step") = step);
}

}  // namespace

Rcpp::List zunq_deriv(const arma::vec& pars, const arma::mat& X,
                      const unsigned int& num_variables,
                      const arma::Col<unsigned int>& num_categories, const bool& use_prior,
                      const int& num_threads, const double& threshold_alpha,
                      const double& threshold_beta, const double& interaction_location,
                      const double& interaction_scale) {
    PseudoLikelihoodDerivatives result = pseudolikelihood_derivatives(
        pars, X, num_variables, num_categories, use_prior, num_threads, threshold_alpha,
        threshold_beta, interaction_location, interaction_scale);
    return derivatives_list(result, false);
}

Rcpp::List estimate_derivatives(const arma::vec& pars, const arma::mat& X,
                                unsigned int num_variables,
                                const arma::Col<unsigned int>& num_categories, bool use_prior,
                                int num_threads, double threshold_alpha, double threshold_beta,
                                double interaction_location, double interaction_scale,
                                SEXP names) {
    const PriorHyper hyper = {threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    PseudoLikelihoodDerivatives result =
        evaluate(pars, X, num_variables, num_categories, use_prior, num_threads, hyper,
                 Evaluation::InformationAndStep);
    return derivatives_list(result, true, names);
}
