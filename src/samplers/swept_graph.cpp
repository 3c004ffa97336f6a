// The Gaussian approximation swept on a graph's present edges, updated as the graph changes.
//
// Under theta ~ N(mu, Sigma), with precision Q and h = Q mu, a graph with absent set A has
// Bayes factor against the full graph N(0; mu_A, Sigma_AA) / prod_A slab(0) (Savage-Dickey).
// A visit of edge e needs the law of theta_e given theta_{A \ e} = 0, which the sweep T of
// [Q h] on the present set F holds:
//   e present: variance -T_ee and mean T_eh   (T_FF = -(Q_FF)^-1, T_Fh = (Q_FF)^-1 h_F);
//   e absent:  precision T_ee and T_eh = T_ee x mean   (T_AA = (Sigma_AA)^-1, T_Ah = T_AA mu_A).
// A toggle sweeps or unsweeps one pivot, an O(E^2) change of T. So T is kept for a base graph
// only, and the graph differs from it on a set D of k edges, whose effect goes through
// M = (T_DD)^-1 and u = M T_Dh, updated in O(k^2) per toggle:
//   e outside D: T_ee - b'M b and T_eh - b'u, with b = T_De;
//   e in D:      -M_ee and +-u_e (+ when e is present now).
// A visit costs O(k^2) instead of O(E^2). When D reaches a bound, the base moves to the
// current graph by one rank-k update of T, a product at the dense kernels' speed. For large
// networks k stays near the number of edges whose state is in doubt, far below E.
#include "samplers/swept_graph.h"

#include "dense/dense.h"
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using arma::uword;

// Toggles between two rebuilds of M from the base's entries: the updates lose a few bits
// each, and a rebuild costs O(k^3).
const unsigned int toggles_per_refresh = 2000;

// While the start graph is built up from the empty one, D grows in blocks of at least this
// many edges, each block one rank-k update of the E x E base.
const uword setup_block = 512;

void allocate(SweptDifference& d, uword E, uword capacity) {
    d.inverse.zeros(capacity, capacity);
    d.weighted.zeros(capacity);
    d.columns.zeros(E, capacity);
    d.members.zeros(capacity);
    d.occupied.assign(capacity, 0);
    d.slot.set_size(E);
    d.slot.fill(-1);
    d.used = 0;
    d.size = 0;
    d.gathered.zeros(capacity);
    d.product.zeros(capacity);
}

// Empties D: its edges now agree with the base.
void clear(SweptDifference& d) {
    for (uword r = 0; r < d.used; ++r) {
        if (d.occupied[r]) d.slot[d.members[r]] = -1;
        d.occupied[r] = 0;
        d.weighted[r] = 0.0;
        std::fill(d.inverse.colptr(r), d.inverse.colptr(r) + d.used, 0.0);
    }
    d.used = 0;
    d.size = 0;
}

// Sums over the kept sweeps of T_eh for every absent edge e (the weights of the conditional
// means). Edges outside D that are absent in the base would each cost O(k) per sweep, so
// their sums run per base: T_eh = T_eh(base) - T(e, :) u~ with u~ the u of the sweep spread
// over D's edges, whose sum over the sweeps meets T once, when the base moves or the chain
// ends. Sweeps in which such an edge is in D (present) are taken out again.
void allocate(AbsentWeights& w, uword E) {
    w.total.zeros(E);
    w.spread.zeros(E);
    w.inside.zeros(E);
    w.correction.zeros(E);
    w.sweeps = 0.0;
}

// b'x over the occupied slots, b = row e of `columns`.
double row_dot(const SweptDifference& d, uword e, const double* x) {
    const uword E = d.columns.n_rows;
    const double* row = d.columns.memptr() + e;
    double sum = 0.0;
    for (uword r = 0; r < d.used; ++r) sum += row[r * E] * x[r];
    return sum;
}

void add_absent(const SweptState& state, AbsentWeights& w) {
    const SweptDifference& d = state.difference;
    w.sweeps += 1.0;
    for (uword r = 0; r < d.used; ++r) {
        if (!d.occupied[r]) continue;
        const uword e = d.members[r];
        w.spread[e] += d.weighted[r];
        if (state.base.present[e]) {
            w.total[e] -= d.weighted[r];  // absent now: T_eh = -u_e
        } else {
            w.inside[e] += 1.0;
            w.correction[e] += row_dot(d, e, d.weighted.memptr());
        }
    }
}

