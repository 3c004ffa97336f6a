// Missing cells of the data, redrawn inside a chain from the model's full conditionals.
#include "samplers/missing_cells.h"
#include "model/model.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Rows and variables of `cells` as 0-based indices, checked against X.
void read_cells(std::vector<unsigned int>& rows, std::vector<unsigned int>& variables,
                const arma::mat& cells, const arma::mat& X) {
    // A list with no rows passes this check as long as it has two columns; the loop below then
    // runs zero times and both index vectors stay empty.
    if (cells.n_cols != 2) {
        Rcpp::stop("'cells' must have two columns (row, variable), not %u.",
                   static_cast<unsigned int>(cells.n_cols));
    }
    rows.resize(cells.n_rows);
    variables.resize(cells.n_rows);
    for (arma::uword c = 0; c < cells.n_rows; ++c) {
        const double row = cells(c, 0);
        const double variable = cells(c, 1);
        // The conditions are written positively and then negated because a NaN fails every
        // comparison, so it is rejected here too. The range test comes before the casts, which
        // keeps the subtraction of 1 from wrapping; 1.5 lies in range but differs from its floor
        // and is refused as well.
        if (!(row >= 1 && row <= X.n_rows && row == std::floor(row)) ||
            !(variable >= 1 && variable <= X.n_cols && variable == std::floor(variable))) {
            Rcpp::stop("'cells' row %u does not name a cell of 'X'.",
                       static_cast<unsigned int>(c + 1));
        }
        rows[c] = static_cast<unsigned int>(row) - 1;
        variables[c] = static_cast<unsigned int>(variable) - 1;
    }
}

// The expected statistics of one row (codes `x`, rest scores `rest`) at `pars`, added with
// `sign` to `change`: thresholds P(x_k = m), pairs x_a E_b + x_b E_a. With `log_z`, the
// row's log normalisers are written there.
void add_expected_statistics(MissingCells& cells, const arma::vec& pars, const double* x,
                             const double* rest, double sign, arma::vec& change,
                             double* log_z) {
    const unsigned int p = cells.codes.n_rows;
    double* probs = cells.probabilities.memptr();
    double* expected = cells.expected.memptr();
    // This loop finishes before any pair is handled, since a pair needs the expected codes of both
    // its variables. `probs` is one shared buffer that the next variable overwrites, so its values
    // are consumed within the same pass.
    for (unsigned int k = 0; k < p; ++k) {
        const unsigned int K = cells.num_categories(k);
        const unsigned int start = cells.threshold_starts(k);
        const double log_normaliser =
            full_conditional(pars.memptr() + start, K, rest[k], probs);
        if (log_z != nullptr) log_z[k] = log_normaliser;
        double mean = 0.0;
        // Category 0 has no threshold parameter and adds nothing to the mean, so the sum starts at
        // 1 and category m lands at start + m - 1.
        for (unsigned int m = 1; m < K; ++m) {
            change(start + m - 1) += sign * probs[m];
            mean += m * probs[m];
        }
        expected[k] = mean;
    }
    for (unsigned int b = 0; b + 1 < p; ++b) {
        for (unsigned int a = b + 1; a < p; ++a) {
            // With x_a = 2, x_b = 1, E_a = 1.5 and E_b = 0.5 the pair receives 2 * 0.5 + 1 * 1.5 =
            // 2.5, times `sign`. No row count enters, because an incomplete row always has count
            // 1.
            change(cells.pair_position(a, b)) += sign * (x[a] * expected[b] + x[b] * expected[a]);
        }
    }
}

// A new code for variable j of row i from its full conditional, with one uniform.
unsigned int draw_code(MissingCells& cells, const arma::vec& pars, unsigned int i,
                       unsigned int j) {
    const unsigned int K = cells.num_categories(j);
    double* probs = cells.probabilities.memptr();
    full_conditional(pars.memptr() + cells.threshold_starts(j), K, cells.rest(j, i), probs);
    // The uniform is drawn even when K is 1, so the number of random draws per cell does not
    // depend on the categories.
    const double u = Rf_runif(0.0, 1.0);
    double cumulative = 0.0;
    // Inversion of the cumulative distribution: with probabilities 0.2, 0.5, 0.3 and u = 0.6 the
    // sum passes 0.2, reaches 0.7 and code 1 is returned. The last category is left out of the
    // loop and takes whatever remains, so a sum that rounds to slightly below 1 still yields a
    // valid code.
    for (unsigned int k = 0; k + 1 < K; ++k) {
        cumulative += probs[k];
        if (u <= cumulative) return k;
    }
    return K - 1;
}

