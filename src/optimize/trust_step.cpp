// The quadratic model of one trust-region iteration and the step it proposes.
#include "optimize/trust_step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dense/dense.h"
#include "model/model.h"
#include "optimize/root.h"

namespace {

// Shifted eigenvalues at or below this are treated as zero in the step off the smallest one.
const double reciprocal_guard = 1e-8;
const double root_tolerance = 1e-8;
const int root_max_iterations = 200;
// A boundary step by factorisations is settled when its length is within this share of the
// radius: as close as the eigen-decomposition's bisection of the shift comes.
const double boundary_tolerance = 1e-9;
// Lanczos vectors one boundary step may build (each costs a product with the Hessian and
// its reorthogonalisation), how often the restricted step is solved and checked, and the
// residual of the boundary condition, relative to the gradient, at which the step is exact
// to rounding.
const arma::uword lanczos_max_iterations = 300;
const arma::uword lanczos_check_every = 10;
const double lanczos_tolerance = 1e-12;
// Factorisations one boundary step may take before the eigen-decomposition settles it.
const int max_factorisations = 60;
// Share of the bracket a safeguarded shift moves at least.
const double bracket_share = 1e-3;
// Conjugate-gradient steps a lagged factor may take for one Newton step (beyond them a new
// factorisation is cheaper), and the residual, relative to the gradient, at which the step
// is taken. An inexact Newton step with relative residual r shrinks the error about r times
// as much as the exact one, so at 1e-5 the iterations are as good as exact ones (the fit's
// own Newton steps at the estimate are exact), while each iteration of a fit of thousands
// of parameters is a few dozen products instead of a factorisation: at 135 six-category
// items the steps from the second on reach 1e-5 to 1e-7 within 30 products, the exact
// 1e-13 in none; a product costs about a hundredth of a factorisation there.
const int lagged_max_iterations = 30;
const double lagged_tolerance = 1e-5;

// step = -(L L')^-1 g for the lower factor L. False when the result is not finite.
bool factor_solve(arma::vec& step, const arma::mat& L, const arma::vec& g) {
    step = g;
    const bool finite = dense::cholesky_solve(L, step);
    step = -step;
    return finite;
}

// ||w|| for L w = p: the derivative of the step length with respect to the shift.
double forward_solve_norm(arma::vec& half, const arma::mat& L, const arma::vec& p) {
    half = p;
    dense::forward_solve(L, half);
    return arma::norm(half);
}

// Bounds on the spectrum of H by Gershgorin's discs.
void gershgorin_bounds(const arma::mat& H, double& lowest, double& highest) {
    lowest = arma::datum::inf;
    highest = -arma::datum::inf;
    for (arma::uword j = 0; j < H.n_cols; ++j) {
        const double* column = H.colptr(j);   // symmetric: column j is row j
        double off = 0.0;
        for (arma::uword i = 0; i < H.n_rows; ++i) {
            off += i == j ? 0.0 : std::abs(column[i]);
        }
        lowest = std::min(lowest, column[j] - off);
        highest = std::max(highest, column[j] + off);
    }
}

// The boundary step ||p|| = radius with p = -(H + shift I)^-1 g, H + shift I positive
// definite: Newton's iteration on 1/||p(shift)|| - 1/radius (More and Sorensen), each
// step one Cholesky factorisation, safeguarded inside a bracket of the shift. Starts from
// the model's latest factorisation when its shift is a lower bound. Returns false when it
// cannot settle the step: a zero gradient, the hard case (the step stays inside the region
// as the shift falls to minus the smallest eigenvalue), or the cap on factorisations.
bool shifted_cholesky_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
                           double radius) {
    const arma::mat& H = model.hessian;
    const arma::vec& g = model.gradient;
    const double gradient_norm = arma::norm(g);
    if (!(gradient_norm > 0.0) || !std::isfinite(gradient_norm) || !H.is_finite()) {
        return false;
    }
    double lowest;
    double highest;
    gershgorin_bounds(H, lowest, highest);
    // ||p(shift)|| lies between ||g|| / (lambda_max + shift) and ||g|| / (lambda_min + shift).
    double lower = std::max({0.0, -H.diag().min(), gradient_norm / radius - highest});
    double upper = std::max(0.0, gradient_norm / radius - lowest);
    double shift = lower;
    bool factored = false;
    if (model.has_factor && model.factor_shift >= lower && model.factor_shift <= upper) {
        // The factorisation at the start of the model, or of the last boundary step: its
        // step is at least as long as the radius now asked for.
        shift = model.factor_shift;
        factored = true;
    }
    for (int i = 0; i < max_factorisations; ++i) {
        if (!factored) {
            model.has_factor = false;
            model.factor = H;
            model.factor.diag() += shift;
            factored = dense::cholesky_lower(model.factor, model.threads);
        }
        if (!factored) {
            // Not positive definite: minus the smallest eigenvalue lies above the shift.
            lower = std::max(lower, shift);
            shift = std::max(std::sqrt(lower * upper), lower + bracket_share * (upper - lower));
            if (!(upper > lower)) {
                return false;
            }
            continue;
        }
        model.has_factor = true;
        model.factor_shift = shift;
        factored = false;
        if (!factor_solve(step, model.factor, g)) {
            return false;
        }
        const double length = arma::norm(step);
        if (std::abs(length - radius) <= boundary_tolerance * radius) {
            return true;
        }
        if (length < radius) {
            upper = shift;
        } else {
            lower = shift;
        }
        const double w = forward_solve_norm(work.half, model.factor, step);
        double next = shift + (length / w) * (length / w) * (length - radius) / radius;
        if (!(next > lower && next < upper)) {
            next = std::max(std::sqrt(lower * upper), lower + bracket_share * (upper - lower));
        }
        if (!(upper - lower > 4.0 * std::numeric_limits<double>::epsilon() * upper)) {
            return false;   // the bracket closed short of the boundary: the hard case
        }
        shift = next;
    }
    return false;
}

