// Fisher-MALA kernel: proposal, step-size adaptation and the square-root preconditioner update.
#include "samplers/fishermala.h"

#include <Rmath.h>
#include <cmath>
#include <stdexcept>
#include <string>

// The ready flags start false, so whatever the size, the zeros set here are never taken for
// products; propose() resizes the buffers when d differs.
FisherMalaWorkspace::FisherMalaWorkspace(arma::uword d)
    : normals_and_pull_(d, 2, arma::fill::zeros),
      noise_and_drift_(d, 2, arma::fill::zeros),
      current_pull_(d, arma::fill::zeros),
      proposal_pull_(d, arma::fill::zeros),
      proposal_drift_(d, arma::fill::zeros),
      phi_(d, arma::fill::zeros),
      r_phi_(d, arma::fill::zeros) {}

namespace {

std::string size_message(const arma::mat& R, arma::uword d, arma::uword g_length) {
    return "matrix multiplication: incompatible matrix dimensions: " + std::to_string(R.n_rows) +
           "x" + std::to_string(R.n_cols) + " preconditioner, state of length " +
           std::to_string(d) + ", gradient of length " + std::to_string(g_length);
}

// Exact comparison, so a stored product is reused only for the very same gradient. Writing the
// test as !(a == b) makes NaN count as different, which forces a fresh product.
bool same_values(const arma::vec& a, const arma::vec& b) {
    if (a.n_elem != b.n_elem) {
        return false;
    }
    const double* ap = a.memptr();
    const double* bp = b.memptr();
    for (arma::uword i = 0; i < a.n_elem; ++i) {
        if (!(ap[i] == bp[i])) {
            return false;
        }
    }
    return true;
}

// The sum of squared entries equals trace(R R^T), found without forming that product.
double squared_frobenius(const arma::mat& R) {
    return arma::dot(R, R);
}

}  // namespace

void fishermala_propose(arma::vec& y, const arma::vec& x, const arma::vec& g,
                        const arma::mat& R, double s, FisherMalaWorkspace& workspace) {
    workspace.propose(y, x, g, R, s);
}

// Sizes the scratch vectors for d parameters; a no-op once they fit.
void FisherMalaWorkspace::fit(arma::uword d) {
    normals_and_pull_.set_size(d, 2);
    noise_and_drift_.set_size(d, 2);
    current_pull_.set_size(d);
    proposal_pull_.set_size(d);
    proposal_drift_.set_size(d);
    phi_.set_size(d);
    r_phi_.set_size(d);
}

void FisherMalaWorkspace::propose(arma::vec& y, const arma::vec& x, const arma::vec& g,
                                  const arma::mat& R, double s) {
    const arma::uword d = x.n_elem;
    fit(d);
    double* eps = normals_and_pull_.colptr(0);
    for (arma::uword i = 0; i < d; ++i) {
        eps[i] = norm_rand();
    }
    if (R.n_rows != d || R.n_cols != d || g.n_elem != d) {
        // Checked here because the loop below reads d entries of every product.
        throw std::logic_error(size_message(R, d, g.n_elem));
    }
    // After a rejection the chain's gradient is the old current one (slot 0), after an acceptance
    // the old proposal's (slot 1); comparing values finds the right slot without being told the
    // outcome. The slots serve one proposal and are then voided.
    bool reused = false;
    if (next_pull_ready_) {
        for (int k = 0; k < 2 && !reused; ++k) {
            if (same_values(g, next_pull_gradient_[k])) {
                current_pull_ = next_pull_[k];
                reused = true;
            }
        }
        next_pull_ready_ = false;
    }
    if (!reused) {
        current_pull_ = R.t() * g;
    }
    arma::arrayops::copy(normals_and_pull_.colptr(1), current_pull_.memptr(), d);
    // One product with R gives both the noise R eps and the drift R R^T g.
    noise_and_drift_ = R * normals_and_pull_;
    current_ready_ = true;

    y.set_size(d);
    const double half_step = 0.5 * s;
    const double root_step = std::sqrt(s);
    const double* noise = noise_and_drift_.colptr(0);
    const double* drift = noise_and_drift_.colptr(1);
    const double* xp = x.memptr();
    double* yp = y.memptr();
    for (arma::uword i = 0; i < d; ++i) {
        yp[i] = drift[i] * half_step + xp[i] + noise[i] * root_step;
    }
}