// Adds the sums that ran against the base (before it moves, and at the end).
void close_base(const SweptState& state, AbsentWeights& w) {
    if (w.sweeps == 0.0) return;
    const SweptBase& base = state.base;
    arma::vec through;
    dense::times_vector(base.swept, w.spread.memptr(), through);
    for (uword e = 0; e < base.present.n_elem; ++e) {
        if (base.present[e]) continue;
        w.total[e] += (w.sweeps - w.inside[e]) * base.linear[e] - through[e] + w.correction[e];
    }
    w.spread.zeros();
    w.inside.zeros();
    w.correction.zeros();
    w.sweeps = 0.0;
}

// T_ee and T_eh for edge e outside D, through b = T_De (left in `gathered`) and M b (left in
// `product`, which adding e reuses).
void project(const SweptState& state, SweptDifference& d, uword e, double& pivot, double& linear) {
    const uword k = d.used;
    const uword E = d.columns.n_rows;
    const double* row = d.columns.memptr() + e;
    double* b = d.gathered.memptr();
    for (uword q = 0; q < k; ++q) b[q] = row[q * E];
    double* p = d.product.memptr();
    dense::symmetric_block_times_vector(d.inverse.memptr(), d.inverse.n_rows, k, b, p);
    double quadratic = 0.0;
    double projected = 0.0;
    for (uword q = 0; q < k; ++q) {
        quadratic += b[q] * p[q];
        projected += b[q] * d.weighted[q];
    }
    pivot = state.base.swept(e, e) - quadratic;
    linear = state.base.linear[e] - projected;
}

SweptConditional conditional(SweptState& state, uword e) {
    SweptDifference& d = state.difference;
    SweptConditional c;
    const int r = d.slot[e];
    if (r >= 0) {
        c.pivot = -d.inverse(r, r);
        c.linear = (state.present[e] ? 1.0 : -1.0) * d.weighted[r];
    } else {
        project(state, d, e, c.pivot, c.linear);
    }
    if (state.present[e]) {
        c.variance = -c.pivot;
        c.mean = c.linear;
    } else {
        c.variance = 1.0 / c.pivot;
        c.mean = c.linear / c.pivot;
    }
    return c;
}

bool usable(const SweptConditional& c) {
    return std::isfinite(c.variance) && c.variance > 0.0 && std::isfinite(c.mean);
}

// Borders M and u with slot r for edge e, from its pivot, linear term and M b in `product`
// (zero in slot r, whose row of M is zero).
void border(SweptDifference& d, uword r, double pivot, double linear) {
    const uword k = d.used;
    const uword ld = d.inverse.n_rows;
    double* M = d.inverse.memptr();
    const double* p = d.product.memptr();
    for (uword j = 0; j < k; ++j) {
        const double scaled = p[j] / pivot;
        if (scaled == 0.0) continue;
        double* column = M + j * ld;
        for (uword i = 0; i < k; ++i) column[i] += p[i] * scaled;
    }
    for (uword i = 0; i < k; ++i) {
        M[i + r * ld] = -p[i] / pivot;
        M[r + i * ld] = -p[i] / pivot;
        d.weighted[i] -= p[i] * linear / pivot;
    }
    M[r + r * ld] = 1.0 / pivot;
    d.weighted[r] = linear / pivot;
}

// Adds edge e (outside D, `c` its conditional just computed) in the lowest free slot.
bool add_to_difference(SweptState& state, uword e, const SweptConditional& c) {
    SweptDifference& d = state.difference;
    if (!(std::isfinite(c.pivot) && c.pivot != 0.0 && std::isfinite(c.linear))) return false;
    uword r = 0;
    while (r < d.used && d.occupied[r]) ++r;
    if (r == d.used) {
        d.product[r] = 0.0;
        ++d.used;
    }
    border(d, r, c.pivot, c.linear);
    d.members[r] = e;
    d.occupied[r] = 1;
    d.slot[e] = static_cast<int>(r);
    ++d.size;
    std::memcpy(d.columns.colptr(r), state.base.swept.colptr(e),
                sizeof(double) * d.columns.n_rows);
    return true;
}

