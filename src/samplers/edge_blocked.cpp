// Gibbs sampler over blocks of correlated edges: a block's indicators and interactions drawn jointly.
//
// Given the other interactions, a block B's interactions are N(m_B, V) with V = (Q_BB)^-1 and
// m_B = theta_B - V r_B (r = Q (theta - mu)). Its graph with absent members S weighs
// prior x N(0_S; m_S, V_SS) / prod_S slab(0); given theta_S = 0 the present members P are
// N(m_P - V_PS V_SS^-1 m_S, (Q_PP)^-1). The factors of V_SS and Q_PP are computed once per
// block and graph.
#include "samplers/edge_blocked.h"

#include "dense/dense.h"
#include "model/model.h"
#include "samplers/edge_augmented.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using arma::uword;

// Half of log(2 pi), the constant each absent member adds to the log normal density at zero in
// make_block().
const double half_log_two_pi = 0.91893853320467274;

// One block's members and, per graph of the block (bit j of the graph's number: member j
// present), the absent and present members' positions and the factors its visit uses.
struct EdgeBlock {
    // Edge numbers, ascending as the constructor of BlockUpdate collects them. The positions in
    // `absent` and `present` index this vector, not the edges, so they go through `members` before
    // they reach anything of length E.
    std::vector<uword> members;
    arma::mat inverse;  // V
    std::vector<arma::uvec> absent;
    std::vector<arma::uvec> present;
    std::vector<arma::mat> whiten;  // L^-1, V_SS = L L'
    std::vector<arma::mat> shift;   // V_PS V_SS^-1
    std::vector<arma::mat> spread;  // R^-1, Q_PP = R'R
    arma::vec log_scale;            // -|S| log(2 pi) / 2 - log det L
};

// Does not return, so the callers need no failure path after it: past the call the factorization,
// or the finite weight, is there.
void ill_conditioned() {
    throw std::runtime_error(
        "The precision of the interactions is too ill-conditioned for the edge sampler's "
        "updates.");
}

// Prepares what visit_block() needs for all 2^b graphs. It depends only on the precision, not on
// the chain's state, so it is built once in the constructor. The cost and storage double with each
// member, which is why max_edge_block bounds b.
EdgeBlock make_block(const arma::mat& precision, const std::vector<uword>& members) {
    EdgeBlock block;
    block.members = members;
    const uword b = members.size();
    const arma::uvec index = arma::conv_to<arma::uvec>::from(members);
    const arma::mat within = precision.submat(index, index);
    if (!arma::inv_sympd(block.inverse, within)) ill_conditioned();
    const uword num_graphs = uword(1) << b;
    block.log_scale.zeros(num_graphs);
    // With b = 2, graph 0 has both members absent, graph 1 (binary 01) has member 0 present, graph
    // 2 (binary 10) member 1, and graph 3 both. The vectors below are filled in this order, so a
    // graph's number is also its index in them.
    for (uword graph = 0; graph < num_graphs; ++graph) {
        std::vector<uword> absent;
        std::vector<uword> present;
        for (uword j = 0; j < b; ++j) ((graph >> j) & 1u ? present : absent).push_back(j);
        const arma::uvec S = arma::conv_to<arma::uvec>::from(absent);
        const arma::uvec P = arma::conv_to<arma::uvec>::from(present);
        arma::mat whiten;
        // Sized before the tests on S and P, so a graph with no absent or no present member keeps
        // a matrix with zero columns or rows, which present_centre() never reads.
        arma::mat shift(P.n_elem, S.n_elem);
        arma::mat spread;
        // The graph with every member present has no zero to condition on: `whiten` stays empty
        // and log_scale stays 0, so its weight is its prior alone.
        if (S.n_elem > 0) {
            arma::mat lower;
            if (!arma::chol(lower, arma::mat(block.inverse.submat(S, S)), "lower")) {
                ill_conditioned();
            }
            // With L^-1 at hand, m_S' V_SS^-1 m_S is the squared length of L^-1 m_S, so a visit
            // needs a small triangular product and no solve.
            whiten = arma::inv(arma::trimatl(lower));
            // The part of log N(0; m_S, V_SS) that does not depend on m_S. For one absent member
            // with variance 4, L = 2 and this is -0.919 - 0.693 = -1.612.
            block.log_scale[graph] = -static_cast<double>(S.n_elem) * half_log_two_pi -
                                     arma::accu(arma::log(lower.diag()));
            if (P.n_elem > 0) {
                // L^-T L^-1 is V_SS^-1, so the factor just computed is used again in place of a
                // second inversion.
                shift = block.inverse.submat(P, S) * whiten.t() * whiten;
            }
        }
        if (P.n_elem > 0) {
            arma::mat upper;
            // Conditioning on theta_S = 0 leaves the plain submatrix Q_PP as the precision of the
            // present members, so this is cut from `within` and not from the inverse.
            if (!arma::chol(upper, arma::mat(within.submat(P, P)))) ill_conditioned();
            // For independent standard normals z, R^-1 z has covariance R^-1 R^-T = (Q_PP)^-1,
            // which is how visit_block() gets its joint draw.
            spread = arma::inv(arma::trimatu(upper));
        }
        block.absent.push_back(S);
        block.present.push_back(P);
        block.whiten.push_back(whiten);
        block.shift.push_back(shift);
        block.spread.push_back(spread);
    }
    return block;
}

