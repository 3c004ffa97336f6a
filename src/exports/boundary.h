// Conversion of .Call arguments into the kinds the native routines take.
#ifndef PELMORA_EXPORTS_BOUNDARY_H
#define PELMORA_EXPORTS_BOUNDARY_H

#include <RcppArmadillo.h>

// Every wrapper reads alike:
//
//   extern "C" SEXP _pelmora_name(SEXP a, SEXP b) {
//       BEGIN_RCPP
//       Rcpp::RNGScope rng_scope;
//       MatArg a_(a);                      // arguments converted in declaration order
//       const unsigned int b_ = unsigned_arg(b, "b");
//       return Rcpp::wrap(name(a_, b_));
//       END_RCPP
//   }
//
// BEGIN_RCPP / END_RCPP turn every exception into an R condition (or an interrupt),
// and the RNGScope on the stack writes R's seed back on every exit, errors included.

// Kind M: read-only view of an R matrix (coerced to double); "Not a matrix." without dim.
typedef Rcpp::traits::input_parameter<const arma::mat&>::type MatArg;

// Kind V: read-only view of an R numeric vector (coerced to double).
typedef Rcpp::traits::input_parameter<const arma::vec&>::type VecArg;

// Kind U: fresh copy, each element truncated toward zero; negative, NA or
// too-large values are errors naming the argument.
arma::Col<unsigned int> unsigned_vector_arg(SEXP x, const char* name);

// Kind u: length-one value truncated toward zero, checked like kind U.
unsigned int unsigned_arg(SEXP x, const char* name);

// Kinds i, d, b: length-one values.
int int_arg(SEXP x);
double double_arg(SEXP x);
bool bool_arg(SEXP x);

#endif