// Removes edge e from D: a rank-one downdate of M and u, then slot e's row and column cleared.
bool remove_from_difference(SweptState& state, uword e) {
    SweptDifference& d = state.difference;
    const uword r = static_cast<uword>(d.slot[e]);
    const uword k = d.used;
    const uword ld = d.inverse.n_rows;
    double* M = d.inverse.memptr();
    const double pivot = M[r + r * ld];
    if (!(std::isfinite(pivot) && pivot != 0.0)) return false;
    double* q = d.product.memptr();
    std::memcpy(q, M + r * ld, sizeof(double) * k);
    const double shift = d.weighted[r] / pivot;
    for (uword j = 0; j < k; ++j) {
        const double scaled = q[j] / pivot;
        if (scaled == 0.0) continue;
        double* column = M + j * ld;
        for (uword i = 0; i < k; ++i) column[i] -= q[i] * scaled;
    }
    for (uword i = 0; i < k; ++i) {
        d.weighted[i] -= q[i] * shift;
        M[i + r * ld] = 0.0;
        M[r + i * ld] = 0.0;
    }
    d.weighted[r] = 0.0;
    d.occupied[r] = 0;
    d.slot[e] = -1;
    --d.size;
    while (d.used > 0 && !d.occupied[d.used - 1]) --d.used;
    return true;
}

// Rebuilds M and u from the base's entries, slot by slot.
bool refresh(SweptState& state) {
    SweptDifference& d = state.difference;
    const uword k = d.used;
    for (uword r = 0; r < k; ++r) {
        std::fill(d.inverse.colptr(r), d.inverse.colptr(r) + k, 0.0);
        d.weighted[r] = 0.0;
    }
    for (uword r = 0; r < k; ++r) {
        if (!d.occupied[r]) continue;
        double pivot;
        double linear;
        project(state, d, d.members[r], pivot, linear);
        if (!(std::isfinite(pivot) && pivot != 0.0 && std::isfinite(linear))) return false;
        double* p = d.product.memptr();
        p[r] = 0.0;
        border(d, r, pivot, linear);
    }
    return true;
}

// Moves the base to the current graph: T loses D's Schur complement (rank k), and D's own
// rows and columns become the swept ones, +-(Y M) and -+M.
void move_base(SweptState& state, AbsentWeights* weights) {
    SweptDifference& d = state.difference;
    SweptBase& base = state.base;
    if (d.size == 0) {
        clear(d);
        return;
    }
    if (weights != nullptr) close_base(state, *weights);
    const uword E = base.present.n_elem;
    const uword k = d.used;
    const uword ld = d.inverse.n_rows;
    arma::mat through(E, k);  // Y M, Y = T's columns of D
    dense::gemm(false, false, E, k, k, 1.0, d.columns.memptr(), E, d.inverse.memptr(), ld, 0.0,
                through.memptr(), E);
    for (uword r = 0; r < k; ++r) {
        if (!d.occupied[r]) continue;
        const double ur = d.weighted[r];
        const double* column = d.columns.colptr(r);
        for (uword j = 0; j < E; ++j) base.linear[j] -= column[j] * ur;
    }
    dense::gemm_lower(false, true, E, k, -1.0, through.memptr(), E, d.columns.memptr(), E, 1.0,
                      base.swept.memptr(), E);
    base.swept = arma::symmatl(base.swept);  // in place
    for (uword r = 0; r < k; ++r) {
        if (!d.occupied[r]) continue;
        const uword i = d.members[r];
        const double sign = state.present[i] ? 1.0 : -1.0;
        const double* column = through.colptr(r);
        for (uword j = 0; j < E; ++j) {
            base.swept(j, i) = sign * column[j];
            base.swept(i, j) = sign * column[j];
        }
        base.linear[i] = sign * d.weighted[r];
    }
    for (uword r = 0; r < k; ++r) {
        if (!d.occupied[r]) continue;
        const uword i = d.members[r];
        const double sign = state.present[i] ? 1.0 : -1.0;
        for (uword s = 0; s < k; ++s) {
            if (!d.occupied[s]) continue;
            const uword j = d.members[s];
            const double other = state.present[j] ? 1.0 : -1.0;
            base.swept(i, j) = -sign * other * d.inverse(r, s);
        }
    }
    base.present = state.present;
    clear(d);
    state.toggles_since_refresh = 0;
    state.rebases += 1.0;
}

