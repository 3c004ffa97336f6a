// Parameter layout of the ordinal MRF: counts, index maps and the matrix forms of `pars`.
#include "model/layout.h"

// Each entry adds K_j - 1, as category 0 is the reference and has no threshold: K = (3, 2, 4)
// gives 2 + 1 + 3 = 6. The arithmetic is unsigned, so entries must be at least 1; a 0 would take
// one off the total.
unsigned int count_thresholds(const arma::Col<unsigned int>& num_categories) {
    unsigned int total = 0;
    for (arma::uword j = 0; j < num_categories.n_elem; ++j) {
        total += num_categories(j) - 1;
    }
    return total;
}

unsigned int count_max_thresholds(const arma::Col<unsigned int>& num_categories) {
    return num_categories.max() - 1;
}

// Running sum of K_i - 1, so offsets(i) is one past the last threshold of variable i: K = (3, 2,
// 4) gives (2, 3, 6). Entry 0 is set before the loop because the recurrence reads its predecessor,
// so there must be at least one variable.
void category_offset_map(arma::Col<unsigned int>& offsets,
                         const arma::Col<unsigned int>& num_categories,
                         unsigned int num_variables) {
    offsets.set_size(num_variables);
    offsets(0) = num_categories(0) - 1;
    for (unsigned int i = 1; i < num_variables; ++i) {
        offsets(i) = offsets(i - 1) + num_categories(i) - 1;
    }
}

// Shifts the end offsets one place, since a variable's block starts where the previous one ends:
// (2, 3, 6) becomes (0, 2, 3).
void start_offsets_from_end(arma::Col<unsigned int>& starts,
                            const arma::Col<unsigned int>& end_offsets,
                            unsigned int num_variables) {
    starts.set_size(num_variables);
    for (unsigned int j = 0; j < num_variables; ++j) {
        starts(j) = j == 0 ? 0 : end_offsets(j - 1);
    }
}

// Same result as category_offset_map followed by start_offsets_from_end, without the intermediate
// vector. The last variable's K is not read, as no block follows it.
void threshold_start_offsets(arma::Col<unsigned int>& offsets,
                             const arma::Col<unsigned int>& num_categories,
                             unsigned int num_variables) {
    offsets.zeros(num_variables);
    for (unsigned int j = 1; j < num_variables; ++j) {
        offsets(j) = offsets(j - 1) + num_categories(j - 1) - 1;
    }
}

// For K = (3, 2) the variables come out as (0, 0, 1) and the categories as (1, 2, 1).
// `num_thresholds` must equal the sum of K_j - 1, because it sizes the outputs while the loops
// decide how many entries are written.
void threshold_stat_index_map(arma::Col<unsigned int>& stat_variable,
                              arma::Col<double>& stat_category,
                              const arma::Col<unsigned int>& num_categories,
                              unsigned int num_thresholds,
                              unsigned int num_variables) {
    stat_variable.zeros(num_thresholds);
    stat_category.zeros(num_thresholds);
    unsigned int i = 0;
    for (unsigned int j = 0; j < num_variables; ++j) {
        const unsigned int K = num_categories(j);
        for (unsigned int k = 1; k < K; ++k) {
            stat_variable(i) = j;
            stat_category(i) = static_cast<double>(k);
            ++i;
        }
    }
}

void sigma_lower_tri_indices(arma::Mat<unsigned int>& pairs, unsigned int num_variables) {
    const unsigned int p = num_variables;
    pairs.zeros(2, p * (p - 1) / 2);
    unsigned int e = 0;
    // Written as b + 1 < p so that p = 0 does not wrap. The smaller index is the outer loop, which
    // gives (1,0), (2,0), (2,1) for p = 3, the order pair_index_map and lower_tri_indices also
    // follow.
    for (unsigned int b = 0; b + 1 < p; ++b) {
        for (unsigned int a = b + 1; a < p; ++a) {
            pairs(0, e) = a;
            pairs(1, e) = b;
            ++e;
        }
    }
}

void sigma_lower_tri_indices_with_diagonal(arma::Mat<unsigned int>& pairs,
                                           unsigned int num_variables) {
    const unsigned int p = num_variables;
    pairs.zeros(2, p + p * (p - 1) / 2);
    unsigned int e = 0;
    for (unsigned int b = 0; b < p; ++b) {
        for (unsigned int a = b; a < p; ++a) {
            pairs(0, e) = a;
            pairs(1, e) = b;
            ++e;
        }
    }
}

