// Dense products and Cholesky factorisations for the large symmetric matrices of a fit.
#ifndef PELMORA_DENSE_KERNELS_H
#define PELMORA_DENSE_KERNELS_H

#include <RcppArmadillo.h>

#include <vector>

// Column-major, BLAS argument conventions. The products are packed and register-blocked,
// with the inner kernel compiled twice (AVX2 with FMA where the processor has them, the
// baseline instruction set otherwise) and chosen once per process. Each entry of a result
// is summed in an order fixed by the sizes alone, so a product gives the same bits whoever
// calls it and from whichever thread. They exist because the reference BLAS that R links
// by default runs these products several times slower, and at 5,000 parameters the
// factorisations and the sandwich are most of a fit.
namespace dense {

// C = alpha op(A) op(B) + beta C, op(A) m x k and op(B) k x n; op transposes when asked.
// With beta = 0, C is not read.
void gemm(bool transpose_a, bool transpose_b, arma::uword m, arma::uword n, arma::uword k,
          double alpha, const double* A, arma::uword lda, const double* B, arma::uword ldb,
          double beta, double* C, arma::uword ldc);

// op(A) (m x k) packed once, for products with many right-hand factors: packing a factor
// for every product costs as much as the product when the other factor is narrow.
struct PackedLeft {
    arma::uword rows = 0;
    arma::uword depth = 0;
    std::vector<double> panels;
};
PackedLeft pack_left(bool transpose_a, arma::uword m, arma::uword k, const double* A,
                     arma::uword lda);

// Rows [first, m) of C = alpha op(A) op(B) + beta C for the packed op(A) (`first` a multiple
// of 8; C points at row `first` of the result), op(B) k x n.
void gemm_packed(const PackedLeft& a, arma::uword first, bool transpose_b, arma::uword n,
                 double alpha, const double* B, arma::uword ldb, double beta, double* C,
                 arma::uword ldc);

// The lower triangle of C = alpha op(A) op(B) + beta C for n x n C (op(A) n x k, op(B)
// k x n). Entries above the diagonal within the diagonal blocks of `block` columns are
// overwritten too; the rest of the upper triangle is left untouched.
const arma::uword lower_block = 192;
void gemm_lower(bool transpose_a, bool transpose_b, arma::uword n, arma::uword k, double alpha,
                const double* A, arma::uword lda, const double* B, arma::uword ldb,
                double beta, double* C, arma::uword ldc, arma::uword block = lower_block,
                int threads = 1);

// The factorisation, the inverses and the two solves below take seconds at thousands of
// parameters: they look at R's interrupt key after every block, so they run on R's main
// thread only, never inside a parallel section. `threads` is the team their products are
// shared out to, sized by the caller (one where a team may not start); results do not
// depend on it.

// B <- L^-1 B for the lower factor L (n x n, zeros above) and n x m B, in place, by blocked
// forward substitution: the products run at the kernel's speed, and no inverse of L is formed.
void lower_solve(const arma::mat& L, arma::mat& B, int threads = 1);

// B <- L^-T B for the lower factor L, in place, by blocked backward substitution.
void lower_transpose_solve(const arma::mat& L, arma::mat& B, int threads = 1);

// In place: the lower Cholesky factor L (L L' = A) in the lower triangle and zeros above.
// Reads only the lower triangle of A. False when A is not (numerically) positive definite;
// A is then left partly factorised.
bool cholesky_lower(arma::mat& A, int threads = 1);

// In place: L^-1 for a lower triangular L with a nonzero diagonal (zeros above stay zero).
void invert_lower(arma::mat& L, int threads = 1);

// (L L')^-1 from L^-1 (lower, zeros above): the full symmetric inverse.
arma::mat inverse_from_lower_inverse(const arma::mat& Linv, int threads = 1);

// T T' for the trailing block T = L[first:, first:] of a lower factor L (zeros above its
// diagonal), in full: for a Cholesky factor of a precision Q, the precision of the last
// variables' marginal (the Schur complement of the leading block), at a third of the cost of
// inverting that block of Q^-1.
arma::mat trailing_gram(const arma::mat& L, arma::uword first, int threads = 1);

// y = A x for a square A (all of it read), as one pass over A's columns.
void times_vector(const arma::mat& A, const double* x, arma::vec& y);

// y = A x for the leading k x k block of a symmetric A (leading dimension lda, both triangles
// stored): each y_j is the dot product of A's column j with x, vectorised like the products.
void symmetric_block_times_vector(const double* A, arma::uword lda, arma::uword k,
                                  const double* x, double* y);

// Estimated reciprocal condition number of the lower triangular L, the smaller of those in
// the 1-norm and the infinity-norm (of L and of L'); 0 when the estimate fails.
double lower_rcond(const arma::mat& L);

// x <- (L L')^-1 x for the lower factor L. False when the result is not finite.
bool cholesky_solve(const arma::mat& L, arma::vec& x);

// x <- (M + diag(shift))^-1 x (M symmetric and stored in full; an empty `shift` is none) by
// conjugate gradients preconditioned with (L L')^-1 for the lower factor L of a nearby
// matrix. False (x then undefined) unless the true residual falls to `tolerance` times the
// right-hand side's norm within `max_iterations` products, or when a direction of
// non-positive curvature turns up.
bool preconditioned_solve(const arma::mat& M, const arma::vec& shift, const arma::mat& L,
                          arma::vec& x, double tolerance, int max_iterations);

// x <- (M + diag(shift))^-1 x for the factor L of M itself (L L' = M): a diagonal change of a
// factorised matrix solved without factorising it again; a zero shift is the factor's solve.
bool shifted_solve(const arma::mat& M, const arma::vec& shift, const arma::mat& L, arma::vec& x,
                   double tolerance, int max_iterations);

// x <- L^-1 x for the lower factor L (the forward half of cholesky_solve).
void forward_solve(const arma::mat& L, arma::vec& x);

}  // namespace dense

#endif
