// Fisher-MALA kernel: proposal, step-size adaptation and the square-root preconditioner update.
#ifndef PELMORA_SAMPLERS_FISHERMALA_H
#define PELMORA_SAMPLERS_FISHERMALA_H

#include <RcppArmadillo.h>

// The products of one chain's kernel with its preconditioner R, kept between the stages of an
// iteration so that each is formed once: the proposal forms R^T g_x and R R^T g_x, the ratio
// adds R^T g_y and R R^T g_y, the preconditioner update reads all four, and after a rank-one
// update it carries R^T g of both gradients along in O(d), so the next proposal needs no
// product with R^T either. A product is valid only for the R and the gradient it was formed
// with; this object alone marks and voids them, so no caller can read one that a change of R
// has voided. Sized once, so that an iteration allocates nothing.
class FisherMalaWorkspace {
public:
    explicit FisherMalaWorkspace(arma::uword d = 0);

    // The proposal y ~ N(x + (s / 2) R R^T g, s R R^T); draws d standard normals first.
    void propose(arma::vec& y, const arma::vec& x, const arma::vec& g, const arma::mat& R,
                 double s);

    // R R^T g at the current state (kept from the proposal when formed for this gradient)
    // and at the proposal; valid until the next call on this object.
    const double* current_drift(const arma::mat& R, const arma::vec& g_x);
    const double* proposal_drift(const arma::mat& R, const arma::vec& g_y);

    // The preconditioner update of fishermala_update_preconditioner, on the kept products.
    void update_preconditioner(arma::mat& R, double lr, const arma::vec& g_current,
                               const arma::vec& g_proposal, const arma::mat& I, double lambda,
                               unsigned int iter, unsigned int init_iter);

    // ||R||_F^2, kept until R changes.
    double squared_norm(const arma::mat& R);

    // Log prior densities of both blocks at x and at y: scratch of the ratio, no invariant.
    arma::vec prior_x[2];
    arma::vec prior_y[2];

private:
    void fit(arma::uword d);
    void void_products();
    void keep_pulls(const arma::vec& g_current, const arma::vec& g_proposal);
    void carry_pulls(const arma::vec& g_current, const arma::vec& g_proposal, double scale);

    arma::mat normals_and_pull_;   // d x 2: [epsilon, R^T g_x] on input to one product with R
    arma::mat noise_and_drift_;    // d x 2: [R epsilon, R R^T g_x]
    arma::vec current_pull_;       // R^T g_x
    arma::vec proposal_pull_;      // R^T g_y
    arma::vec proposal_drift_;     // R R^T g_y
    arma::vec phi_;                // R^T s of the rank-one update
    arma::vec r_phi_;              // R phi
    arma::vec next_pull_[2];       // R^T g for the updated R, g the current and the proposal
    arma::vec next_pull_gradient_[2];  // that g; the next proposal takes whichever matches
    double trace_ = 0.0;           // ||R||_F^2
    bool current_ready_ = false;   // current_pull_ and the drift column match R and g_x
    bool proposal_ready_ = false;  // proposal_pull_ and proposal_drift_ match R and g_y
    bool trace_ready_ = false;     // trace_ matches R
    bool next_pull_ready_ = false; // next_pull_ matches R and next_pull_gradient_
};

// y ~ N(x + (s / 2) R R^T g, s R R^T) written into `y`, using and filling the workspace;
// draws d standard normals, element 0 first.
void fishermala_propose(arma::vec& y, const arma::vec& x, const arma::vec& g,
                        const arma::mat& R, double s, FisherMalaWorkspace& workspace);

// sigma2 <- sigma2 ((exp(lr) - target) rate + 1); step_size <- sigma2 / (trace(R R^T) / d).
void fishermala_update_step_size(double& sigma2, double& step_size, const arma::mat& R,
                                 unsigned int d, double lr, double target, double rate,
                                 FisherMalaWorkspace& workspace);

// At iter == init_iter: R R^T = (lambda I + g g^T)^-1 from the proposal gradient; after it:
// a rank-one step adding s s^T, s = sqrt(exp(lr)) (g_proposal - g_current), to (R R^T)^-1.
// Skipped whole when g_proposal is not finite.
void fishermala_update_preconditioner(arma::mat& R, double lr, const arma::vec& g_current,
                                      const arma::vec& g_proposal, const arma::mat& I,
                                      double lambda, unsigned int iter, unsigned int init_iter,
                                      FisherMalaWorkspace& workspace);

#endif
