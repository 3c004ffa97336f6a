// In-place products with triangular matrices, at half the cost of a general matrix-vector product.
#ifndef PELMORA_SAMPLERS_TRIANGULAR_PRODUCT_H
#define PELMORA_SAMPLERS_TRIANGULAR_PRODUCT_H

#include <RcppArmadillo.h>

// x <- T x, or T' x when `transpose`; only the triangle named by `upper` is read.
void triangular_multiply(arma::vec& x, const arma::mat& T, bool upper, bool transpose);

#endif
