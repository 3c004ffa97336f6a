// Fisher-MALA kernel: proposal, step-size adaptation and the square-root preconditioner update.
#ifndef PELMORA_SAMPLERS_FISHERMALA_H
#define PELMORA_SAMPLERS_FISHERMALA_H

#include <RcppArmadillo.h>

// Scratch vectors of one chain, sized once so that an iteration allocates nothing.
// The proposal leaves R^T g and R R^T g of the current state here; the ratio routines
// add the same two vectors for the proposal, and the preconditioner update reads all
// four instead of multiplying by R again. A rank-one update moves R^T g of both gradients
// along in O(d), so the next proposal needs no product with R^T either. Each stage clears
// what a change of R voids.
struct FisherMalaWorkspace {
    arma::mat normals_and_pull;   // d x 2: [epsilon, R^T g_x] on input to one product with R
    arma::mat noise_and_drift;    // d x 2: [R epsilon, R R^T g_x]
    arma::vec current_pull;       // R^T g_x
    arma::vec proposal_pull;      // R^T g_y
    arma::vec proposal_drift;     // R R^T g_y
    arma::vec phi;                // R^T s of the rank-one update
    arma::vec r_phi;              // R phi
    arma::vec prior_x[2];         // log prior densities of both blocks at x and at y, kept
    arma::vec prior_y[2];         // so that the ratio's prior term allocates nothing
    arma::vec next_pull[2];       // R^T g for the updated R, g the current and the proposal
    arma::vec next_pull_gradient[2];  // gradient; the next proposal takes whichever matches
    double trace = 0.0;           // squared Frobenius norm of R, once known
    bool current_ready = false;   // current_pull and the drift column match R and g_x
    bool proposal_ready = false;  // proposal_pull and proposal_drift match R and g_y
    bool trace_ready = false;     // trace matches R
    bool next_pull_ready = false;   // next_pull matches R and next_pull_gradient

    explicit FisherMalaWorkspace(arma::uword d = 0);
};

// y ~ N(x + (s / 2) R R^T g, s R R^T); draws d standard normals, element 0 first.
arma::vec fishermala_propose(const arma::vec& x, const arma::vec& g, const arma::mat& R,
                             double s);

// The same draw written into `y`, using and filling the workspace.
void fishermala_propose(arma::vec& y, const arma::vec& x, const arma::vec& g,
                        const arma::mat& R, double s, FisherMalaWorkspace& workspace);

// sigma2 <- sigma2 ((exp(lr) - target) rate + 1); step_size <- sigma2 / (trace(R R^T) / d).
void fishermala_update_step_size(double& sigma2, double& step_size, const arma::mat& R,
                                 unsigned int d, double lr, double target, double rate,
                                 FisherMalaWorkspace* workspace = nullptr);

// At iter == init_iter: R R^T = (lambda I + g g^T)^-1 from the proposal gradient; after it:
// a rank-one step adding s s^T, s = sqrt(exp(lr)) (g_proposal - g_current), to (R R^T)^-1.
// Skipped whole when g_proposal is not finite.
void fishermala_update_preconditioner(arma::mat& R, double lr, const arma::vec& g_current,
                                      const arma::vec& g_proposal, const arma::mat& I,
                                      double lambda, unsigned int iter, unsigned int init_iter,
                                      FisherMalaWorkspace* workspace = nullptr);

#endif