// Multiplying from the right takes two matrix-vector products and never forms R R^T. The
// intermediate R^T g_y is kept too, as update_preconditioner needs both.
const double* FisherMalaWorkspace::proposal_drift(const arma::mat& R, const arma::vec& g_y) {
    proposal_pull_ = R.t() * g_y;
    proposal_drift_ = R * proposal_pull_;
    proposal_ready_ = true;
    return proposal_drift_.memptr();
}

const double* FisherMalaWorkspace::current_drift(const arma::mat& R, const arma::vec& g_x) {
    // The reuse test looks at the flag and the length, not at the values, so g_x must be the
    // gradient given to the latest propose(). Otherwise the drift is formed afresh in column 1,
    // leaving the noise column without meaning.
    if (!(current_ready_ && noise_and_drift_.n_rows == g_x.n_elem)) {
        current_pull_ = R.t() * g_x;
        noise_and_drift_.set_size(g_x.n_elem, 2);
        noise_and_drift_.col(1) = R * current_pull_;
        current_ready_ = true;
    }
    return noise_and_drift_.colptr(1);
}

double FisherMalaWorkspace::squared_norm(const arma::mat& R) {
    if (!trace_ready_) {
        trace_ = squared_frobenius(R);
        trace_ready_ = true;
    }
    return trace_;
}

// Dividing by trace(R R^T) / d makes sigma2 the average diagonal of step_size * R R^T, whatever
// the scale of R. For R = 2I and d = 3, f = 12 and step_size = sigma2 / 4. An acceptance above
// `target` raises sigma2, one below lowers it.
void fishermala_update_step_size(double& sigma2, double& step_size, const arma::mat& R,
                                 unsigned int d, double lr, double target, double rate,
                                 FisherMalaWorkspace& ws) {
    const double acceptance = std::exp(lr);
    sigma2 = sigma2 * ((acceptance - target) * rate + 1.0);
    const double f = ws.squared_norm(R);
    step_size = sigma2 / ((1.0 / static_cast<double>(d)) * f);
}

namespace {

// Closed-form square root of (lambda I + g g^T)^-1, with no factorisation; lambda must be
// positive. In one dimension with lambda = 1 and g^2 = 3: r = 2/3, R = 1 - 3 * (2/3) / 4 = 0.5,
// and R^2 = 1/4 = 1 / (1 + 3).
void initialise_preconditioner(arma::mat& R, const arma::vec& g, const arma::mat& I,
                               double lambda) {
    const double kappa = arma::dot(g, g);
    const double r = 1.0 / (1.0 + std::sqrt(lambda / (kappa + lambda)));
    R = (I - (g * g.t()) * r / (kappa + lambda)) * (1.0 / std::sqrt(lambda));
}

// R <- R - scale (R phi) phi^T with scale = r / (kappa + 1), one column at a time, returning
// ||R||_F^2 after it.
double rank_one_downdate(arma::mat& R, const arma::vec& phi, const arma::vec& r_phi,
                         double& scale) {
    // Example in one dimension: R = 1 and s^2 = 3 give kappa = 3, r = 2/3, scale = 1/6 and R = 1 -
    // 3/6 = 0.5, so R^-2 grows from 1 to 1 + 3 = 4. `r_phi` must hold the product with the old R,
    // because the loop overwrites R in place.
    const double kappa = arma::dot(phi, phi);
    const double r = 1.0 / (std::sqrt(1.0 / (kappa + 1.0)) + 1.0);
    scale = r / (kappa + 1.0);
    const arma::uword n = R.n_rows;
    const double* rp = r_phi.memptr();
    double trace = 0.0;
    for (arma::uword b = 0; b < R.n_cols; ++b) {
        const double f = phi[b] * scale;
        double* col = R.colptr(b);
        for (arma::uword a = 0; a < n; ++a) {
            col[a] -= rp[a] * f;
            trace += col[a] * col[a];
        }
    }
    return trace;
}

}  // namespace