// A visit draws a block's graph with its interactions integrated out given the others, then
// its present interactions; a held edge has its interaction drawn only.
class BlockUpdate : public JointEdgeUpdate {
public:
    // Keeps references to the precision, linear term, mean, settings and random source, which must
    // outlive the object. The block numbers must have passed check_blocks(), since they are used
    // as indices below without a test.
    BlockUpdate(const arma::mat& precision, const arma::vec& linear, const arma::vec& mean,
                const arma::Col<unsigned int>& block_of, double relaxation,
                const EdgeChainSettings& settings, EdgeRandom& random)
        : precision_(precision),
          linear_(linear),
          mean_(mean),
          settings_(settings),
          present_(arma::conv_to<arma::uvec>::from(settings.schedule.start)),
          num_present_(static_cast<unsigned int>(arma::accu(present_))),
          theta_sum_(linear.n_elem, arma::fill::zeros),
          theta_visits_(linear.n_elem, arma::fill::zeros),
          leader_(linear.n_elem, -1),
          relaxation_(relaxation),
          toggles_(0.0),
          random_(random) {
        const uword E = linear.n_elem;
        const unsigned int num_blocks = block_of.n_elem == 0 ? 0u : block_of.max();
        std::vector<std::vector<uword>> members(num_blocks);
        // Edges are added in increasing order, so the front of each list is the block's smallest
        // edge, the one whose turn triggers the visit.
        for (uword e = 0; e < E; ++e) members[block_of[e] - 1].push_back(e);
        for (std::vector<uword>& m : members) {
            // A number that no edge carries leaves an empty list. Skipping it keeps blocks_ dense,
            // so leader_ stores a position in blocks_ and not the caller's block number.
            if (m.empty()) continue;
            leader_[m.front()] = static_cast<int>(blocks_.size());
            blocks_.push_back(make_block(precision, m));
        }
        // The chain starts with the present interactions at their means.
        theta_ = mean % arma::conv_to<arma::vec>::from(present_);
        // Must follow theta_, since set_theta() only adds changes to the residual and relies on a
        // right starting value.
        compute_residual(precision_, linear_, theta_, residual_);
    }

    void begin_sweep(unsigned long sweep) override {
        // set_theta() updates the residual step by step, so rounding errors add up; computing it
        // anew at intervals bounds them. Sweep 0 is left out because the constructor has just
        // computed it.
        if (sweep > 0 && sweep % sweeps_per_residual == 0) {
            compute_residual(precision_, linear_, theta_, residual_);
        }
    }

    void visit(uword e, const EdgeVisitRecord& at) override {
        // Members other than the first are drawn on the first one's turn, so their own turns do
        // nothing. With edges 2 and 5 in a block, the turn of 2 draws both and the turn of 5
        // returns here.
        if (leader_[e] < 0) return;
        // A held edge is alone in its block and so always its leader, which means that the test
        // above does not drop it.
        if (settings_.schedule.period[e] == 0) {
            draw_held(e, at);
            return;
        }
        visit_block(blocks_[leader_[e]], at);
    }

    arma::vec absent_weight() const override {
        return rao_blackwell_absent_weight(precision_, linear_, theta_, theta_sum_,
                                           theta_visits_);
    }