// The same, forgetting a factorisation that did not settle the step: its shift need not
// be a lower bound for the next, shorter, radius.
bool boundary_step_by_factorisations(arma::vec& step, StepWorkspace& work,
                                     QuadraticModel& model, double radius) {
    if (shifted_cholesky_step(step, work, model, radius)) {
        return true;
    }
    model.has_factor = false;
    model.factor.reset();
    return false;
}

// Step on the boundary ||step|| = radius, or the hard-case step when the gradient has no
// part on the smallest eigenvalue and the rest of the step fits inside the region.
void constrained_step(arma::vec& step, StepWorkspace& work, const QuadraticModel& model,
                      double lambda_min, double radius) {
    const arma::vec& q = model.rotated_gradient;
    const arma::mat& V = model.eigenvectors;
    arma::vec& x = work.shifted;
    x = model.eigenvalues - lambda_min;

    double s_off = 0.0;
    double s_min = 0.0;
    arma::uword first_min = V.n_cols;  // no index: V.col() on it is Armadillo's bounds error
    for (arma::uword i = 0; i < x.n_elem; ++i) {
        if (x[i] == 0.0) {
            s_min += q[i] * q[i];
            if (first_min == V.n_cols) {
                first_min = i;
            }
        } else {
            const double w = x[i] > reciprocal_guard ? 1.0 / x[i] : 0.0;
            s_off += (q[i] * w) * (q[i] * w);
        }
    }
    const double radius2 = radius * radius;
    arma::vec& c = work.coefficients;
    c.set_size(x.n_elem);

    if (!(s_min > 0.0) && !(s_off > radius2)) {
        // Hard case: no multiplier reaches the boundary, so fill the step up to the radius
        // along the first eigenvector of the smallest eigenvalue.
        for (arma::uword i = 0; i < x.n_elem; ++i) {
            c[i] = x[i] == 0.0 ? 0.0 : -(q[i] / x[i]);
        }
        step = V * c;
        const double tau = std::sqrt(radius2 - arma::dot(step, step));
        if (tau > 0.0) {
            step += tau * V.col(first_min);
        }
        return;
    }

    const double beta_up = arma::norm(q) / radius;
    double beta = beta_up;
    if (beta_root_fun(beta_up, radius, s_off, s_min, x, q) > 0.0) {
        const double beta_down = std::sqrt(s_min) / radius;
        beta = beta_root_fun(beta_down, radius, s_off, s_min, x, q) < 0.0
                   ? find_root(beta_down, beta_up, radius, s_off, s_min, x, q, root_tolerance,
                               root_max_iterations)
                   : beta_down;
    }
    c = -(q / (x + beta));
    step = V * c;
}

