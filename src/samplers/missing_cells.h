// Missing cells of the data, redrawn inside a chain from the model's full conditionals.
#ifndef PELMORA_SAMPLERS_MISSING_CELLS_H
#define PELMORA_SAMPLERS_MISSING_CELLS_H

#include <RcppArmadillo.h>

#include <vector>

// The rows with missing cells and what a redraw needs, sized once per sampler call. Each
// incomplete row keeps its own slot (count 1) after the distinct complete rows, so a redraw
// rewrites those slots in place and the complete rows' compression is never rebuilt.
struct MissingCells {
    arma::uword first_slot = 0;            // distinct-row slot of the first incomplete row
    arma::mat codes;                       // p x m: the incomplete rows, one per column
    arma::Col<unsigned int> cell_start;    // m + 1: cells of row i are cell_start(i) ...
    arma::Col<unsigned int> cell_variable; // variable of every cell, row by row
    arma::Col<unsigned int> cell_position; // the cell's position in the caller's list
    arma::Col<unsigned int> threshold_starts;
    arma::Mat<unsigned int> pair_position;  // position of pair (a, b) in `pars`
    arma::Col<unsigned int> num_categories;
    arma::Col<unsigned int> lower_indices;
    unsigned int num_thresholds = 0;
    unsigned int num_parameters = 0;
    // Reused by every redraw.
    arma::mat interactions;     // p x p at the parameters of the redraw
    arma::mat rest;             // p x m: rest scores of the incomplete rows
    arma::mat log_normalizers;  // p x m: log Z of every variable of the redrawn rows
    arma::vec probabilities;
    arma::vec old_codes;        // p: a row before its redraw
    arma::vec old_rest;
    arma::vec expected;         // p: expected codes of one row
    std::vector<unsigned int> changed;  // rows whose codes changed in the last redraw
};

// Splits X (codes, the missing cells holding starting values) into distinct complete rows
// with their counts, followed by one slot per incomplete row, and sets up the redraws.
// `cells` lists the missing cells, one per row as (data row, variable), 1-based.
MissingCells prepare_missing_cells(arma::mat& unique_codes, arma::vec& row_counts,
                                   const arma::mat& X, const arma::mat& cells,
                                   const arma::Col<unsigned int>& num_categories,
                                   unsigned int num_parameters);

// Redraws every missing cell once from its full conditional at `pars` (rows in order, a
// row's cells by increasing variable, one uniform each). The statistics (pairs weighted by
// `pair_weight`) follow each changed cell, and `gradient_change` receives the change of
// the statistics. `changed` lists the rows whose codes changed. With `expectations`,
// `gradient_change` also receives the change of the pseudo-likelihood's expected statistics
// of those rows, and their columns of `log_normalizers` hold their full conditionals' log
// normalisers at `pars`; a row that did not change contributes as before and keeps its
// normalisers.
void redraw_missing_cells(MissingCells& cells, const arma::vec& pars, double pair_weight,
                          arma::vec& suff_stats, arma::vec& gradient_change,
                          bool expectations);

// The current values of the missing cells, in the caller's order of `cells`.
arma::vec imputed_values(const MissingCells& cells);

#endif
