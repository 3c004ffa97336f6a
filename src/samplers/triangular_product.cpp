// In-place products with triangular matrices, at half the cost of a general matrix-vector product.
#include "samplers/triangular_product.h"

#include <R_ext/RS.h>

#include <cstddef>
#include <stdexcept>
#include <string>

// Declared here rather than through R's BLAS header, whose other prototypes clash with
// Armadillo's; the trailing lengths are the hidden Fortran ones of the three flags.
extern "C" void F77_NAME(dtrmv)(const char* uplo, const char* trans, const char* diag,
                                const int* n, const double* a, const int* lda, double* x,
                                const int* incx, std::size_t, std::size_t, std::size_t);

void triangular_multiply(arma::vec& x, const arma::mat& T, bool upper, bool transpose) {
    if (T.n_rows != T.n_cols || T.n_cols != x.n_elem) {
        throw std::logic_error("matrix multiplication: incompatible matrix dimensions: " +
                               std::to_string(T.n_rows) + "x" + std::to_string(T.n_cols) +
                               " and " + std::to_string(x.n_elem) + "x1");
    }
    if (x.n_elem == 0) {
        return;
    }
    const int n = static_cast<int>(x.n_elem);
    const int one = 1;
    F77_CALL(dtrmv)(upper ? "U" : "L", transpose ? "T" : "N", "N", &n, T.memptr(), &n,
                    x.memptr(), &one, 1, 1, 1);
}