    const arma::uvec& present() const override { return present_; }
    double toggles() const override { return toggles_; }

private:
    // Draws the interaction of a present held edge from its normal law given all others. Its
    // indicator never changes, and no inclusion probability is recorded for it here.
    void draw_held(uword e, const EdgeVisitRecord& at) {
        // An absent held edge has been at zero since the constructor and has nothing to draw.
        if (present_[e] == 0) return;
        const double q = precision_(e, e);
        const double variance = 1.0 / q;
        // Taking q (theta_e - mean_e) out of the residual leaves the sum over the other edges, so
        // the result does not depend on the edge's current value. With q = 4, mean 0, theta 1 and
        // residual 6, it is 0 - 0.25 (6 - 4) = -0.5.
        const double conditional_mean =
            mean_[e] - variance * (residual_[e] - q * (theta_[e] - mean_[e]));
        // The conditional mean is summed in place of the draw, which estimates the same average
        // with less noise.
        if (at.kept) {
            theta_sum_[e] += conditional_mean;
            theta_visits_[e] += 1.0;
        }
        set_theta(e, conditional_mean + std::sqrt(variance) * random_.normal());
    }

    // The way to change an interaction after construction: it keeps the residual equal to Q (theta
    // - mu), which the next visit relies on. A direct write to theta_ would leave the residual
    // stale.
    void set_theta(uword e, double value) {
        const double change = value - theta_[e];
        // An absent member that stays absent goes from 0 to 0, and this saves it the pass over all
        // E edges.
        if (change == 0.0) return;
        theta_[e] = value;
        const uword E = theta_.n_elem;
        // The precision is symmetric, so column e serves as row e, and a column is contiguous in
        // Armadillo's storage.
        const double* column = precision_.colptr(e);
        double* r = residual_.memptr();
        for (uword i = 0; i < E; ++i) r[i] += column[i] * change;
    }

    // m_P - V_PS V_SS^-1 m_S for graph g, into `centre` (by present member).
    void present_centre(const EdgeBlock& block, uword g, const double* m, double* centre) const {
        const uword num_absent = block.absent[g].n_elem;
        const uword num_present = block.present[g].n_elem;
        const uword* S = block.absent[g].memptr();
        const uword* P = block.present[g].memptr();
        const double* shift = block.shift[g].memptr();
        // The result is indexed by place among the present members: centre[i] belongs to position
        // P[i] of the block. When no member is absent, it is simply m[P[i]].
        for (uword i = 0; i < num_present; ++i) {
            double value = m[P[i]];
            for (uword j = 0; j < num_absent; ++j) value -= shift[i + j * num_present] * m[S[j]];
            centre[i] = value;
        }
    }