// Cell (j, i) changes to `code`: its statistics, their gradient and the row's rest scores.
void change_code(MissingCells& cells, unsigned int i, unsigned int j, unsigned int code,
                 double pair_weight, arma::vec& suff_stats, arma::vec& change) {
    const double old_code = cells.codes(j, i);
    const double delta = code - old_code;
    const unsigned int start = cells.threshold_starts(j);
    // Code 0 has no threshold statistic, so a move from 0 to 2 only adds a count and a move from 2
    // to 0 only removes one.
    if (old_code > 0) {
        suff_stats(start + old_code - 1) -= 1.0;
        change(start + old_code - 1) -= 1.0;
    }
    if (code > 0) {
        suff_stats(start + code - 1) += 1.0;
        change(start + code - 1) += 1.0;
    }
    const unsigned int p = cells.codes.n_rows;
    for (unsigned int l = 0; l < p; ++l) {
        if (l == j) continue;
        // A pair statistic is the weighted product of two codes, so it moves by weight times delta
        // times the other code. With weight 2, a change from 1 to 3 and a neighbour at 2, the step
        // is 2 * 2 * 2 = 8, the same as 12 - 4. The neighbour's code is its present one, including
        // any redraw made earlier in this row.
        const double step = pair_weight * delta * cells.codes(l, i);
        const unsigned int position = cells.pair_position(j, l);
        suff_stats(position) += step;
        change(position) += step;
    }
    // Rest scores are interactions times codes, so one changed code shifts the whole column by
    // delta times column j. This must happen before the row's next cell is drawn, because
    // `draw_code` conditions on these scores.
    cells.rest.col(i) += delta * cells.interactions.col(j);
    cells.codes(j, i) = code;
}

}  // namespace

MissingCells prepare_missing_cells(arma::mat& unique_codes, arma::vec& row_counts,
                                   const arma::mat& X, const arma::mat& cells,
                                   const arma::Col<unsigned int>& num_categories,
                                   unsigned int num_parameters) {
    const unsigned int p = X.n_cols;
    std::vector<unsigned int> rows, variables;
    read_cells(rows, variables, cells, X);

    // Cells sorted by row, then variable; the caller's order is kept for the output.
    std::vector<unsigned int> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    // For the list (3,2), (1,4), (3,1) the sorted order is 1, 2, 0: first the cell of row 1, then
    // variables 1 and 2 of row 3. `cell_start` becomes 0, 1, 3 and `cell_position` 1, 2, 0.
    std::sort(order.begin(), order.end(), [&](unsigned int x, unsigned int y) {
        return rows[x] != rows[y] ? rows[x] < rows[y] : variables[x] < variables[y];
    });
    MissingCells out;
    std::vector<arma::uword> incomplete;
    std::vector<unsigned int> starts;
    out.cell_variable.set_size(order.size());
    out.cell_position.set_size(order.size());
    for (std::size_t c = 0; c < order.size(); ++c) {
        const unsigned int row = rows[order[c]];
        // Sorting has made equal cells neighbours, so comparing with the previous one finds every
        // duplicate. A repeated cell would be redrawn twice in one sweep.
        if (c > 0 && row == rows[order[c - 1]] && variables[order[c]] == variables[order[c - 1]]) {
            Rcpp::stop("'cells' names cell (%u, %u) twice.", row + 1, variables[order[c]] + 1);
        }
        if (incomplete.empty() || incomplete.back() != row) {
            incomplete.push_back(row);
            starts.push_back(static_cast<unsigned int>(c));
        }
        out.cell_variable(c) = variables[order[c]];
        out.cell_position(c) = order[c];
    }
    // The closing entry ends the last row's range, so readers can use `cell_start(i + 1)` for
    // every row. With no missing cells it is the sole entry, 0.
    starts.push_back(static_cast<unsigned int>(order.size()));
    out.cell_start = arma::Col<unsigned int>(starts);

    std::vector<char> is_incomplete(X.n_rows, 0);
    for (arma::uword row : incomplete) is_incomplete[row] = 1;
    std::vector<arma::uword> complete;
    complete.reserve(X.n_rows - incomplete.size());
    for (arma::uword row = 0; row < X.n_rows; ++row) {
        if (!is_incomplete[row]) complete.push_back(row);
    }
    arma::mat complete_unique;
    arma::vec complete_counts;
    get_data_unique(complete_unique, complete_counts, X.rows(arma::uvec(complete)));
    // When every row is incomplete, the empty block is given p columns so it stacks with the
    // incomplete rows; `first_slot` is then 0.
    if (complete_unique.n_rows == 0) complete_unique.set_size(0, p);
    const arma::uvec incomplete_rows(incomplete);
    out.codes = X.rows(incomplete_rows).t();
    out.first_slot = complete_unique.n_rows;
    unique_codes = arma::join_cols(complete_unique, X.rows(incomplete_rows));
    // Incomplete rows are not merged even if their codes agree, since a later redraw may separate
    // them. Row i of the redraws is therefore slot `first_slot` + i for the whole run.
    row_counts = arma::join_cols(complete_counts, arma::vec(incomplete.size(), arma::fill::ones));

    const unsigned int m = incomplete.size();
    out.num_categories = num_categories;
    out.num_thresholds = count_thresholds(num_categories);
    out.num_parameters = num_parameters;
    threshold_start_offsets(out.threshold_starts, num_categories, p);
    pair_index_map(out.pair_position, p, out.num_thresholds);
    out.lower_indices = lower_tri_indices(p);
    out.interactions.zeros(p, p);
    out.rest.zeros(p, m);
    out.log_normalizers.zeros(p, m);
    out.probabilities.zeros(num_categories.max() + 1);
    out.old_codes.zeros(p);
    out.old_rest.zeros(p);
    out.expected.zeros(p);
    out.changed.reserve(m);
    return out;
}

