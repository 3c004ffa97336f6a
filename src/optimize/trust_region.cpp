// Penalised pseudo-likelihood estimates by trust-region Newton: free, pinned-zero or held.
#include "optimize/trust_region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/model.h"
#include "optimize/restriction.h"
#include "optimize/trust_step.h"

namespace {

const double accept_ratio = 0.25;
const double grow_ratio = 0.75;
const double grow_factor = 2.0;
const double shrink_factor = 0.25;

// Everything the pseudo-likelihood evaluations need besides the parameter vector.
struct DerivativeCall {
    const arma::mat& X;
    const unsigned int& num_variables;
    const arma::Col<unsigned int>& num_categories;
    const bool& use_prior;
    const int& num_threads;
    const double& threshold_alpha;
    const double& threshold_beta;
    const double& interaction_location;
    const double& interaction_scale;

    // What the iteration reads: value, gradient and Hessian.
    PseudoLikelihoodDerivatives model_at(const arma::vec& theta) const {
        return pseudolikelihood_value_gradient_hessian(
            theta, X, num_variables, num_categories, use_prior, num_threads, threshold_alpha,
            threshold_beta, interaction_location, interaction_scale);
    }

    // The objective alone, for a trial point: its derivatives are needed only once the
    // trial is accepted.
    double value_at(const arma::vec& theta) const {
        return pseudolikelihood_value(theta, X, num_variables, num_categories, use_prior,
                                      num_threads, threshold_alpha, threshold_beta,
                                      interaction_location, interaction_scale);
    }

    // The list returned with the point: the whole one, or value, gradient and Hessian.
    Rcpp::List list_at(const arma::vec& theta, FinalEvaluation what) const {
        if (what == FinalEvaluation::AllDerivatives) {
            return zunq_deriv(theta, X, num_variables, num_categories, use_prior, num_threads,
                              threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale);
        }
        const PseudoLikelihoodDerivatives derivatives = model_at(theta);
        return Rcpp::List::create(Rcpp::Named("value") = derivatives.value,
                                  Rcpp::Named("gradient") = derivatives.gradient,
                                  Rcpp::Named("hessian") = derivatives.hessian);
    }
};

struct TrustRegionControl {
    double value_tolerance;
    double predicted_tolerance;
    unsigned int max_iterations;
    double initial_radius;
    double max_radius;
};

// A zero or non-finite radius would return the start (or loop on rejected steps) as if
// it were an estimate.
void check_radii(const TrustRegionControl& control) {
    if (!(control.initial_radius > 0.0) || !std::isfinite(control.initial_radius)) {
        Rcpp::stop("'initial_radius' is %s; it must be a positive finite number.",
                   r_number(control.initial_radius));
    }
    if (!(control.max_radius > 0.0)) {
        Rcpp::stop("'max_radius' is %s; it must be a positive number.",
                   r_number(control.max_radius));
    }
}

// Model at theta, in the restriction's coordinates. The derivatives are released before
// the model is prepared, so that no more than one full Hessian is held beside the model's.
template <class Restriction>
void refresh_model(QuadraticModel& model, const arma::vec& theta,
                   const DerivativeCall& derivatives_at, const Restriction& restriction) {
    model.hessian.reset();   // the previous point's, no longer needed
    model.eigenvectors.reset();
    {
        PseudoLikelihoodDerivatives derivatives = derivatives_at.model_at(theta);
        model.value = derivatives.value;
        restriction.restrict(model, derivatives.gradient, derivatives.hessian);
    }
    prepare_model(model);
}

// The trust-region iteration shared by the three optimisers. A trial point needs only the
// objective to be accepted or rejected, and its value is computed alone (bit for bit the
// value of the full evaluation); value, gradient and Hessian are evaluated at the start
// and at each accepted point the iteration goes on from. The score information and the
// sandwich cost a product of the size of the data and are never read by the iteration
// (and the sandwich may not exist far from the optimum): the whole list is evaluated once,
// at the point returned, from the same code, so its value, gradient and Hessian are those
// the iteration would see there. `what` chooses that list; it never changes the iterates.
template <class Restriction>
Rcpp::List trust_region_iteration(const Restriction& restriction, const arma::vec& pars,
                                  const DerivativeCall& derivatives_at,
                                  const TrustRegionControl& control, FinalEvaluation what) {
    check_radii(control);
    arma::vec theta;
    restriction.start(theta, pars);
    if (control.max_iterations > 0) {
        QuadraticModel model;
        model.threads = team_size(derivatives_at.num_threads, theta.n_elem);
        StepWorkspace work;
        arma::vec step;
        arma::vec theta_try;
        double radius = control.initial_radius;
        bool refresh = true;
        for (unsigned int k = 0;;) {
            if (refresh) {
                refresh_model(model, theta, derivatives_at, restriction);
            }
            const bool newton = trust_region_step(step, work, model, radius);
            const double predicted = predicted_change(model, step, work);
            restriction.place_step(theta_try, theta, step);
            const double value_try = derivatives_at.value_at(theta_try);

            bool accepted = false;
            if (value_try <= DBL_MAX) {  // NaN and +Inf are rejected
                const double change = value_try - model.value;
                if (std::abs(change) < control.value_tolerance ||
                    std::abs(predicted) < control.predicted_tolerance) {
                    if (value_try < model.value) {
                        theta.swap(theta_try);
                    }
                    break;
                }
                const double ratio = change / predicted;
                accepted = !(ratio < accept_ratio);  // a NaN ratio is accepted
                if (accepted) {
                    theta.swap(theta_try);
                    if (ratio > grow_ratio && !newton) {
                        radius = std::min(grow_factor * radius, control.max_radius);
                    }
                }
            }
            if (!accepted) {
                radius *= shrink_factor;  // the next step reuses the decomposition
            }
            if (++k >= control.max_iterations) {
                break;
            }
            refresh = accepted;
        }
    }

    return Rcpp::List::create(Rcpp::Named("argument") = theta,
                              Rcpp::Named("utils") = derivatives_at.list_at(theta, what));
}

}  // namespace