    // Weighs every graph of the block, records the marginals on kept sweeps, draws one graph and
    // then its interactions. All that depends on the residual is read into `m` before the first
    // set_theta(), so the updates at the end cannot disturb the weights or centres.
    void visit_block(const EdgeBlock& block, const EdgeVisitRecord& at) {
        const uword b = block.members.size();
        const uword* members = block.members.data();
        const uword num_graphs = uword(1) << b;
        const double* theta = theta_.memptr();
        const double* residual = residual_.memptr();
        const double* inverse = block.inverse.memptr();
        double m[max_edge_block];
        uword current = 0;
        unsigned int inside = 0;
        for (uword j = 0; j < b; ++j) {
            // Computes m_B = theta_B - V r_B. A change d in theta_B moves r_B by Q_BB d and V r_B
            // by d, so the block's own values cancel out. For one member with V = 0.25, theta = 1
            // and r = 2, m is 0.5.
            double value = theta[members[j]];
            for (uword k = 0; k < b; ++k) value -= inverse[j + k * b] * residual[members[k]];
            m[j] = value;
            // Builds the number of the block's present graph with the same bit order as
            // make_block(), so it can be compared with the drawn graph below.
            current |= uword(present_[members[j]]) << j;
            inside += present_[members[j]];
        }
        // The count of present edges outside the block, the same for every graph weighed here.
        const unsigned int others = num_present_ - inside;
        double log_prior[max_edge_block + 1];
        log_prior[0] = 0.0;
        for (uword j = 0; j < b; ++j) {
            // Holds the log prior of j + 1 present members relative to none, adding them one at a
            // time. The prior depends on the number present and not on which ones, so one entry
            // serves all graphs of a size. With a fixed probability of 0.2, log_prior[2] is 2 x
            // -1.386 = -2.773.
            log_prior[j + 1] = log_prior[j] + edge_prior_log_odds(settings_.prior, others + j);
        }
        double weight[uword(1) << max_edge_block];
        double largest = -arma::datum::inf;
        for (uword g = 0; g < num_graphs; ++g) {
            const uword num_absent = block.absent[g].n_elem;
            const uword* S = block.absent[g].memptr();
            const double* whiten = block.whiten[g].memptr();
            // b - num_absent is the number of present members, the index of the prior's entry.
            double value = log_prior[b - num_absent] + block.log_scale[g];
            for (uword i = 0; i < num_absent; ++i) {
                double z = 0.0;
                // `whiten` is lower triangular, so the entries past j = i are zero and are not
                // read.
                for (uword j = 0; j <= i; ++j) z += whiten[i + j * num_absent] * m[S[j]];
                // Each absent member gives half a squared whitened coordinate of the normal
                // density at zero, and the division by its slab density at zero becomes a
                // subtraction of logs.
                value -= 0.5 * z * z + settings_.log_slab_at_zero[members[S[i]]];
            }
            weight[g] = value;
            largest = std::max(largest, value);
        }
        // Reached with an infinite value when no graph has a weight above minus infinity or when
        // one overflows; neither can be normalized.
        if (!std::isfinite(largest)) ill_conditioned();
        double total = 0.0;
        for (uword g = 0; g < num_graphs; ++g) {
            // Subtracting the largest log weight makes the top graph weigh exactly 1, so the
            // exponentials cannot overflow or all vanish. Logs of -1000 and -1002 become 1 and
            // 0.135, with total 1.135 and probabilities 0.881 and 0.119.
            weight[g] = std::exp(weight[g] - largest);
            total += weight[g];
        }
        double centre[max_edge_block];
        // Warm-up visits skip the averages over all graphs; the draw below needs the weights only.
        if (at.kept) {
            double inclusion[max_edge_block] = {0.0};
            double theta_mean[max_edge_block] = {0.0};
            for (uword g = 0; g < num_graphs; ++g) {
                const double w = weight[g] / total;
                const uword num_present = block.present[g].n_elem;
                const uword* P = block.present[g].memptr();
                present_centre(block, g, m, centre);
                for (uword i = 0; i < num_present; ++i) {
                    // A member's inclusion probability is the summed weight of the graphs that
                    // contain it. Graphs without it add nothing to theta_mean either, as its
                    // interaction is zero there.
                    inclusion[P[i]] += w;
                    theta_mean[P[i]] += w * centre[i];
                }
            }
            for (uword j = 0; j < b; ++j) {
                // Rounding in the sum of the normalized weights can end slightly above 1.
                at.add(members[j], std::min(inclusion[j], 1.0));
                theta_sum_[members[j]] += theta_mean[j];
                theta_visits_[members[j]] += 1.0;
            }
        }
        // Scaled by the total, so the weights need no division. With weights 1 and 0.135 and u =
        // 1.05, the walk passes graph 0 and stops at graph 1. The bound on `drawn` makes the last
        // graph the result if rounding leaves the cumulative sum at or below u.
        const double u = random_.uniform() * total;
        uword drawn = 0;
        double cumulative = weight[0];
        while (drawn + 1 < num_graphs && cumulative <= u) cumulative += weight[++drawn];
        const uword num_present = block.present[drawn].n_elem;
        const uword num_absent = block.absent[drawn].n_elem;
        const uword* P = block.present[drawn].memptr();
        const uword* S = block.absent[drawn].memptr();
        const double* spread = block.spread[drawn].memptr();
        // The buffer may still hold the centre of the last graph averaged above, so it is filled
        // again for the drawn one.
        present_centre(block, drawn, m, centre);
        // Within an unchanged graph the draw is over-relaxed: it still leaves the block's
        // conditional law in place, and moves strongly correlated interactions farther.
        const bool relax = current == drawn && relaxation_ != 0.0;
        // Keeps the variance right: relaxation^2 V + (1 - relaxation^2) V = V. A relaxation of
        // -0.6 gives a noise factor of 0.8. After a change of graph the old values do not follow
        // the new graph's law, so the draw is afresh.
        const double noise = relax ? std::sqrt(1.0 - relaxation_ * relaxation_) : 1.0;
        double z[max_edge_block];
        // All normals are drawn before any is used, because each value below mixes z[i] with the
        // later ones.
        for (uword i = 0; i < num_present; ++i) z[i] = random_.normal();
        for (uword i = 0; i < num_present; ++i) {
            const uword e = members[P[i]];
            double value = centre[i];
            // Reads the member's old value, which is still in place: set_theta() changes one
            // member per pass, at the end of it.
            if (relax) value += relaxation_ * (theta_[e] - centre[i]);
            // `spread` is upper triangular, so the sum starts at the diagonal.
            for (uword j = i; j < num_present; ++j) {
                value += noise * spread[i + j * num_present] * z[j];
            }
            set_indicator(e, 1u);
            set_theta(e, value);
        }
        // Absent members are set to exactly zero, and set_theta() takes their former contribution
        // out of the residual.
        for (uword i = 0; i < num_absent; ++i) {
            set_indicator(members[S[i]], 0u);
            set_theta(members[S[i]], 0.0);
        }
    }