// Flips edge e in the indicators once D holds the change.
void flip(SweptState& state, uword e) {
    if (state.present[e] == 1) {
        state.present[e] = 0;
        --state.num_present;
    } else {
        state.present[e] = 1;
        ++state.num_present;
    }
}

// The base for graph `target`, built from the empty graph's sweep [Q h] by adding its edges
// in blocks.
void build_base(SweptState& state, const arma::mat& precision, const arma::vec& linear,
                const arma::uvec& target) {
    const uword E = linear.n_elem;
    allocate_scratch(state.base.swept, E, E);
    state.base.swept = precision;
    state.base.linear = linear;
    state.base.present.zeros(E);
    state.present.zeros(E);
    state.num_present = 0;
    clear(state.difference);
    const uword block = std::max<uword>(setup_block, state.bound);
    for (uword e = 0; e < E; ++e) {
        if (target[e] == 0) continue;
        const SweptConditional c = conditional(state, e);
        if (!usable(c) || !add_to_difference(state, e, c)) {
            throw std::runtime_error(
                "The precision of the interactions is too ill-conditioned for the edge "
                "sampler's updates.");
        }
        flip(state, e);
        if (state.difference.size >= block) move_base(state, nullptr);
    }
    move_base(state, nullptr);
    state.toggles_since_refresh = 0;
}

// The conditional of edge e, with M rebuilt and then the base rebuilt from Q when rounding
// has made it unusable.
SweptConditional checked_conditional(SweptState& state, uword e, const arma::mat& precision,
                                const arma::vec& linear, AbsentWeights& weights) {
    SweptConditional c = conditional(state, e);
    if (usable(c)) return c;
    if (refresh(state)) {
        c = conditional(state, e);
        if (usable(c)) return c;
    }
    close_base(state, weights);
    const arma::uvec current = state.present;
    build_base(state, precision, linear, current);
    c = conditional(state, e);
    if (!usable(c)) {
        throw std::runtime_error(
            "The precision of the interactions is too ill-conditioned for the edge sampler's "
            "updates.");
    }
    return c;
}

// Moves edge e to the other state; when the update fails (rounding), M is rebuilt, and then
// the base from Q.
void toggle_edge(SweptState& state, uword e, const SweptConditional& c, const arma::mat& precision,
            const arma::vec& linear, AbsentWeights& weights) {
    const arma::uword wanted = 1 - state.present[e];
    bool ok = state.difference.slot[e] >= 0 ? remove_from_difference(state, e)
                                             : add_to_difference(state, e, c);
    if (ok) {
        flip(state, e);
        if (++state.toggles_since_refresh >= toggles_per_refresh) {
            ok = refresh(state);
            state.toggles_since_refresh = 0;
        }
    }
    if (!ok) {
        close_base(state, weights);
        arma::uvec target = state.present;
        target[e] = wanted;
        build_base(state, precision, linear, target);
        return;
    }
    if (state.difference.size >= state.bound) move_base(state, &weights);
}
}  // namespace

SweptGraph::SweptGraph(const arma::mat& precision, const arma::vec& linear,
                       const arma::uvec& start, arma::uword max_difference)
    : precision_(precision), linear_(linear) {
    const uword E = linear.n_elem;
    state_.bound = std::min<uword>(max_difference, E);
    state_.rebases = 0.0;
    const uword capacity = std::min<uword>(E, std::max<uword>(setup_block, state_.bound));
    allocate(state_.difference, E, capacity + 1);
    build_base(state_, precision, linear, start);
    state_.rebases = 0.0;
    allocate(weights_, E);
}

SweptConditional SweptGraph::conditional(arma::uword e) {
    return checked_conditional(state_, e, precision_, linear_, weights_);
}

void SweptGraph::toggle(arma::uword e, const SweptConditional& c) {
    toggle_edge(state_, e, c, precision_, linear_, weights_);
}

void SweptGraph::record_absent() {
    add_absent(state_, weights_);
}

arma::vec SweptGraph::absent_sums() {
    close_base(state_, weights_);
    return weights_.total;
}
