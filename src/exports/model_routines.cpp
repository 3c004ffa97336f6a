// .Call wrappers of the model core: statistics, pseudo-likelihood and its derivatives.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "dense/dense.h"
#include "model/model.h"

extern "C" SEXP _pelmora_cpp_build_permutations_stats(SEXP patterns, SEXP num_parameters,
                                                      SEXP num_thresholds,
                                                      SEXP num_categories) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg Z(patterns);
    const unsigned int m = unsigned_arg(num_parameters, "num_parameters");
    const unsigned int t = unsigned_arg(num_thresholds, "num_thresholds");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    return scope.keep(Rcpp::wrap(cpp_build_permutations_stats(Z, m, t, K)));
    END_RCPP
}

namespace {

// The arguments of the routines that evaluate the objective at one point, read in the order of
// their positions (so a bad one is reported as before).
struct ObjectiveArgs {
    VecArg theta;
    MatArg data;
    const unsigned int p;
    const arma::Col<unsigned int> K;
    const bool use_prior;
    const int threads;
    const PriorArgs prior;
    ObjectiveArgs(SEXP pars, SEXP X, SEXP num_variables, SEXP num_categories, SEXP use_prior_,
                  SEXP num_threads, SEXP threshold_alpha, SEXP threshold_beta,
                  SEXP interaction_location, SEXP interaction_scale)
        : theta(pars),
          data(X),
          p(unsigned_arg(num_variables, "num_variables")),
          K(unsigned_vector_arg(num_categories, "num_categories")),
          use_prior(bool_arg(use_prior_)),
          threads(int_arg(num_threads)),
          prior(threshold_alpha, threshold_beta, interaction_location, interaction_scale) {}
};

}  // namespace

extern "C" SEXP _pelmora_zunq_deriv(SEXP pars, SEXP X, SEXP num_variables, SEXP num_categories,
                                    SEXP use_prior, SEXP num_threads, SEXP threshold_alpha,
                                    SEXP threshold_beta, SEXP interaction_location,
                                    SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    ObjectiveArgs a(pars, X, num_variables, num_categories, use_prior, num_threads,
                    threshold_alpha, threshold_beta, interaction_location, interaction_scale);
    return scope.keep(zunq_deriv(a.theta, a.data, a.p, a.K, a.use_prior, a.threads,
                                 a.prior.threshold_alpha, a.prior.threshold_beta,
                                 a.prior.interaction_location, a.prior.interaction_scale));
    END_RCPP
}

// zunq_deriv's evaluation with the penalised Newton step at the point, from the factor the
// sandwich needs: a fit checks its estimate without another factorisation. `names`: NULL or
// the parameters' names, given to the matrices as dimnames.
extern "C" SEXP _pelmora_cpp_estimate_derivatives(SEXP pars, SEXP X, SEXP num_variables,
                                                  SEXP num_categories, SEXP use_prior,
                                                  SEXP num_threads, SEXP threshold_alpha,
                                                  SEXP threshold_beta,
                                                  SEXP interaction_location,
                                                  SEXP interaction_scale, SEXP names) {
    BEGIN_RCPP
    RoutineScope scope;
    ObjectiveArgs a(pars, X, num_variables, num_categories, use_prior, num_threads,
                    threshold_alpha, threshold_beta, interaction_location, interaction_scale);
    if (names != R_NilValue &&
        (TYPEOF(names) != STRSXP || Rf_xlength(names) != Rf_xlength(pars))) {
        Rcpp::stop("'names' must be NULL or one name per parameter.");
    }
    return scope.keep(estimate_derivatives(a.theta, a.data, a.p, a.K, a.use_prior, a.threads,
                                           a.prior.threshold_alpha, a.prior.threshold_beta,
                                           a.prior.interaction_location,
                                           a.prior.interaction_scale, names));
    END_RCPP
}

