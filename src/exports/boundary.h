// Conversion of .Call arguments into the kinds the native routines take.
#ifndef PELMORA_EXPORTS_BOUNDARY_H
#define PELMORA_EXPORTS_BOUNDARY_H

#include <RcppArmadillo.h>

// Every wrapper reads alike:
//
//   extern "C" SEXP _pelmora_name(SEXP a, SEXP b) {
//       BEGIN_RCPP
//       RoutineScope scope;
//       MatArg a_(a);                      // arguments converted in declaration order
//       const unsigned int b_ = unsigned_arg(b, "b");
//       return scope.keep(Rcpp::wrap(name(a_, b_)));
//       END_RCPP
//   }
//
// BEGIN_RCPP / END_RCPP turn every exception into an R condition (or an interrupt),
// and the scope on the stack writes R's seed back on every exit, errors included.

// R's random-number scope for one routine call. Leaving it writes R's seed back, which
// allocates and so may collect garbage after the result has been made: the result is held
// protected until the seed is written (a result freed there corrupted long runs).
class RoutineScope {
public:
    SEXP keep(SEXP result) {
        result_ = result;
        return result;
    }

private:
    Rcpp::RObject result_;       // released after the scope below has been left
    Rcpp::RNGScope rng_scope_;
};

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

// The argument tails many routines share, each converted in declaration order (members are
// initialised in the order they are declared), so errors come in the order of the arguments.

// threshold_alpha, threshold_beta, interaction_location, interaction_scale (kind d each).
struct PriorArgs {
    double threshold_alpha;
    double threshold_beta;
    double interaction_location;
    double interaction_scale;
    PriorArgs(SEXP alpha, SEXP beta, SEXP location, SEXP scale);
};

// sigma2, the prior tail, verbose, display_progress: how every sampler routine ends.
struct SamplerTailArgs {
    double sigma2;
    PriorArgs prior;
    bool verbose;
    bool display_progress;
    SamplerTailArgs(SEXP step, SEXP alpha, SEXP beta, SEXP location, SEXP scale, SEXP verbose_,
                    SEXP display);
};

// value_tolerance ... interaction_scale: how every optimiser routine ends.
struct OptimizerTailArgs {
    double value_tolerance;
    double predicted_tolerance;
    unsigned int max_iterations;
    double initial_radius;
    double max_radius;
    bool use_prior;
    double reserved;
    int num_threads;
    PriorArgs prior;
    OptimizerTailArgs(SEXP value_tol, SEXP predicted_tol, SEXP iterations, SEXP radius,
                      SEXP radius_cap, SEXP prior_flag, SEXP unused, SEXP threads, SEXP alpha,
                      SEXP beta, SEXP location, SEXP scale);
};

#endif