    // Keeps the indicator, the number of present edges and the toggle count in step. Only real
    // changes pass the test, so a block that swaps one edge for another adds 2 toggles.
    void set_indicator(uword e, arma::uword wanted) {
        if (present_[e] == wanted) return;
        present_[e] = wanted;
        num_present_ = wanted ? num_present_ + 1 : num_present_ - 1;
        toggles_ += 1.0;
    }

    const arma::mat& precision_;
    const arma::vec& linear_;
    const arma::vec& mean_;
    const EdgeChainSettings& settings_;
    // Declared before num_present_, whose initializer sums it: members are initialized in the
    // order of declaration.
    arma::uvec present_;
    unsigned int num_present_;
    arma::vec theta_;
    arma::vec residual_;
    // Sums of conditional means over kept visits, with theta_visits_ counting those visits;
    // absent_weight() passes both on.
    arma::vec theta_sum_;
    arma::vec theta_visits_;
    std::vector<int> leader_;  // edge -> its block when it is the block's first member
    std::vector<EdgeBlock> blocks_;
    double relaxation_;
    double toggles_;
    EdgeRandom& random_;
};

// Throws std::invalid_argument unless every edge has a block number, no block is larger than
// max_edge_block, its members share a period and a held edge is alone in its block.
void check_blocks(const arma::Col<unsigned int>& block, const EdgeSchedule& schedule) {
    const uword E = schedule.period.n_elem;
    // The length is tested first, and min() is asked only of a vector that is not empty.
    if (block.n_elem != E || (E > 0 && block.min() == 0)) {
        throw std::invalid_argument("`block` must give each edge a block number from 1.");
    }
    if (E == 0) return;
    const unsigned int num_blocks = block.max();
    std::vector<unsigned int> size(num_blocks, 0);
    std::vector<unsigned int> period(num_blocks, 0);
    for (uword e = 0; e < E; ++e) {
        const unsigned int k = block[e] - 1;
        // A positive size means that an earlier edge has set the block's period, so the first
        // member has nothing to be compared with.
        if (size[k] > 0 && period[k] != schedule.period[e]) {
            throw std::invalid_argument("The edges of a block must share their period.");
        }
        period[k] = schedule.period[e];
        // The size is raised before the test, so the seventh edge of a block fails, as does the
        // second of a block with period 0.
        if (++size[k] > max_edge_block || (size[k] > 1 && period[k] == 0)) {
            throw std::invalid_argument(
                "A block holds at most 6 edges, and a held edge (period 0) is alone in its "
                "block.");
        }
    }
}

// Throws std::invalid_argument unless the inputs of a blocked chain are consistent.
void check_blocked_inputs(const arma::mat& precision, const arma::vec& linear,
                          const arma::vec& mean, const arma::Col<unsigned int>& block,
                          double relaxation, const EdgeChainSettings& settings) {
    // Comes first because check_blocks() takes the number of edges from the schedule, whose length
    // is confirmed here.
    check_edge_selection_inputs(precision, linear, settings);
    if (mean.n_elem != linear.n_elem || !mean.is_finite()) {
        throw std::invalid_argument("`mean` must hold E finite numbers.");
    }
    check_blocks(block, settings.schedule);
    // Written as a negated range so that NaN is refused too. At -1 the noise factor would be 0 and
    // a block with an unchanged graph would only be reflected.
    if (!(relaxation > -1.0 && relaxation <= 0.0)) {
        throw std::invalid_argument("`relaxation` must be in (-1, 0].");
    }
}

}  // namespace