// Value, gradient and Hessian only: the evaluation of zunq_deriv without the score information
// and the sandwich, for callers that take Newton steps and never need the covariance.
extern "C" SEXP _pelmora_pseudolikelihood_hessian(SEXP pars, SEXP X, SEXP num_variables,
                                                  SEXP num_categories, SEXP use_prior,
                                                  SEXP num_threads, SEXP threshold_alpha,
                                                  SEXP threshold_beta, SEXP interaction_location,
                                                  SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    ObjectiveArgs a(pars, X, num_variables, num_categories, use_prior, num_threads,
                    threshold_alpha, threshold_beta, interaction_location, interaction_scale);
    const PseudoLikelihoodDerivatives result = pseudolikelihood_value_gradient_hessian(
        a.theta, a.data, a.p, a.K, a.use_prior, a.threads, a.prior.threshold_alpha,
        a.prior.threshold_beta, a.prior.interaction_location, a.prior.interaction_scale);
    return scope.keep(Rcpp::List::create(Rcpp::Named("value") = result.value,
                                         Rcpp::Named("gradient") = result.gradient,
                                         Rcpp::Named("hessian") = result.hessian));
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_npseudologlik(SEXP pars, SEXP X, SEXP num_variables,
                                           SEXP num_categories, SEXP use_prior,
                                           SEXP num_threads, SEXP threshold_alpha,
                                           SEXP threshold_beta, SEXP interaction_location,
                                           SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    ObjectiveArgs a(pars, X, num_variables, num_categories, use_prior, num_threads,
                    threshold_alpha, threshold_beta, interaction_location, interaction_scale);
    return scope.keep(Rcpp::wrap(cpp_npseudologlik(
        a.theta, a.data, a.p, a.K, a.use_prior, a.threads, a.prior.threshold_alpha,
        a.prior.threshold_beta, a.prior.interaction_location, a.prior.interaction_scale)));
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_npseudologlik_draws(SEXP parameter_draws, SEXP X,
                                                 SEXP num_categories, SEXP use_prior,
                                                 SEXP threshold_alpha, SEXP threshold_beta,
                                                 SEXP interaction_location,
                                                 SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg draws(parameter_draws);
    MatArg data(X);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const bool use_prior_ = bool_arg(use_prior);
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    return scope.keep(Rcpp::wrap(cpp_npseudologlik_draws(
        draws, data, K, use_prior_, prior.threshold_alpha, prior.threshold_beta,
        prior.interaction_location, prior.interaction_scale)));
    END_RCPP
}

// The Newton step H^-1 g by the package's own Cholesky factorisation, or NULL when H is not
// positive definite or the step not finite: R's chol() runs on the reference BLAS by
// default, several times slower at thousands of parameters.
extern "C" SEXP _pelmora_cpp_newton_step(SEXP hessian, SEXP gradient, SEXP threads) {
    BEGIN_RCPP
    MatArg hessian_arg(hessian);
    VecArg gradient_arg(gradient);
    const arma::mat& H = hessian_arg;
    const arma::vec& g = gradient_arg;
    if (H.n_rows != H.n_cols || H.n_rows != g.n_elem) {
        Rcpp::stop("'hessian' must be square with one row per entry of 'gradient'.");
    }
    const int team = team_size(Rcpp::as<int>(threads), H.n_rows);
    arma::mat factor;
    allocate_scratch(factor, H.n_rows, H.n_cols);
    factor = H;
    arma::vec step = g;
    if (!factor.is_finite() || !step.is_finite() || !dense::cholesky_lower(factor, team) ||
        !dense::cholesky_solve(factor, step)) {
        return R_NilValue;
    }
    return Rcpp::NumericVector(step.begin(), step.end());
    END_RCPP
}

namespace {

// The lower Cholesky factor of the square `matrix` (only its lower triangle read) on a team of
// `threads`, which is also sized; false when it is not finite or not positive definite.
bool square_factor(SEXP matrix, SEXP threads, arma::mat& factor, int& team) {
    MatArg matrix_arg(matrix);
    const arma::mat& A = matrix_arg;
    if (A.n_rows != A.n_cols) {
        Rcpp::stop("'matrix' must be square.");
    }
    team = team_size(Rcpp::as<int>(threads), A.n_rows);
    allocate_scratch(factor, A.n_rows, A.n_cols);
    factor = A;
    return factor.is_finite() && dense::cholesky_lower(factor, team);
}

}  // namespace

// The upper Cholesky factor R (R'R = A, as R's chol() gives it) by the package's own
// factorisation (only the lower triangle of A is read), or NULL when A is not positive
// definite: chol() on the reference BLAS takes minutes at thousands of parameters.
extern "C" SEXP _pelmora_cpp_cholesky(SEXP matrix, SEXP threads) {
    BEGIN_RCPP
    arma::mat factor;
    int team = 1;
    if (!square_factor(matrix, threads, factor, team)) {
        return R_NilValue;
    }
    arma::inplace_trans(factor);
    return Rcpp::wrap(factor);
    END_RCPP
}

// The inverse of a symmetric positive definite matrix by the package's own Cholesky
// factorisation (only the lower triangle is read), or NULL when it is not positive definite.
extern "C" SEXP _pelmora_cpp_symmetric_inverse(SEXP matrix, SEXP threads) {
    BEGIN_RCPP
    arma::mat factor;
    int team = 1;
    if (!square_factor(matrix, threads, factor, team)) {
        return R_NilValue;
    }
    dense::invert_lower(factor, team);
    const arma::mat inverse = dense::inverse_from_lower_inverse(factor, team);
    if (!inverse.is_finite()) {
        return R_NilValue;
    }
    return Rcpp::wrap(inverse);
    END_RCPP
}

// (H F^-1 H + diag(shift))^-1 for the sandwich of a regularised score information F, or NULL
// when F is singular to working precision or the sum is not positive definite. With
// `trailing` (a 0-based position, -1 for none) the result carries the precision of the
// parameters from there on as attribute "trailing_precision".
extern "C" SEXP _pelmora_cpp_information_sandwich(SEXP hessian, SEXP information, SEXP shift,
                                                   SEXP threads, SEXP trailing) {
    BEGIN_RCPP
    MatArg hessian_arg(hessian);
    MatArg information_arg(information);
    VecArg shift_arg(shift);
    const arma::mat& H = hessian_arg;
    const arma::mat& F = information_arg;
    const arma::vec& c = shift_arg;
    if (H.n_rows != H.n_cols || F.n_rows != H.n_rows || F.n_cols != H.n_cols ||
        c.n_elem != H.n_rows) {
        Rcpp::stop(
            "'hessian' and 'information' must be square of one size, with one 'shift' per row.");
    }
    if (!H.is_finite() || !F.is_finite() || !c.is_finite()) {
        return R_NilValue;
    }
    const int first = Rcpp::as<int>(trailing);
    const bool with_trailing = first >= 0 && static_cast<arma::uword>(first) < H.n_rows;
    arma::mat hw;
    arma::mat precision;
    if (!information_sandwich(hw, H, F, c, team_size(Rcpp::as<int>(threads), H.n_rows),
                              with_trailing ? &precision : nullptr,
                              with_trailing ? static_cast<arma::uword>(first) : 0)) {
        return R_NilValue;
    }
    Rcpp::RObject out = Rcpp::wrap(hw);
    hw.reset();
    if (with_trailing) {
        out.attr("trailing_precision") = Rcpp::wrap(precision);
    }
    return out;
    END_RCPP
}

// Internal, for the tests of the dense kernels: op(A) op(B) in full and in its lower
// triangle and, for a square A, its Cholesky factor L, inverse, A^-1 b for B's first column,
// L^-1 B and L^-T B (NULL when A is not positive definite); the lower triangle, the factor
// and the two solves with a team of `threads`.
extern "C" SEXP _pelmora_cpp_dense_check(SEXP a, SEXP b, SEXP transpose_a, SEXP transpose_b,
                                         SEXP threads) {
    BEGIN_RCPP
    MatArg a_arg(a);
    MatArg b_arg(b);
    const arma::mat& A = a_arg;
    const arma::mat& B = b_arg;
    const bool ta = bool_arg(transpose_a);
    const bool tb = bool_arg(transpose_b);
    const int team = team_size(Rcpp::as<int>(threads), 1024);
    const arma::uword m = ta ? A.n_cols : A.n_rows;
    const arma::uword k = ta ? A.n_rows : A.n_cols;
    const arma::uword n = tb ? B.n_rows : B.n_cols;
    if ((tb ? B.n_cols : B.n_rows) != k) {
        Rcpp::stop("op(A) and op(B) do not conform.");
    }
    arma::mat product(m, n);
    dense::gemm(ta, tb, m, n, k, 1.0, A.memptr(), A.n_rows, B.memptr(), B.n_rows, 0.0,
                product.memptr(), m);
    Rcpp::RObject lower = R_NilValue;
    if (m == n) {
        arma::mat out(m, n, arma::fill::zeros);
        dense::gemm_lower(ta, tb, n, k, 1.0, A.memptr(), A.n_rows, B.memptr(), B.n_rows, 0.0,
                          out.memptr(), m, dense::lower_block, team);
        lower = Rcpp::wrap(arma::mat(arma::trimatl(out)));
    }
    Rcpp::RObject cholesky = R_NilValue;
    Rcpp::RObject inverse = R_NilValue;
    Rcpp::RObject solved = R_NilValue;
    Rcpp::RObject forward = R_NilValue;
    Rcpp::RObject backward = R_NilValue;
    arma::mat factor = A;
    if (A.n_rows == A.n_cols && dense::cholesky_lower(factor, team)) {
        cholesky = Rcpp::wrap(factor);
        if (B.n_rows == A.n_rows) {
            arma::mat right = B;
            dense::lower_solve(factor, right, team);
            forward = Rcpp::wrap(right);
            right = B;
            dense::lower_transpose_solve(factor, right, team);
            backward = Rcpp::wrap(right);
        }
        if (B.n_rows == A.n_rows && B.n_cols > 0) {
            arma::vec x = B.col(0);
            dense::cholesky_solve(factor, x);
            solved = Rcpp::NumericVector(x.begin(), x.end());
        }
        dense::invert_lower(factor);
        inverse = Rcpp::wrap(dense::inverse_from_lower_inverse(factor));
    }
    return Rcpp::List::create(Rcpp::Named("product") = product, Rcpp::Named("lower") = lower,
                              Rcpp::Named("cholesky") = cholesky,
                              Rcpp::Named("inverse") = inverse, Rcpp::Named("solve") = solved,
                              Rcpp::Named("forward") = forward,
                              Rcpp::Named("backward") = backward);
    END_RCPP
}