void redraw_missing_cells(MissingCells& cells, const arma::vec& pars, double pair_weight,
                          arma::vec& suff_stats, arma::vec& gradient_change,
                          bool expectations) {
    const unsigned int p = cells.codes.n_rows;
    const unsigned int m = cells.codes.n_cols;
    // The change is cleared and sized before the early return, so a caller without missing cells
    // still gets a zero vector of full length.
    gradient_change.zeros(cells.num_parameters);
    cells.changed.clear();
    if (m == 0) return;
    // The parameters may have moved since the previous redraw, so the interactions and all rest
    // scores are rebuilt here; within the sweep they are updated cell by cell.
    interactions_vec_to_mat(cells.interactions, pars, cells.lower_indices, p,
                            cells.num_thresholds, cells.num_parameters);
    cells.rest = cells.interactions * cells.codes;
    for (unsigned int i = 0; i < m; ++i) {
        // The copies are taken before any cell is drawn, because `change_code` overwrites both
        // columns and the old expected statistics are computed from them afterwards.
        std::copy(cells.codes.colptr(i), cells.codes.colptr(i) + p, cells.old_codes.memptr());
        std::copy(cells.rest.colptr(i), cells.rest.colptr(i) + p, cells.old_rest.memptr());
        bool changed = false;
        for (unsigned int c = cells.cell_start(i); c < cells.cell_start(i + 1); ++c) {
            const unsigned int j = cells.cell_variable(c);
            const unsigned int code = draw_code(cells, pars, i, j);
            // Each cell is visited once per sweep, so a row flagged as changed cannot have
            // returned to its old codes.
            if (code != cells.codes(j, i)) {
                change_code(cells, i, j, code, pair_weight, suff_stats, gradient_change);
                changed = true;
            }
        }
        if (!changed) continue;
        cells.changed.push_back(i);
        // The row's expected statistics leave the gradient with its old codes and return
        // with the new ones; an unchanged row's would cancel.
        if (expectations) {
            add_expected_statistics(cells, pars, cells.old_codes.memptr(),
                                    cells.old_rest.memptr(), 1.0, gradient_change, nullptr);
            // The signs follow the gradient, which is statistics minus expectations: the old
            // expectation is given back and the new one taken off. Columns of rows that did not
            // change keep what an earlier redraw wrote, or the initial zeros.
            add_expected_statistics(cells, pars, cells.codes.colptr(i), cells.rest.colptr(i),
                                    -1.0, gradient_change, cells.log_normalizers.colptr(i));
        }
    }
}

arma::vec imputed_values(const MissingCells& cells) {
    arma::vec out(cells.cell_variable.n_elem);
    for (arma::uword i = 0; i + 1 < cells.cell_start.n_elem; ++i) {
        for (unsigned int c = cells.cell_start(i); c < cells.cell_start(i + 1); ++c) {
            // Writing through `cell_position` undoes the sort, so element q of the result belongs
            // to the q-th cell the caller listed.
            out(cells.cell_position(c)) = cells.codes(cells.cell_variable(c), i);
        }
    }
    return out;
}
