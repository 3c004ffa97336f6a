// The Gaussian approximation swept on a graph's present edges, updated as the graph changes.
#ifndef PELMORA_SAMPLERS_SWEPT_GRAPH_H
#define PELMORA_SAMPLERS_SWEPT_GRAPH_H

#include <RcppArmadillo.h>

#include <vector>

// The base graph and its sweep T of [Q h] (E x E, both triangles stored) with T_h.
struct SweptBase {
    arma::mat swept;
    arma::vec linear;
    arma::uvec present;
};

// The edges where the graph differs from the base, in slots: a freed slot stays a hole (its
// rows and columns of M and its u are zero) until an added edge fills it. Column r of
// `columns` is T's column for the edge in slot r, so b = T_De is row e of it.
struct SweptDifference {
    arma::mat inverse;  // M over slots [0, used), capacity x capacity
    arma::vec weighted;  // u
    arma::mat columns;  // E x capacity
    arma::uvec members;  // slot -> edge
    std::vector<char> occupied;
    arma::ivec slot;  // edge -> slot, -1 outside D
    arma::uword used;
    arma::uword size;
    arma::vec gathered;  // b (scratch)
    arma::vec product;   // M b (scratch)
};

// Everything a change of the graph updates.
struct SweptState {
    SweptBase base;
    SweptDifference difference;
    arma::uvec present;
    unsigned int num_present;
    unsigned int toggles_since_refresh;
    arma::uword bound;
    double rebases;
};

// Sums over the kept sweeps of T_eh for every absent edge e (the weights of the conditional
// means), kept per base (see swept_graph.cpp).
struct AbsentWeights {
    arma::vec total;
    arma::vec spread;
    arma::vec inside;
    arma::vec correction;
    double sweeps;
};

// The current T_ee and T_eh of an edge, and the law N(mean, variance) of its interaction given
// that the absent edges' are zero.
struct SweptConditional {
    double pivot;
    double linear;
    double variance;
    double mean;
};

// Under theta ~ N(mu, Sigma) with precision Q and h = Q mu (`precision`, `linear`, which must
// outlive the object), the law of each interaction given that the absent ones are zero, for a
// graph that changes one edge at a time; at most `max_difference` edges differ from the graph
// the dense state was last built for.
class SweptGraph {
public:
    SweptGraph(const arma::mat& precision, const arma::vec& linear, const arma::uvec& start,
               arma::uword max_difference);
    // The law of edge e's interaction; the state is rebuilt when rounding has made it
    // unusable. Throws std::runtime_error when even a rebuilt one is.
    SweptConditional conditional(arma::uword e);
    // Moves edge e, whose conditional `c` was just computed, to the other state.
    void toggle(arma::uword e, const SweptConditional& c);
    bool present(arma::uword e) const { return state_.present[e] == 1; }
    const arma::uvec& present() const { return state_.present; }
    unsigned int num_present() const { return state_.num_present; }
    // Adds the current graph's T_eh of its absent edges to the sums; once per kept sweep.
    void record_absent();
    // The sums of record_absent() (zero for edges present throughout).
    arma::vec absent_sums();
    // How many times the base moved after the start.
    double rebases() const { return state_.rebases; }

private:
    const arma::mat& precision_;
    const arma::vec& linear_;
    SweptState state_;
    AbsentWeights weights_;
};

#endif
