// Fisher-MALA kernel: proposal, step-size adaptation and the square-root preconditioner update.
#include "samplers/fishermala.h"

#include <Rmath.h>
#include <cmath>
#include <stdexcept>
#include <string>

FisherMalaWorkspace::FisherMalaWorkspace(arma::uword d)
    : normals_and_pull(d, 2, arma::fill::zeros),
      noise_and_drift(d, 2, arma::fill::zeros),
      current_pull(d, arma::fill::zeros),
      proposal_pull(d, arma::fill::zeros),
      proposal_drift(d, arma::fill::zeros),
      phi(d, arma::fill::zeros),
      r_phi(d, arma::fill::zeros) {}

namespace {

std::string size_message(const arma::mat& R, arma::uword d, arma::uword g_length) {
    return "matrix multiplication: incompatible matrix dimensions: " + std::to_string(R.n_rows) +
           "x" + std::to_string(R.n_cols) + " preconditioner, state of length " +
           std::to_string(d) + ", gradient of length " + std::to_string(g_length);
}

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

double squared_frobenius(const arma::mat& R) {
    return arma::dot(R, R);
}

// Sizes the scratch vectors for d parameters; a no-op once they fit.
void fit_workspace(FisherMalaWorkspace& ws, arma::uword d) {
    ws.normals_and_pull.set_size(d, 2);
    ws.noise_and_drift.set_size(d, 2);
    ws.current_pull.set_size(d);
    ws.proposal_pull.set_size(d);
    ws.proposal_drift.set_size(d);
    ws.phi.set_size(d);
    ws.r_phi.set_size(d);
}

}  // namespace

arma::vec fishermala_propose(const arma::vec& x, const arma::vec& g, const arma::mat& R,
                             double s) {
    FisherMalaWorkspace workspace(x.n_elem);
    arma::vec y(x.n_elem);
    fishermala_propose(y, x, g, R, s, workspace);
    return y;
}

void fishermala_propose(arma::vec& y, const arma::vec& x, const arma::vec& g,
                        const arma::mat& R, double s, FisherMalaWorkspace& ws) {
    const arma::uword d = x.n_elem;
    fit_workspace(ws, d);
    double* eps = ws.normals_and_pull.colptr(0);
    for (arma::uword i = 0; i < d; ++i) {
        eps[i] = norm_rand();
    }
    if (R.n_rows != d || R.n_cols != d || g.n_elem != d) {
        // Checked here because the loop below reads d entries of every product.
        throw std::logic_error(size_message(R, d, g.n_elem));
    }
    bool reused = false;
    if (ws.next_pull_ready) {
        for (int k = 0; k < 2 && !reused; ++k) {
            if (same_values(g, ws.next_pull_gradient[k])) {
                ws.current_pull = ws.next_pull[k];
                reused = true;
            }
        }
        ws.next_pull_ready = false;
    }
    if (!reused) {
        ws.current_pull = R.t() * g;
    }
    arma::arrayops::copy(ws.normals_and_pull.colptr(1), ws.current_pull.memptr(), d);
    // One product with R gives both the noise R eps and the drift R R^T g.
    ws.noise_and_drift = R * ws.normals_and_pull;
    ws.current_ready = true;

    y.set_size(d);
    const double half_step = 0.5 * s;
    const double root_step = std::sqrt(s);
    const double* noise = ws.noise_and_drift.colptr(0);
    const double* drift = ws.noise_and_drift.colptr(1);
    const double* xp = x.memptr();
    double* yp = y.memptr();
    for (arma::uword i = 0; i < d; ++i) {
        yp[i] = drift[i] * half_step + xp[i] + noise[i] * root_step;
    }
}

void fishermala_update_step_size(double& sigma2, double& step_size, const arma::mat& R,
                                 unsigned int d, double lr, double target, double rate,
                                 FisherMalaWorkspace* ws) {
    const double acceptance = std::exp(lr);
    sigma2 = sigma2 * ((acceptance - target) * rate + 1.0);
    double f;
    if (ws != nullptr && ws->trace_ready) {
        f = ws->trace;
    } else {
        f = squared_frobenius(R);
        if (ws != nullptr) {
            ws->trace = f;
            ws->trace_ready = true;
        }
    }
    step_size = sigma2 / ((1.0 / static_cast<double>(d)) * f);
}

namespace {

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
                                      FisherMalaWorkspace* ws) {
    bool cached = false;
    if (ws != nullptr) {
        // Whatever happens below, the cached products belong to this iteration only.
        cached = ws->current_ready && ws->proposal_ready;
        ws->current_ready = false;
        ws->proposal_ready = false;
        ws->next_pull_ready = false;
    }
    if (!g_proposal.is_finite() || iter < init_iter) {
        if (cached) {
            // R stays as it is, and so do R^T g of both gradients.
            ws->next_pull[0] = ws->current_pull;
            ws->next_pull[1] = ws->proposal_pull;
            ws->next_pull_gradient[0] = g_current;
            ws->next_pull_gradient[1] = g_proposal;
            ws->next_pull_ready = true;
        }
        return;
    }
    if (iter == init_iter) {
        initialise_preconditioner(R, g_proposal, I, lambda);
        if (ws != nullptr) {
            ws->trace_ready = false;
        }
        return;
    }

    FisherMalaWorkspace local;
    FisherMalaWorkspace& w = ws != nullptr ? *ws : local;
    const double weight = std::sqrt(std::exp(lr));
    if (cached) {
        // R^T s and R R^T s from the products the proposal and the ratio already made.
        w.phi = weight * (w.proposal_pull - w.current_pull);
        w.r_phi = weight * (w.proposal_drift - w.noise_and_drift.col(1));
    } else {
        w.r_phi = weight * (g_proposal - g_current);  // s, held until phi is formed
        w.phi = R.t() * w.r_phi;
        w.r_phi = R * w.phi;
    }
    if (w.r_phi.n_elem != R.n_rows || w.phi.n_elem != R.n_cols) {
        throw std::logic_error(size_message(R, g_current.n_elem, g_proposal.n_elem));
    }
    double scale = 0.0;
    const double trace = rank_one_downdate(R, w.phi, w.r_phi, scale);
    if (ws != nullptr) {
        ws->trace = trace;
        ws->trace_ready = true;
    }
    if (cached) {
        // (R - scale R phi phi^T)^T g = R^T g - scale phi (R phi . g).
        w.next_pull[0] = w.current_pull - (scale * arma::dot(w.r_phi, g_current)) * w.phi;
        w.next_pull[1] = w.proposal_pull - (scale * arma::dot(w.r_phi, g_proposal)) * w.phi;
        w.next_pull_gradient[0] = g_current;
        w.next_pull_gradient[1] = g_proposal;
        w.next_pull_ready = true;
    }
}