// Lists the pairs at or above the threshold, sorts them and joins them with a union-find forest.
// Needs a precision of at least E x E with a positive diagonal.
arma::Col<unsigned int> correlated_blocks(const arma::mat& precision,
                                          const arma::Col<unsigned int>& period,
                                          unsigned int max_block, double threshold) {
    const uword E = period.n_elem;
    if (max_block == 0 || max_block > max_edge_block || !(threshold > 0.0)) {
        throw std::invalid_argument(
            "`max_block` must be between 1 and 6 and `threshold` positive.");
    }
    // With these scales a pair's strength is |Q_ij| / sqrt(Q_ii Q_jj): for diagonal entries 4 and
    // 9 and Q_ij = 3 it is 3 / (2 x 3) = 0.5.
    const arma::vec scale = 1.0 / arma::sqrt(precision.diag());
    struct Candidate {
        double strength;
        uword first;
        uword second;
    };
    std::vector<Candidate> candidates;
    for (uword j = 0; j < E; ++j) {
        // A held edge enters no pair here, nor below as the partner, since its period differs from
        // j's. It therefore stays alone, as check_blocks() demands.
        if (period[j] == 0) continue;
        const double* column = precision.colptr(j);
        for (uword i = j + 1; i < E; ++i) {
            if (period[i] != period[j]) continue;
            const double strength = std::abs(column[i]) * scale[i] * scale[j];
            if (strength >= threshold) candidates.push_back({strength, i, j});
        }
    }
    // Strongest first; ties by position, so the partition does not depend on the sort.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.strength != b.strength) return a.strength > b.strength;
        if (a.second != b.second) return a.second < b.second;
        return a.first < b.first;
    });
    std::vector<uword> root(E);
    std::vector<unsigned int> size(E, 1u);
    for (uword e = 0; e < E; ++e) root[e] = e;
    // Follows the parents to the root and halves the path on the way, which keeps later searches
    // short.
    auto find = [&root](uword e) {
        while (root[e] != e) e = root[e] = root[root[e]];
        return e;
    };
    for (const Candidate& c : candidates) {
        const uword a = find(c.first);
        const uword b = find(c.second);
        // A join that would be too large is skipped, not ended on: with max_block 3, the pair
        // linking {0, 1} to {2, 3} is passed over, yet a weaker pair (1, 4) can still make {0, 1,
        // 4}.
        if (a == b || size[a] + size[b] > max_block) continue;
        root[b] = a;
        // Only a root's size is kept up to date, which is why the test above looks at roots.
        size[a] += size[b];
    }
    // Blocks numbered from 1 in the order of their first edges.
    arma::Col<unsigned int> block(E, arma::fill::zeros);
    std::vector<unsigned int> number(E, 0u);
    unsigned int next = 0;
    for (uword e = 0; e < E; ++e) {
        const uword r = find(e);
        // A root need not be its block's smallest edge, so the number is given when the block is
        // first met. Blocks {0, 2} and {1} give 1, 2, 1.
        if (number[r] == 0) number[r] = ++next;
        block[e] = number[r];
    }
    return block;
}

EdgeSelectionResult edge_blocked_gibbs(const arma::mat& precision, const arma::vec& linear,
                                       const arma::vec& mean,
                                       const arma::Col<unsigned int>& block, double relaxation,
                                       const EdgeChainSettings& settings) {
    // Must precede the constructor of BlockUpdate, which indexes by block number unchecked.
    check_blocked_inputs(precision, linear, mean, block, relaxation, settings);
    RStreamRandom random;
    BlockUpdate update(precision, linear, mean, block, relaxation, settings, random);
    return run_joint_chain(update, settings);
}