// step = -H^-1 g by conjugate gradients preconditioned with (L L')^-1, L the factor of a
// nearby Hessian. False when a direction of non-positive curvature turns up or the residual
// is not below `lagged_tolerance` ||g|| within `lagged_max_iterations` steps; the true
// residual decides, not the recurrence's.
bool lagged_newton_step(arma::vec& step, const arma::mat& H, const arma::vec& g,
                        const arma::mat& L) {
    const double gradient_norm = arma::norm(g);
    if (!(gradient_norm > 0.0) || !std::isfinite(gradient_norm)) {
        return false;
    }
    step = -g;
    return dense::preconditioned_solve(H, arma::vec(), L, step, lagged_tolerance,
                                       lagged_max_iterations);
}

// The Newton step from the factorisation of the current Hessian (left in model.factor), or
// the decomposition's path when the Hessian is not positive definite.
void factorise_model(QuadraticModel& model) {
    arma::mat& factor = model.factor;
    // An empty Hessian (nothing free) takes the decomposition's path and its error.
    if (factor.n_rows != model.hessian.n_rows || factor.n_cols != model.hessian.n_cols) {
        allocate_scratch(factor, model.hessian.n_rows, model.hessian.n_cols);
    }
    factor = model.hessian;
    if (model.hessian.n_elem == 0 || !dense::cholesky_lower(factor, model.threads)) {
        factor.reset();
        return;
    }
    model.has_factor = true;
    model.factor_shift = 0.0;
    // An ill-conditioned factor also leaves the step to the decomposition, without warnings.
    const double rcond = dense::lower_rcond(factor);
    model.has_newton_step = !(rcond < std::numeric_limits<double>::epsilon()) &&
                            factor_solve(model.newton_step, factor, model.gradient);
    if (!model.has_newton_step) {
        // Positive definite but too ill-conditioned for a trustworthy Newton step: the
        // decomposition decides the steps, as it does for an indefinite Hessian's hard case.
        model.has_factor = false;
        model.factor.reset();
        model.ill_conditioned = true;
    }
}

}  // namespace

void prepare_model(QuadraticModel& model) {
    model.decomposed = false;
    model.has_newton_step = false;
    model.ill_conditioned = false;
    model.eigenvalues.reset();
    model.eigenvectors.reset();
    // The previous point's factor, if any, becomes the preconditioner (its buffer is reused
    // for the new factorisation when the conjugate gradients do not settle the step).
    if (model.has_factor && model.gradient.n_elem >= lagged_factor_min_parameters &&
        model.factor.n_rows == model.hessian.n_rows) {
        model.preconditioner.swap(model.factor);
    }
    model.has_factor = false;
    model.factor.reset();
    if (model.preconditioner.n_rows == model.hessian.n_rows && model.hessian.n_elem > 0 &&
        model.hessian.is_finite() && model.gradient.is_finite() &&
        lagged_newton_step(model.newton_step, model.hessian, model.gradient,
                           model.preconditioner)) {
        model.has_newton_step = true;
        return;
    }
    model.factor.swap(model.preconditioner);
    model.preconditioner.reset();
    factorise_model(model);
}

void prepare_boundary(QuadraticModel& model) {
    if (model.preconditioner.n_elem == 0) {
        return;
    }
    model.factor.swap(model.preconditioner);
    model.preconditioner.reset();
    model.has_newton_step = false;
    factorise_model(model);
}

void decompose_model(QuadraticModel& model) {
    model.decomposed = true;
    if (!arma::eig_sym(model.eigenvalues, model.eigenvectors, model.hessian, "dc")) {
        arma::eig_sym(model.eigenvalues, model.eigenvectors, model.hessian, "std");
    }
    model.rotated_gradient = model.eigenvectors.t() * model.gradient;
}

bool trust_region_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
                       double radius, StepMethod* method) {
    if (model.has_newton_step && arma::norm(model.newton_step) <= radius) {
        step = model.newton_step;
        if (method != nullptr) {
            *method = StepMethod::Newton;
        }
        return true;
    }
    prepare_boundary(model);
    if (model.has_newton_step && arma::norm(model.newton_step) <= radius) {
        step = model.newton_step;   // the factorisation's step, which rounding let fit
        if (method != nullptr) {
            *method = StepMethod::Newton;
        }
        return true;
    }
    // Off the Newton step the boundary step is the rule: the Lanczos method or factorisations
    // settle it unless the Newton step failed for want of conditioning (the decomposition
    // then decides whether it is the step) or the hard case arises. A positive definite
    // Hessian has no hard case, and for many parameters a product with it costs about a
    // hundredth of a factorisation.
    if (model.gradient.n_elem >= lanczos_min_parameters &&
        lanczos_boundary_step(step, work, model, radius)) {
        if (method != nullptr) {
            *method = StepMethod::Lanczos;
        }
        return false;
    }
    if (!model.ill_conditioned && boundary_step_by_factorisations(step, work, model, radius)) {
        if (method != nullptr) {
            *method = StepMethod::ShiftedCholesky;
        }
        return false;
    }
    if (method != nullptr) {
        *method = StepMethod::Eigen;
    }
    return eigen_trust_region_step(step, work, model, radius);
}

