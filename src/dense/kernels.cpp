// Dense products and Cholesky factorisations for the large symmetric matrices of a fit.
#include "dense/kernels.h"
#include "dense/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define PELMORA_DENSE_X86 1
#endif

namespace {

using arma::uword;

// Register tile (8 x 6: twelve 4-wide accumulators, with two rows of A and one broadcast
// of B, fill the 16 vector registers) and the packed blocks around it: a KC x NR panel of
// B stays in the first-level cache, an MC x KC block of A in the second.
const uword tile_rows = 8;
const uword tile_cols = 6;
const uword depth_block = 256;
const uword row_block = 128;
const uword col_block = 3072;
// Diagonal blocks of the factorisation and the triangular inverse.
const uword factor_block = 128;
// Columns of a right-hand side one thread takes at a time in the solves.
const uword solve_chunk = 256;

// body(i) for i in [0, count), shared out to a team of `threads` (sized by the caller, who
// knows whether a team may start at all). The pieces write disjoint parts of the result and
// each is computed as it would be alone, so the result does not depend on the team. An
// exception must not leave a worker: it is rethrown, as running out of memory (the packed
// products' buffers are the only allocations), once the team has joined.
template <class Body>
void share_out(long long count, int threads, Body body) {
    if (threads <= 1 || count <= 1) {
        for (long long i = 0; i < count; ++i) body(i);
        return;
    }
    bool failed = false;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
#endif
    for (long long i = 0; i < count; ++i) {
        try {
            body(i);
        } catch (...) {
#ifdef _OPENMP
#pragma omp atomic write
#endif
            failed = true;
        }
    }
    if (failed) {
        throw std::bad_alloc();
    }
}

// Number of pieces of `total` items in pieces of `size`.
long long pieces(uword total, uword size) {
    return static_cast<long long>((total + size - 1) / size);
}

typedef double vec4 __attribute__((vector_size(32)));

// The tile of packed A (kc x 8, row panel) times packed B (kc x 6, column panel) into
// `out` (8 x 6, column-major). Written once; compiled below for two instruction sets.
__attribute__((always_inline)) inline void tile_product(uword kc, const double* a,
                                                        const double* b, double* out) {
    vec4 c00 = {0, 0, 0, 0}, c01 = c00, c02 = c00, c03 = c00, c04 = c00, c05 = c00;
    vec4 c10 = c00, c11 = c00, c12 = c00, c13 = c00, c14 = c00, c15 = c00;
    for (uword p = 0; p < kc; ++p) {
        vec4 a0;
        vec4 a1;
        std::memcpy(&a0, a, sizeof a0);   // unaligned loads, without vector-valued calls
        std::memcpy(&a1, a + 4, sizeof a1);
        vec4 bj = {b[0], b[0], b[0], b[0]};
        c00 += a0 * bj;
        c10 += a1 * bj;
        bj = (vec4){b[1], b[1], b[1], b[1]};
        c01 += a0 * bj;
        c11 += a1 * bj;
        bj = (vec4){b[2], b[2], b[2], b[2]};
        c02 += a0 * bj;
        c12 += a1 * bj;
        bj = (vec4){b[3], b[3], b[3], b[3]};
        c03 += a0 * bj;
        c13 += a1 * bj;
        bj = (vec4){b[4], b[4], b[4], b[4]};
        c04 += a0 * bj;
        c14 += a1 * bj;
        bj = (vec4){b[5], b[5], b[5], b[5]};
        c05 += a0 * bj;
        c15 += a1 * bj;
        a += tile_rows;
        b += tile_cols;
    }
    std::memcpy(out, &c00, sizeof c00);
    std::memcpy(out + 4, &c10, sizeof c10);
    std::memcpy(out + 8, &c01, sizeof c01);
    std::memcpy(out + 12, &c11, sizeof c11);
    std::memcpy(out + 16, &c02, sizeof c02);
    std::memcpy(out + 20, &c12, sizeof c12);
    std::memcpy(out + 24, &c03, sizeof c03);
    std::memcpy(out + 28, &c13, sizeof c13);
    std::memcpy(out + 32, &c04, sizeof c04);
    std::memcpy(out + 36, &c14, sizeof c14);
    std::memcpy(out + 40, &c05, sizeof c05);
    std::memcpy(out + 44, &c15, sizeof c15);
}

typedef void (*TileKernel)(uword, const double*, const double*, double*);

void tile_baseline(uword kc, const double* a, const double* b, double* out) {
    tile_product(kc, a, b, out);
}

#ifdef PELMORA_DENSE_X86
__attribute__((target("avx2,fma"))) void tile_avx2(uword kc, const double* a, const double* b,
                                                  double* out) {
    tile_product(kc, a, b, out);
}
#endif

// Whether the processor has AVX2 and FMA, asked once per process: it does not change while
// the process runs.
bool avx2_with_fma() {
#ifdef PELMORA_DENSE_X86
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
#else
    return false;
#endif
}

TileKernel tile_kernel() {
#ifdef PELMORA_DENSE_X86
    if (avx2_with_fma()) return tile_avx2;
#endif
    return tile_baseline;
}

// op(A) (mc x kc, from its block origin A0) into row panels of tile_rows, zero-padded.
void pack_a(bool transpose, uword mc, uword kc, const double* A0, uword lda, double* out) {
    for (uword i0 = 0; i0 < mc; i0 += tile_rows) {
        const uword mr = std::min(tile_rows, mc - i0);
        if (transpose) {
            for (uword i = 0; i < tile_rows; ++i) {
                if (i < mr) {
                    const double* column = A0 + (i0 + i) * lda;
                    for (uword p = 0; p < kc; ++p) out[p * tile_rows + i] = column[p];
                } else {
                    for (uword p = 0; p < kc; ++p) out[p * tile_rows + i] = 0.0;
                }
            }
        } else {
            for (uword p = 0; p < kc; ++p) {
                const double* column = A0 + i0 + p * lda;
                for (uword i = 0; i < mr; ++i) out[p * tile_rows + i] = column[i];
                for (uword i = mr; i < tile_rows; ++i) out[p * tile_rows + i] = 0.0;
            }
        }
        out += tile_rows * kc;
    }
}

// op(B) (kc x nc, from its block origin B0) into column panels of tile_cols, zero-padded.
void pack_b(bool transpose, uword kc, uword nc, const double* B0, uword ldb, double* out) {
    for (uword j0 = 0; j0 < nc; j0 += tile_cols) {
        const uword nr = std::min(tile_cols, nc - j0);
        if (transpose) {
            for (uword p = 0; p < kc; ++p) {
                const double* row = B0 + j0 + p * ldb;
                for (uword j = 0; j < nr; ++j) out[p * tile_cols + j] = row[j];
                for (uword j = nr; j < tile_cols; ++j) out[p * tile_cols + j] = 0.0;
            }
        } else {
            for (uword j = 0; j < tile_cols; ++j) {
                if (j < nr) {
                    const double* column = B0 + (j0 + j) * ldb;
                    for (uword p = 0; p < kc; ++p) out[p * tile_cols + j] = column[p];
                } else {
                    for (uword p = 0; p < kc; ++p) out[p * tile_cols + j] = 0.0;
                }
            }
        }
        out += tile_cols * kc;
    }
}

// C (mr x nr valid of the tile) = alpha tile + beta C; beta = 0 never reads C.
void update_tile(const double* tile, uword mr, uword nr, double alpha, double beta, double* C,
                 uword ldc) {
    for (uword j = 0; j < nr; ++j) {
        double* column = C + j * ldc;
        const double* t = tile + j * tile_rows;
        if (beta == 0.0) {
            for (uword i = 0; i < mr; ++i) column[i] = alpha * t[i];
        } else {
            for (uword i = 0; i < mr; ++i) column[i] = alpha * t[i] + beta * column[i];
        }
    }
}

// Packed row panels of op(A) (mc x kc) times packed column panels of op(B) (kc x nc), tile
// by tile, into C.
void block_product(TileKernel kernel, uword mc, uword nc, uword kc, const double* packed_a,
                   const double* packed_b, double alpha, double beta, double* C, uword ldc) {
    double tile[tile_rows * tile_cols];
    for (uword jr = 0; jr < nc; jr += tile_cols) {
        const uword nr = std::min(tile_cols, nc - jr);
        for (uword ir = 0; ir < mc; ir += tile_rows) {
            const uword mr = std::min(tile_rows, mc - ir);
            kernel(kc, packed_a + ir * kc, packed_b + jr * kc, tile);
            update_tile(tile, mr, nr, alpha, beta, C + ir + jr * ldc, ldc);
        }
    }
}

void scale_matrix(uword m, uword n, double beta, double* C, uword ldc) {
    for (uword j = 0; j < n; ++j) {
        double* column = C + j * ldc;
        for (uword i = 0; i < m; ++i) column[i] = beta == 0.0 ? 0.0 : beta * column[i];
    }
}

// Rows [first, m) of C = alpha op(A) op(B) + beta C (op(A) m x k, op(B) k x n): the blocks of
// op(B) are packed here, those of op(A) come from block_of_a(pc, ic, mc, kc), which packs
// them or points into panels packed beforehand. C points at row `first` of the result.
template <class BlockOfA>
void product_loops(const BlockOfA& block_of_a, uword first, uword m, bool transpose_b, uword n,
                   uword k, double alpha, const double* B, uword ldb, double beta, double* C,
                   uword ldc) {
    if (k == 0 || alpha == 0.0) {
        scale_matrix(m - first, n, beta, C, ldc);
        return;
    }
    const TileKernel kernel = tile_kernel();
    const uword kc_max = std::min(depth_block, k);
    const uword nc_max = std::min(col_block, (n + tile_cols - 1) / tile_cols * tile_cols);
    std::vector<double> packed_b(nc_max * kc_max);
    for (uword jc = 0; jc < n; jc += col_block) {
        const uword nc = std::min(col_block, n - jc);
        for (uword pc = 0; pc < k; pc += depth_block) {
            const uword kc = std::min(depth_block, k - pc);
            const double beta_here = pc == 0 ? beta : 1.0;
            const double* B0 = transpose_b ? B + jc + pc * ldb : B + pc + jc * ldb;
            pack_b(transpose_b, kc, nc, B0, ldb, packed_b.data());
            for (uword ic = first; ic < m; ic += row_block) {
                const uword mc = std::min(row_block, m - ic);
                block_product(kernel, mc, nc, kc, block_of_a(pc, ic, mc, kc), packed_b.data(),
                              alpha, beta_here, C + (ic - first) + jc * ldc, ldc);
            }
        }
    }
}

// Lower triangular inverse of the nb x nb block at T (leading dimension ld), in place.
void invert_lower_small(double* T, uword nb, uword ld) {
    for (uword j = 0; j < nb; ++j) {
        T[j + j * ld] = 1.0 / T[j + j * ld];
        for (uword i = j + 1; i < nb; ++i) {
            double sum = 0.0;
            for (uword l = j; l < i; ++l) sum += T[i + l * ld] * T[l + j * ld];
            T[i + j * ld] = -sum / T[i + i * ld];
        }
    }
}

// T (leading dimension factor_block) <- the inverse of the lower triangle of the nb x nb
// diagonal block at `diagonal` (leading dimension ld), zeros above.
void diagonal_block_inverse(const double* diagonal, uword nb, uword ld, double* T) {
    for (uword c = 0; c < nb; ++c) {
        for (uword r = 0; r < nb; ++r) {
            T[r + c * factor_block] = r >= c ? diagonal[r + c * ld] : 0.0;
        }
    }
    invert_lower_small(T, nb, factor_block);
}

// Unblocked Cholesky of the nb x nb diagonal block at D (leading dimension ld), lower.
bool cholesky_small(double* D, uword nb, uword ld) {
    for (uword c = 0; c < nb; ++c) {
        double pivot = D[c + c * ld];
        for (uword l = 0; l < c; ++l) pivot -= D[c + l * ld] * D[c + l * ld];
        if (!(pivot > 0.0) || !std::isfinite(pivot)) {
            return false;
        }
        const double root = std::sqrt(pivot);
        D[c + c * ld] = root;
        for (uword r = c + 1; r < nb; ++r) {
            double sum = D[r + c * ld];
            for (uword l = 0; l < c; ++l) sum -= D[r + l * ld] * D[c + l * ld];
            D[r + c * ld] = sum / root;
        }
    }
    return true;
}

// y_j = A(:, j) . x for j < k over rows [0, k): four columns at a time share each load of x.
__attribute__((always_inline)) inline void column_dots(const double* A, uword lda, uword k,
                                                       const double* x, double* y) {
    uword j = 0;
    for (; j + 4 <= k; j += 4) {
        const double* a0 = A + j * lda;
        const double* a1 = a0 + lda;
        const double* a2 = a1 + lda;
        const double* a3 = a2 + lda;
        vec4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        uword i = 0;
        for (; i + 4 <= k; i += 4) {
            vec4 xv, v0, v1, v2, v3;
            std::memcpy(&xv, x + i, sizeof xv);
            std::memcpy(&v0, a0 + i, sizeof v0);
            std::memcpy(&v1, a1 + i, sizeof v1);
            std::memcpy(&v2, a2 + i, sizeof v2);
            std::memcpy(&v3, a3 + i, sizeof v3);
            s0 += v0 * xv;
            s1 += v1 * xv;
            s2 += v2 * xv;
            s3 += v3 * xv;
        }
        double t0 = (s0[0] + s0[1]) + (s0[2] + s0[3]);
        double t1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
        double t2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
        double t3 = (s3[0] + s3[1]) + (s3[2] + s3[3]);
        for (; i < k; ++i) {
            t0 += a0[i] * x[i];
            t1 += a1[i] * x[i];
            t2 += a2[i] * x[i];
            t3 += a3[i] * x[i];
        }
        y[j] = t0;
        y[j + 1] = t1;
        y[j + 2] = t2;
        y[j + 3] = t3;
    }
    for (; j < k; ++j) {
        const double* a = A + j * lda;
        double t = 0.0;
        for (uword i = 0; i < k; ++i) t += a[i] * x[i];
        y[j] = t;
    }
}

typedef void (*DotsKernel)(const double*, uword, uword, const double*, double*);

void column_dots_baseline(const double* A, uword lda, uword k, const double* x, double* y) {
    column_dots(A, lda, k, x, y);
}

#ifdef PELMORA_DENSE_X86
__attribute__((target("avx2,fma"))) void column_dots_avx2(const double* A, uword lda, uword k,
                                                          const double* x, double* y) {
    column_dots(A, lda, k, x, y);
}
#endif

DotsKernel column_dots_kernel() {
#ifdef PELMORA_DENSE_X86
    if (avx2_with_fma()) return column_dots_avx2;
#endif
    return column_dots_baseline;
}

}  // namespace