arma::Col<unsigned int> lower_tri_indices(unsigned int num_variables) {
    // The -1 leaves out the diagonal: p = 3 gives 1, 2, 5, the cells (1,0), (2,0) and (2,1).
    const arma::uvec idx = arma::trimatl_ind(arma::size(num_variables, num_variables), -1);
    return arma::conv_to<arma::Col<unsigned int> >::from(idx);
}

void pair_index_map(arma::Mat<unsigned int>& map, unsigned int num_variables,
                    unsigned int num_thresholds) {
    const unsigned int p = num_variables;
    map.zeros(p, p);
    for (unsigned int a = 0; a < p; ++a) {
        for (unsigned int b = a + 1; b < p; ++b) {
            // Smaller indices before a use up a p - a (a + 1) / 2 pairs, and b - a - 1 is the
            // place within a's own run. With p = 4 and 5 thresholds, pair (1, 3) sits at 5 + 4 - 1
            // + 1 = 9.
            const unsigned int position = num_thresholds + a * p - a * (a + 1) / 2 + (b - a - 1);
            map(a, b) = position;
            map(b, a) = position;
        }
    }
}

void thresholds_vec_to_mat(arma::mat& threshold_matrix, const arma::vec& pars,
                           const arma::Col<unsigned int>& num_categories,
                           unsigned int num_variables, unsigned int /* max_thresholds */) {
    // Clears but does not resize, so the caller supplies a matrix with a row per variable and
    // enough columns for the largest K_j - 1. Cells past a variable's last threshold stay 0: with
    // K = (3, 2), row 1 fills column 0 only.
    threshold_matrix.zeros();
    unsigned int i = 0;
    for (unsigned int j = 0; j < num_variables; ++j) {
        const unsigned int K = num_categories(j);
        if (K == 0) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
        for (unsigned int k = 0; k + 1 < K; ++k) {
            threshold_matrix(j, k) = pars(i);
            ++i;
        }
    }
}

void interactions_vec_to_mat(arma::mat& interaction_matrix, const arma::vec& pars,
                             const arma::Col<unsigned int>& lower_indices,
                             unsigned int num_variables, unsigned int first,
                             unsigned int end) {
    interaction_matrix.zeros();
    // `end` is exclusive; this test also keeps end - 1 from wrapping when both bounds are 0.
    if (end <= first) {
        throw std::logic_error("Col::subvec(): indices out of bounds or incorrectly used");
    }
    const arma::vec block = pars.subvec(first, end - 1);
    // Relies on `lower_indices` listing cells in interactions-block order, as lower_tri_indices
    // does, and on the block having as many entries as there are indices.
    interaction_matrix.elem(arma::conv_to<arma::uvec>::from(lower_indices)) = block;
    // Copies the lower triangle upwards, so it must follow the assignment above; the diagonal
    // keeps its 0.
    for (unsigned int b = 0; b + 1 < num_variables; ++b) {
        for (unsigned int a = b + 1; a < num_variables; ++a) {
            interaction_matrix(b, a) = interaction_matrix(a, b);
        }
    }
}

UnpackedPars unpack_pars(const arma::vec& pars,
                         const arma::Col<unsigned int>& num_categories,
                         unsigned int num_variables) {
    const unsigned int num_thresholds = count_thresholds(num_categories);
    // An empty or overrunning block is what Armadillo's subvec reports.
    if (num_thresholds == 0 || num_thresholds >= pars.n_elem) {
        throw std::logic_error("Col::subvec(): indices out of bounds or incorrectly used");
    }
    UnpackedPars out;
    out.thresholds = pars.subvec(0, num_thresholds - 1);
    // All entries after the thresholds count as interactions, so `pars` must hold exactly p (p -
    // 1) / 2 of them to fit the lower triangle filled below.
    out.interactions = pars.subvec(num_thresholds, pars.n_elem - 1);
    const arma::uvec lower = arma::trimatl_ind(arma::size(num_variables, num_variables), -1);
    out.interaction_matrix.zeros(num_variables, num_variables);
    out.interaction_matrix.elem(lower) = out.interactions;
    out.interaction_matrix = arma::symmatl(out.interaction_matrix);
    return out;
}