Rcpp::List cpp_optimize(const arma::mat& X, const arma::vec& pars,
                        const arma::Col<unsigned int>& num_categories,
                        const unsigned int& num_variables, const double& value_tolerance,
                        const double& predicted_tolerance, const unsigned int& max_iterations,
                        const double& initial_radius, const double& max_radius,
                        const bool& use_prior, const double& /* reserved */,
                        const int& num_threads, const double& threshold_alpha,
                        const double& threshold_beta, const double& interaction_location,
                        const double& interaction_scale, FinalEvaluation what) {
    const DerivativeCall call{X, num_variables, num_categories, use_prior, num_threads,
                              threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    const TrustRegionControl control{value_tolerance, predicted_tolerance, max_iterations,
                                     initial_radius, max_radius};
    return trust_region_iteration(WholeVector(), pars, call, control, what);
}

Rcpp::List cpp_optimize_with_structure(
    const arma::mat& X, const arma::vec& pars, const arma::vec& structure,
    const arma::Col<unsigned int>& num_categories, const unsigned int& num_variables,
    const double& value_tolerance, const double& predicted_tolerance,
    const unsigned int& max_iterations, const double& initial_radius, const double& max_radius,
    const bool& use_prior, const double& /* reserved */, const int& num_threads,
    const double& threshold_alpha, const double& threshold_beta,
    const double& interaction_location, const double& interaction_scale,
    FinalEvaluation what) {
    const DerivativeCall call{X, num_variables, num_categories, use_prior, num_threads,
                              threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    const TrustRegionControl control{value_tolerance, predicted_tolerance, max_iterations,
                                     initial_radius, max_radius};
    return trust_region_iteration(FreeSubspace(structure), pars, call, control, what);
}

Rcpp::List cpp_optimize_profile(
    const arma::mat& X, const arma::vec& pars, const arma::Col<unsigned int>& fixed_indices,
    const arma::vec& fixed_values, const arma::Col<unsigned int>& num_categories,
    const unsigned int& num_variables, const double& value_tolerance,
    const double& predicted_tolerance, const unsigned int& max_iterations,
    const double& initial_radius, const double& max_radius, const bool& use_prior,
    const double& /* reserved */, const int& num_threads, const double& threshold_alpha,
    const double& threshold_beta, const double& interaction_location,
    const double& interaction_scale, FinalEvaluation what) {
    const DerivativeCall call{X, num_variables, num_categories, use_prior, num_threads,
                              threshold_alpha, threshold_beta, interaction_location,
                              interaction_scale};
    const TrustRegionControl control{value_tolerance, predicted_tolerance, max_iterations,
                                     initial_radius, max_radius};
    return trust_region_iteration(HeldParameters(fixed_indices, fixed_values, pars.n_elem),
                                  pars, call, control, what);
}

Rcpp::List cpp_trust_region_step(const arma::mat& hessian, const arma::vec& gradient,
                                 double radius, const std::string& solver) {
    if (hessian.n_rows != hessian.n_cols || hessian.n_rows != gradient.n_elem) {
        Rcpp::stop("'hessian' must be square with one row per entry of 'gradient'.");
    }
    if (!(radius > 0.0) || !std::isfinite(radius)) {
        Rcpp::stop("'radius' is %s; it must be a positive finite number.", r_number(radius));
    }
    if (solver != "auto" && solver != "eigen" && solver != "lanczos") {
        Rcpp::stop("'solver' must be \"auto\", \"eigen\" or \"lanczos\".");
    }
    QuadraticModel model;
    model.value = 0.0;
    model.gradient = gradient;
    model.hessian = hessian;
    prepare_model(model);
    StepWorkspace work;
    arma::vec step;
    StepMethod method = StepMethod::Eigen;
    bool newton;
    if (solver == "eigen") {
        newton = eigen_trust_region_step(step, work, model, radius);
    } else if (solver == "lanczos" && lanczos_boundary_step(step, work, model, radius)) {
        newton = false;
        method = StepMethod::Lanczos;
    } else {
        newton = trust_region_step(step, work, model, radius, &method);
    }
    const char* name = method == StepMethod::Newton            ? "newton"
                       : method == StepMethod::Lanczos         ? "lanczos"
                       : method == StepMethod::ShiftedCholesky ? "shifted_cholesky"
                                                               : "eigen";
    return Rcpp::List::create(Rcpp::Named("step") = step, Rcpp::Named("newton") = newton,
                              Rcpp::Named("method") = name);
}