std::vector<EdgeSelectionResult> edge_blocked_chains(const arma::mat& precision,
                                                     const arma::vec& linear,
                                                     const arma::vec& mean,
                                                     const arma::Col<unsigned int>& block,
                                                     double relaxation,
                                                     const EdgeChainSettings& settings,
                                                     const std::vector<std::uint64_t>& seeds,
                                                     int threads) {
    check_blocked_inputs(precision, linear, mean, block, relaxation, settings);
    const int num_chains = static_cast<int>(seeds.size());
    // Each chain writes only its own slot of `results` and `failures`, so the threads need no
    // lock.
    std::vector<EdgeSelectionResult> results(num_chains);
    std::vector<std::string> failures(num_chains);
    ChainStop stop;
    std::atomic<int> finished(0);
    const int team = team_size(threads, static_cast<arma::uword>(std::max(num_chains, 1)));
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
        // Passed to each guard and used for the waiting loop below, so that one thread alone takes
        // the main thread's part.
        const bool main_thread = thread_number() == 0;
#ifdef _OPENMP
#pragma omp for schedule(dynamic, 1) nowait
#endif
        for (int c = 0; c < num_chains; ++c) {
            // An exception must not leave an OpenMP loop, so everything is caught inside the
            // iteration and reported after the threads have joined.
            try {
                // Once a stop is flagged, chains not yet started are skipped. Their empty results
                // are not returned, since a flagged stop ends in a throw below.
                if (!stop.any()) {
                    ChainStream random(seeds[c]);
                    ThreadedGuard guard(stop, main_thread);
                    BlockUpdate update(precision, linear, mean, block, relaxation, settings,
                                       random);
                    results[c] = run_joint_chain(update, settings, &guard);
                }
            } catch (const ChainStopped&) {
            } catch (const std::exception& e) {
                failures[c] = e.what();
                // Tells the other chains to give up, as their results would be discarded.
                stop.failed.store(true);
            } catch (...) {
                failures[c] = "An edge chain failed.";
                stop.failed.store(true);
            }
            // Counted on every path, including skipped and failed chains; otherwise the main
            // thread could wait below for a chain that never counts.
            ++finished;
        }
        // R's main thread, out of chains, keeps looking at the interrupt key while the others
        // run theirs.
        while (main_thread && team > 1 && finished.load() < num_chains && !stop.any()) {
            if (interrupt_pending()) stop.interrupted.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Failures come before an interrupt, and with several failed chains the first in the order of
    // the seeds is reported, whichever thread met its error first.
    for (const std::string& failure : failures) {
        if (!failure.empty()) throw std::runtime_error(failure);
    }
    if (stop.interrupted.load()) throw Rcpp::internal::InterruptedException();
    return results;
}

Rcpp::List cpp_edge_blocked(const arma::mat& precision, const arma::vec& linear,
                            const arma::vec& mean, unsigned int max_block, double threshold,
                            double relaxation, const EdgeChainSettings& settings) {
    // Needed before correlated_blocks(), which reads the precision by the length of the period
    // without comparing their sizes.
    check_edge_selection_inputs(precision, linear, settings);
    const arma::Col<unsigned int> block =
        correlated_blocks(precision, settings.schedule.period, max_block, threshold);
    Rcpp::List result = edge_selection_list(
        edge_blocked_gibbs(precision, linear, mean, block, relaxation, settings));
    result["block"] = Rcpp::IntegerVector(block.begin(), block.end());
    return result;
}

Rcpp::List cpp_edge_blocked_chains(const arma::mat& precision, const arma::vec& linear,
                                   const arma::vec& mean, unsigned int max_block,
                                   double threshold, double relaxation,
                                   const EdgeChainSettings& settings,
                                   const std::vector<std::uint64_t>& seeds, int threads) {
    check_edge_selection_inputs(precision, linear, settings);
    // The partition is computed once and shared by all chains, so a single "block" entry describes
    // every element of "chains".
    const arma::Col<unsigned int> block =
        correlated_blocks(precision, settings.schedule.period, max_block, threshold);
    const std::vector<EdgeSelectionResult> results =
        edge_blocked_chains(precision, linear, mean, block, relaxation, settings, seeds, threads);
    Rcpp::List chains(results.size());
    // The R lists are built here, after the parallel region has ended, because R's memory may be
    // used from its main thread only.
    for (std::size_t c = 0; c < results.size(); ++c) chains[c] = edge_selection_list(results[c]);
    return Rcpp::List::create(Rcpp::Named("chains") = chains,
                              Rcpp::Named("block") =
                                  Rcpp::IntegerVector(block.begin(), block.end()));
}