bool eigen_trust_region_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
                             double radius) {
    if (model.has_newton_step && arma::norm(model.newton_step) <= radius) {
        step = model.newton_step;
        return true;
    }
    if (!model.decomposed) {
        decompose_model(model);
    }
    // Empty after a failed decomposition: Armadillo's "object has no elements" error.
    const double lambda_min = model.eigenvalues.min();
    if (lambda_min > 0.0) {
        work.coefficients = -(model.rotated_gradient / model.eigenvalues);
        step = model.eigenvectors * work.coefficients;
        if (arma::norm(step) <= radius) {
            return true;
        }
    }
    constrained_step(step, work, model, lambda_min, radius);
    return false;
}

bool lanczos_boundary_step(arma::vec& step, StepWorkspace& work, const QuadraticModel& model,
                           double radius) {
    const arma::mat& H = model.hessian;
    const arma::vec& g = model.gradient;
    const arma::uword d = g.n_elem;
    const double gradient_norm = arma::norm(g);
    if (!model.has_newton_step || arma::norm(model.newton_step) <= radius ||
        !(gradient_norm > 0.0) || !std::isfinite(gradient_norm)) {
        return false;
    }
    const arma::uword cap = std::min(d, lanczos_max_iterations);
    arma::mat& Q = work.basis;
    arma::vec& w = work.lanczos;
    Q.set_size(d, cap);
    Q.col(0) = g / gradient_norm;
    std::vector<double> alpha;
    std::vector<double> beta;
    QuadraticModel restricted;
    StepWorkspace restricted_work;
    arma::vec h;
    for (arma::uword j = 0; j < cap; ++j) {
        dense::times_vector(H, Q.colptr(j), w);
        alpha.push_back(arma::dot(Q.col(j), w));
        // Full reorthogonalisation, twice: without it the vectors lose orthogonality as the
        // extreme eigenvalues converge, and the step is no longer the model's minimiser.
        for (int pass = 0; pass < 2; ++pass) {
            const arma::vec overlap = Q.cols(0, j).t() * w;
            w -= Q.cols(0, j) * overlap;
        }
        beta.push_back(arma::norm(w));
        const arma::uword k = j + 1;
        // An invariant subspace: the restricted model is the model on the span of g.
        const bool exhausted = !(beta.back() > 1e-14 * std::abs(alpha.front()));
        if (exhausted || k % lanczos_check_every == 0 || k == cap) {
            restricted.value = 0.0;
            restricted.gradient.zeros(k);
            restricted.gradient[0] = gradient_norm;
            restricted.hessian.zeros(k, k);
            for (arma::uword i = 0; i < k; ++i) {
                restricted.hessian(i, i) = alpha[i];
                if (i + 1 < k) {
                    restricted.hessian(i + 1, i) = beta[i];
                    restricted.hessian(i, i + 1) = beta[i];
                }
            }
            prepare_model(restricted);
            eigen_trust_region_step(h, restricted_work, restricted, radius);
            const double residual = beta.back() * std::abs(h[k - 1]);
            if (!h.is_finite()) {
                return false;
            }
            if (exhausted || residual <= lanczos_tolerance * gradient_norm) {
                step = Q.cols(0, j) * h;
                return step.is_finite();
            }
        }
        if (exhausted || k == cap) {
            break;
        }
        Q.col(k) = w / beta.back();
    }
    return false;
}

double predicted_change(const QuadraticModel& model, const arma::vec& step,
                        StepWorkspace& work) {
    work.hessian_step = model.hessian * step;
    double change = 0.0;
    for (arma::uword i = 0; i < step.n_elem; ++i) {
        change += step[i] * (model.gradient[i] + work.hessian_step[i] / 2.0);
    }
    return change;
}