namespace dense {

void gemm(bool transpose_a, bool transpose_b, uword m, uword n, uword k, double alpha,
          const double* A, uword lda, const double* B, uword ldb, double beta, double* C,
          uword ldc) {
    if (m == 0 || n == 0) {
        return;
    }
    const uword kc_max = std::min(depth_block, k);
    const uword mc_max = std::min(row_block, (m + tile_rows - 1) / tile_rows * tile_rows);
    std::vector<double> packed_a(mc_max * kc_max);
    // Each block of op(A) is packed where the loops reach it.
    const auto block_of_a = [&](uword pc, uword ic, uword mc, uword kc) {
        const double* A0 = transpose_a ? A + pc + ic * lda : A + ic + pc * lda;
        pack_a(transpose_a, mc, kc, A0, lda, packed_a.data());
        return static_cast<const double*>(packed_a.data());
    };
    product_loops(block_of_a, 0, m, transpose_b, n, k, alpha, B, ldb, beta, C, ldc);
}

PackedLeft pack_left(bool transpose_a, uword m, uword k, const double* A, uword lda) {
    PackedLeft a;
    a.rows = m;
    a.depth = k;
    const uword padded = (m + tile_rows - 1) / tile_rows * tile_rows;
    a.panels.resize(padded * k);
    // Depth block pc holds the panels of every row, each kc deep, from offset pc * padded.
    for (uword pc = 0; pc < k; pc += depth_block) {
        const uword kc = std::min(depth_block, k - pc);
        const double* A0 = transpose_a ? A + pc : A + pc * lda;
        pack_a(transpose_a, m, kc, A0, lda, a.panels.data() + pc * padded);
    }
    return a;
}

void gemm_packed(const PackedLeft& a, uword first, bool transpose_b, uword n, double alpha,
                 const double* B, uword ldb, double beta, double* C, uword ldc) {
    if (first >= a.rows || n == 0) {
        return;
    }
    const uword padded = (a.rows + tile_rows - 1) / tile_rows * tile_rows;
    const auto block_of_a = [&](uword pc, uword ic, uword /* mc */, uword kc) {
        return a.panels.data() + pc * padded + ic * kc;
    };
    product_loops(block_of_a, first, a.rows, transpose_b, n, a.depth, alpha, B, ldb, beta,
                  C, ldc);
}

void gemm_lower(bool transpose_a, bool transpose_b, uword n, uword k, double alpha,
                const double* A, uword lda, const double* B, uword ldb, double beta, double* C,
                uword ldc, uword block, int threads) {
    share_out(pieces(n, block), threads, [&](long long c) {
        const uword j0 = static_cast<uword>(c) * block;
        const uword jb = std::min(block, n - j0);
        const double* A0 = transpose_a ? A + j0 * lda : A + j0;
        const double* B0 = transpose_b ? B + j0 : B + j0 * ldb;
        gemm(transpose_a, transpose_b, n - j0, jb, k, alpha, A0, lda, B0, ldb, beta,
             C + j0 + j0 * ldc, ldc);
    });
}

bool cholesky_lower(arma::mat& A, int threads) {
    const uword n = A.n_rows;

    double* a = A.memptr();
    arma::mat panel;          // a copy of the column panel below the diagonal block
    arma::mat diagonal_inverse(factor_block, factor_block);
    for (uword j = 0; j < n; j += factor_block) {
        const uword jb = std::min(factor_block, n - j);
        double* diagonal = a + j + j * n;
        if (!cholesky_small(diagonal, jb, n)) {
            return false;
        }
        const uword rest = n - j - jb;
        if (rest == 0) {
            break;
        }
        // A21 <- A21 L11^-T as a product with the block's inverse: a product runs at the
        // speed of the kernel, a triangular solve by columns at the speed of memory.
        double* T = diagonal_inverse.memptr();
        diagonal_block_inverse(diagonal, jb, n, T);
        double* below = a + (j + jb) + j * n;
        panel.set_size(rest, jb);
        for (uword c = 0; c < jb; ++c) {
            std::memcpy(panel.colptr(c), below + c * n, rest * sizeof(double));
        }
        share_out(pieces(rest, row_block), threads, [&](long long c) {
            const uword i0 = static_cast<uword>(c) * row_block;
            gemm(false, true, std::min(row_block, rest - i0), jb, jb, 1.0, panel.memptr() + i0,
                 rest, T, factor_block, 0.0, below + i0, n);
        });
        // A22 <- A22 - A21 A21', lower triangle.
        gemm_lower(false, true, rest, jb, -1.0, below, n, below, n, 1.0,
                   a + (j + jb) + (j + jb) * n, n, lower_block, threads);
        Rcpp::checkUserInterrupt();
    }
    for (uword c = 1; c < n; ++c) {
        std::fill(a + c * n, a + c * n + c, 0.0);
    }
    return true;
}

void invert_lower(arma::mat& L, int threads) {
    const uword n = L.n_rows;
    double* a = L.memptr();
    arma::mat panel;
    arma::mat diagonal_inverse(factor_block, factor_block);
    // Last block first: the trailing part below a panel is already inverted when the
    // panel is reached.
    if (n == 0) {
        return;
    }
    for (uword j = (n - 1) / factor_block * factor_block;; j -= factor_block) {
        const uword jb = std::min(factor_block, n - j);
        double* diagonal = a + j + j * n;
        double* T = diagonal_inverse.memptr();
        diagonal_block_inverse(diagonal, jb, n, T);
        const uword rest = n - j - jb;
        if (rest > 0) {
            // X21 = -L22^-1 L21 L11^-1, with L22^-1 (lower) in place below and to the right:
            // row block I of L22^-1 L21 reads only the columns up to the end of block I.
            double* below = a + (j + jb) + j * n;
            const double* trailing = a + (j + jb) + (j + jb) * n;
            panel.set_size(rest, jb);
            for (uword c = 0; c < jb; ++c) {
                std::memcpy(panel.colptr(c), below + c * n, rest * sizeof(double));
            }
            share_out(pieces(rest, lower_block), threads, [&](long long c) {
                const uword i0 = static_cast<uword>(c) * lower_block;
                const uword ib = std::min(lower_block, rest - i0);
                gemm(false, false, ib, jb, i0 + ib, 1.0, trailing + i0, n, panel.memptr(), rest,
                     0.0, below + i0, n);
            });
            for (uword c = 0; c < jb; ++c) {
                std::memcpy(panel.colptr(c), below + c * n, rest * sizeof(double));
            }
            share_out(pieces(rest, row_block), threads, [&](long long c) {
                const uword i0 = static_cast<uword>(c) * row_block;
                gemm(false, false, std::min(row_block, rest - i0), jb, jb, -1.0,
                     panel.memptr() + i0, rest, T, factor_block, 0.0, below + i0, n);
            });
            Rcpp::checkUserInterrupt();
        }
        for (uword c = 0; c < jb; ++c) {
            for (uword r = c; r < jb; ++r) diagonal[r + c * n] = T[r + c * factor_block];
        }
        if (j == 0) {
            break;
        }
    }
}

arma::mat inverse_from_lower_inverse(const arma::mat& Linv, int threads) {
    const uword n = Linv.n_rows;
    arma::mat out;
    allocate_scratch(out, n, n);   // every entry is written below
    const double* a = Linv.memptr();
    // (L^-T L^-1)(i, j) = sum over k >= max(i, j) of L^-1(k, i) L^-1(k, j): the row block
    // starting at i0 needs the rows k >= i0 only.
    for (uword j0 = 0; j0 < n; j0 += lower_block) {
        const uword jb = std::min(lower_block, n - j0);
        share_out(pieces(n - j0, lower_block), threads, [&](long long c) {
            const uword i0 = j0 + static_cast<uword>(c) * lower_block;
            const uword ib = std::min(lower_block, n - i0);
            gemm(true, false, ib, jb, n - i0, 1.0, a + i0 + i0 * n, n, a + i0 + j0 * n, n, 0.0,
                 out.memptr() + i0 + j0 * n, n);
        });
        Rcpp::checkUserInterrupt();
    }
    for (uword j = 0; j < n; ++j) {
        for (uword i = j + 1; i < n; ++i) out.at(j, i) = out.at(i, j);
    }
    return out;
}

void lower_solve(const arma::mat& L, arma::mat& B, int threads) {
    const uword n = L.n_rows;
    const uword m = B.n_cols;
    arma::mat diagonal_inverse(factor_block, factor_block);
    arma::mat rows(factor_block, m);
    for (uword i0 = 0; i0 < n; i0 += factor_block) {
        const uword ib = std::min(factor_block, n - i0);
        double* T = diagonal_inverse.memptr();
        diagonal_block_inverse(L.memptr() + i0 + i0 * n, ib, n, T);
        // B_I - L_I,<I B_<I, then times the inverse of the diagonal block; the columns of B
        // are independent and shared out in chunks.
        share_out(pieces(m, solve_chunk), threads, [&](long long c) {
            const uword c0 = static_cast<uword>(c) * solve_chunk;
            const uword mc = std::min(solve_chunk, m - c0);
            double* B0 = B.colptr(c0);
            gemm(false, false, ib, mc, i0, -1.0, L.memptr() + i0, n, B0, n, 1.0, B0 + i0, n);
            double* copy = rows.colptr(c0);
            for (uword col = 0; col < mc; ++col) {
                std::memcpy(copy + col * factor_block, B0 + i0 + col * n, ib * sizeof(double));
            }
            gemm(false, false, ib, mc, ib, 1.0, T, factor_block, copy, factor_block, 0.0,
                 B0 + i0, n);
        });
        Rcpp::checkUserInterrupt();
    }
}

void lower_transpose_solve(const arma::mat& L, arma::mat& B, int threads) {
    const uword n = L.n_rows;
    const uword m = B.n_cols;
    if (n == 0) {
        return;
    }
    arma::mat diagonal_inverse(factor_block, factor_block);
    arma::mat rows(factor_block, m);
    // Last block first: B_I - (L_>I,I)' B_>I, then times the transposed inverse of the
    // diagonal block; the columns of B shared out in chunks as in lower_solve.
    for (uword i0 = (n - 1) / factor_block * factor_block;; i0 -= factor_block) {
        const uword ib = std::min(factor_block, n - i0);
        const uword below = i0 + ib;
        double* T = diagonal_inverse.memptr();
        diagonal_block_inverse(L.memptr() + i0 + i0 * n, ib, n, T);
        share_out(pieces(m, solve_chunk), threads, [&](long long c) {
            const uword c0 = static_cast<uword>(c) * solve_chunk;
            const uword mc = std::min(solve_chunk, m - c0);
            double* B0 = B.colptr(c0);
            if (below < n) {
                gemm(true, false, ib, mc, n - below, -1.0, L.memptr() + below + i0 * n, n,
                     B0 + below, n, 1.0, B0 + i0, n);
            }
            double* copy = rows.colptr(c0);
            for (uword col = 0; col < mc; ++col) {
                std::memcpy(copy + col * factor_block, B0 + i0 + col * n, ib * sizeof(double));
            }
            gemm(true, false, ib, mc, ib, 1.0, T, factor_block, copy, factor_block, 0.0,
                 B0 + i0, n);
        });
        Rcpp::checkUserInterrupt();
        if (i0 == 0) {
            break;
        }
    }
}

arma::mat trailing_gram(const arma::mat& L, uword first, int threads) {
    const uword d = L.n_rows;
    const uword n = first < d ? d - first : 0;
    arma::mat out;
    allocate_scratch(out, n, n);   // the lower triangle is written in full, then mirrored
    const double* T = L.memptr() + first + first * d;
    // Column block [j0, j0 + jb) of the lower triangle: T's columns beyond the block's last
    // are zero in the rows it reads, so the products stop there.
    share_out(pieces(n, lower_block), threads, [&](long long c) {
        const uword j0 = static_cast<uword>(c) * lower_block;
        const uword jb = std::min(lower_block, n - j0);
        gemm(false, true, n - j0, jb, j0 + jb, 1.0, T + j0, d, T + j0, d, 0.0,
             out.memptr() + j0 + j0 * n, n);
    });
    Rcpp::checkUserInterrupt();
    for (uword j = 0; j < n; ++j) {
        for (uword i = j + 1; i < n; ++i) out.at(j, i) = out.at(i, j);
    }
    return out;
}

void times_vector(const arma::mat& A, const double* x, arma::vec& y) {
    const uword n = A.n_rows;
    y.zeros(n);
    double* out = y.memptr();
    for (uword j = 0; j < A.n_cols; ++j) {
        const double* column = A.colptr(j);
        const double xj = x[j];
        for (uword i = 0; i < n; ++i) out[i] += xj * column[i];
    }
}

void symmetric_block_times_vector(const double* A, uword lda, uword k, const double* x,
                                  double* y) {
    column_dots_kernel()(A, lda, k, x, y);
}

double lower_rcond(const arma::mat& L) {
    char lower = 'L';
    char non_unit = 'N';
    arma::blas_int n = static_cast<arma::blas_int>(L.n_rows);
    arma::blas_int info = 0;
    arma::vec work(3 * L.n_rows + 1);
    arma::Col<arma::blas_int> iwork(L.n_rows + 1);
    double smallest = arma::datum::inf;
    for (char norm : {'1', 'I'}) {
        double rcond = 0.0;
        arma::lapack::trcon(&norm, &lower, &non_unit, &n, L.memptr(), &n, &rcond, work.memptr(),
                            iwork.memptr(), &info);
        if (info != 0 || std::isnan(rcond)) {
            return 0.0;
        }
        smallest = std::min(smallest, rcond);
    }
    return smallest;
}

void forward_solve(const arma::mat& L, arma::vec& x) {
    const uword n = L.n_rows;
    double* v = x.memptr();
    for (uword j = 0; j < n; ++j) {
        const double* column = L.colptr(j);
        const double value = v[j] / column[j];
        v[j] = value;
        for (uword i = j + 1; i < n; ++i) v[i] -= value * column[i];
    }
}

bool cholesky_solve(const arma::mat& L, arma::vec& x) {
    forward_solve(L, x);
    const uword n = L.n_rows;
    double* v = x.memptr();
    for (uword j = n; j-- > 0;) {
        const double* column = L.colptr(j);
        double sum = v[j];
        for (uword i = j + 1; i < n; ++i) sum -= column[i] * v[i];
        v[j] = sum / column[j];
    }
    return x.is_finite();
}

bool preconditioned_solve(const arma::mat& M, const arma::vec& shift, const arma::mat& L,
                          arma::vec& x, double tolerance, int max_iterations) {
    const arma::vec b = x;
    const double target = tolerance * arma::norm(b);
    if (!std::isfinite(target)) {
        return false;
    }
    const bool shifted = !shift.is_empty();
    const auto apply = [&](const arma::vec& v, arma::vec& out) {
        times_vector(M, v.memptr(), out);
        if (shifted) {
            out += shift % v;
        }
    };
    x.zeros(b.n_elem);
    arma::vec residual = b;   // b - (M + diag(shift)) x
    arma::vec z = residual;
    if (!cholesky_solve(L, z)) {
        return false;
    }
    arma::vec direction = z;
    arma::vec product;
    double rz = arma::dot(residual, z);
    for (int i = 0; i < max_iterations; ++i) {
        apply(direction, product);
        const double curvature = arma::dot(direction, product);
        if (!(curvature > 0.0) || !std::isfinite(curvature)) {
            return false;
        }
        const double alpha = rz / curvature;
        x += alpha * direction;
        residual -= alpha * product;
        if (arma::norm(residual) <= target) {
            // The true residual decides, not the recurrence's, and carries on if need be.
            apply(x, product);
            residual = b - product;
            if (arma::norm(residual) <= target) {
                return x.is_finite();
            }
        }
        z = residual;
        if (!cholesky_solve(L, z)) {
            return false;
        }
        const double rz_next = arma::dot(residual, z);
        direction = z + (rz_next / rz) * direction;
        rz = rz_next;
    }
    return false;
}

bool shifted_solve(const arma::mat& M, const arma::vec& shift, const arma::mat& L, arma::vec& x,
                   double tolerance, int max_iterations) {
    if (!arma::any(shift != 0.0)) {
        return cholesky_solve(L, x);
    }
    return preconditioned_solve(M, shift, L, x, tolerance, max_iterations);
}

}  // namespace dense