void fishermala_update_preconditioner(arma::mat& R, double lr, const arma::vec& g_current,
                                      const arma::vec& g_proposal, const arma::mat& I,
                                      double lambda, unsigned int iter, unsigned int init_iter,
                                      FisherMalaWorkspace& ws) {
    ws.update_preconditioner(R, lr, g_current, g_proposal, I, lambda, iter, init_iter);
}

// trace_ready_ is left alone: the norm depends on R only, not on the gradients, so it survives an
// iteration that leaves R unchanged.
void FisherMalaWorkspace::void_products() {
    current_ready_ = false;
    proposal_ready_ = false;
    next_pull_ready_ = false;
}

// R^T g of both gradients stay valid for an R that did not change.
void FisherMalaWorkspace::keep_pulls(const arma::vec& g_current, const arma::vec& g_proposal) {
    next_pull_[0] = current_pull_;
    next_pull_[1] = proposal_pull_;
    next_pull_gradient_[0] = g_current;
    next_pull_gradient_[1] = g_proposal;
    next_pull_ready_ = true;
}

// R^T g of both gradients after the rank-one step:
// (R - scale R phi phi^T)^T g = R^T g - scale phi (R phi . g).
void FisherMalaWorkspace::carry_pulls(const arma::vec& g_current, const arma::vec& g_proposal,
                                      double scale) {
    next_pull_[0] = current_pull_ - (scale * arma::dot(r_phi_, g_current)) * phi_;
    next_pull_[1] = proposal_pull_ - (scale * arma::dot(r_phi_, g_proposal)) * phi_;
    next_pull_gradient_[0] = g_current;
    next_pull_gradient_[1] = g_proposal;
    next_pull_ready_ = true;
}

void FisherMalaWorkspace::update_preconditioner(arma::mat& R, double lr,
                                                const arma::vec& g_current,
                                                const arma::vec& g_proposal,
                                                const arma::mat& I, double lambda,
                                                unsigned int iter, unsigned int init_iter) {
    // Whatever happens below, the kept products belong to this iteration only.
    const bool cached = current_ready_ && proposal_ready_;
    // Done before any return, so that the next iteration cannot pick up drifts of this one's
    // gradients; `cached` is read first because this clears the flags.
    void_products();
    if (!g_proposal.is_finite() || iter < init_iter) {
        if (cached) {
            keep_pulls(g_current, g_proposal);  // R stays as it is
        }
        return;
    }
    if (iter == init_iter) {
        initialise_preconditioner(R, g_proposal, I, lambda);
        // R was replaced outright, so the stored norm is stale. No R^T g is carried over either,
        // and the next proposal forms its own.
        trace_ready_ = false;
        return;
    }

    // The square root makes s s^T carry weight exp(lr): an acceptance of 0.25 gives weight 0.5.
    // With lr = -infinity the weight is 0, phi is zero and R stays unchanged.
    const double weight = std::sqrt(std::exp(lr));
    if (cached) {
        // R^T s and R R^T s from the products the proposal and the ratio already made.
        phi_ = weight * (proposal_pull_ - current_pull_);
        r_phi_ = weight * (proposal_drift_ - noise_and_drift_.col(1));
    } else {
        r_phi_ = weight * (g_proposal - g_current);  // s, held until phi is formed
        phi_ = R.t() * r_phi_;
        r_phi_ = R * phi_;
    }
    // The downdate walks raw pointers by the dimensions of R, so a mismatch must be caught before
    // R is touched.
    if (r_phi_.n_elem != R.n_rows || phi_.n_elem != R.n_cols) {
        throw std::logic_error(size_message(R, g_current.n_elem, g_proposal.n_elem));
    }
    double scale = 0.0;
    // The norm comes out of the same pass that rewrites R, so the next step-size update need not
    // read the matrix again.
    trace_ = rank_one_downdate(R, phi_, r_phi_, scale);
    trace_ready_ = true;
    // Without cached products the pull vectors do not belong to these gradients, so there is
    // nothing valid to carry.
    if (cached) {
        carry_pulls(g_current, g_proposal, scale);
    }
}
