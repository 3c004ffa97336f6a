// The quadratic model of one trust-region iteration and the step it proposes.
#include "optimize/trust_step.h"

#include <cmath>

#include "optimize/root.h"

namespace {

// Shifted eigenvalues at or below this are treated as zero in the step off the smallest one.
const double reciprocal_guard = 1e-8;
const double root_tolerance = 1e-8;
const int root_max_iterations = 200;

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

}  // namespace

void prepare_model(QuadraticModel& model) {
    model.decomposed = false;
    model.has_newton_step = false;
    arma::mat factor;
    // An empty Hessian (nothing free) takes the decomposition's path and its error.
    if (model.hessian.n_elem == 0 || !arma::chol(factor, model.hessian)) {
        return;
    }
    // An ill-conditioned factor also leaves the step to the decomposition, without warnings.
    arma::vec half;
    model.has_newton_step =
        arma::solve(half, arma::trimatl(factor.t()), model.gradient,
                    arma::solve_opts::no_approx) &&
        arma::solve(model.newton_step, arma::trimatu(factor), half,
                    arma::solve_opts::no_approx) &&
        model.newton_step.is_finite();
    if (model.has_newton_step) {
        model.newton_step = -model.newton_step;
    }
}

void decompose_model(QuadraticModel& model) {
    model.decomposed = true;
    if (!arma::eig_sym(model.eigenvalues, model.eigenvectors, model.hessian, "dc")) {
        arma::eig_sym(model.eigenvalues, model.eigenvectors, model.hessian, "std");
    }
    model.rotated_gradient = model.eigenvectors.t() * model.gradient;
}

bool trust_region_step(arma::vec& step, StepWorkspace& work, QuadraticModel& model,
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

double predicted_change(const QuadraticModel& model, const arma::vec& step,
                        StepWorkspace& work) {
    work.hessian_step = model.hessian * step;
    double change = 0.0;
    for (arma::uword i = 0; i < step.n_elem; ++i) {
        change += step[i] * (model.gradient[i] + work.hessian_step[i] / 2.0);
    }
    return change;
}
