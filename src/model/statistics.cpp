// Sufficient statistics, response-pattern statistics and de-duplication of data rows.
#include "model/statistics.h"
#include "model/layout.h"
#include "model/validate.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

void sufficient_statistics_omrf(arma::vec& stats, const arma::mat& X,
                                const arma::Col<unsigned int>& num_categories,
                                unsigned int num_variables, unsigned int num_thresholds,
                                unsigned int num_parameters, double pair_weight) {
    arma::Mat<unsigned int> pairs;
    sigma_lower_tri_indices(pairs, num_variables);
    arma::Col<unsigned int> stat_variable;
    arma::Col<double> stat_category;
    threshold_stat_index_map(stat_variable, stat_category, num_categories, num_thresholds,
                             num_variables);
    stats.zeros(num_parameters);
    for (unsigned int i = 0; i < num_parameters; ++i) {
        if (i < num_thresholds) {
            const double code = stat_category(i);
            stats(i) = static_cast<double>(arma::accu(X.col(stat_variable(i)) == code));
        } else {
            const unsigned int e = i - num_thresholds;
            stats(i) = pair_weight * arma::dot(X.col(pairs(0, e)), X.col(pairs(1, e)));
        }
    }
}

arma::mat cpp_build_permutations_stats(const arma::mat& patterns, unsigned int num_parameters,
                                       unsigned int num_thresholds,
                                       arma::Col<unsigned int> num_categories) {
    const unsigned int p = num_categories.n_elem;
    check_num_categories(num_categories, p, 1);
    check_parameter_count(num_categories, p);
    check_category_codes(patterns, num_categories, p, "patterns");
    arma::Col<unsigned int> stat_variable;
    arma::Col<double> stat_category;
    threshold_stat_index_map(stat_variable, stat_category, num_categories, num_thresholds, p);
    arma::Mat<unsigned int> pairs;
    sigma_lower_tri_indices(pairs, p);
    const unsigned int num_pairs = pairs.n_cols;
    const unsigned int filled = count_thresholds(num_categories);

    arma::mat out(patterns.n_rows, num_parameters, arma::fill::zeros);
    for (arma::uword r = 0; r < patterns.n_rows; ++r) {
        for (unsigned int i = 0; i < filled; ++i) {
            if (patterns(r, stat_variable(i)) == stat_category(i)) {
                out(r, i) = 1.0;
            }
        }
        for (unsigned int e = 0; e < num_pairs; ++e) {
            out(r, num_thresholds + e) = patterns(r, pairs(0, e)) * patterns(r, pairs(1, e));
        }
    }
    return out;
}

namespace {

// Groups columns of radices `radix` into words, as many to a word as keep the product of
// their radices at most `limit`; returns the number of words and writes each column's word.
// There is at least one word, so that rows without columns have a key too.
arma::uword assign_words(const std::vector<std::uint64_t>& radix,
                         std::vector<arma::uword>& word_of, std::uint64_t limit) {
    arma::uword num_words = 0;
    std::uint64_t capacity = 1;   // product of the radices in the current word
    word_of.resize(radix.size());
    for (arma::uword j = 0; j < radix.size(); ++j) {
        if (j == 0 || capacity > limit / radix[j]) {
            ++num_words;
            capacity = 1;
        }
        capacity *= radix[j];
        word_of[j] = num_words - 1;
    }
    return std::max<arma::uword>(num_words, 1);
}

// splitmix64's finaliser, word by word: every bit of the key reaches every bit of the hash.
std::uint64_t hash_word(std::uint64_t h, std::uint64_t word) {
    h ^= word + 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

std::uint64_t hash_words(const std::uint64_t* key, arma::uword num_words) {
    std::uint64_t h = 0;
    for (arma::uword w = 0; w < num_words; ++w) {
        h = hash_word(h, key[w]);
    }
    return h;
}

// Distinct keys of a few words each, in first-occurrence order, with counts. Open
// addressing kept at most a quarter full, so that most keys are found at their first probe;
// a slot holds the key's first word, 1 + the key's index and its count, so that a one-word
// key (the usual case) is found and counted with one memory access. A slot is the top bits of the
// key's hash. The table grows with the distinct keys, not with the rows, so that it stays
// in cache. The two adds hash differently: a table takes all its keys through one of them.
class DistinctKeys {
public:
    explicit DistinctKeys(arma::uword num_words)
        : num_words_(num_words), table_(64), shift_(64 - 6) {}

    // A key of num_words words.
    void add(const std::uint64_t* key, arma::uword row) {
        const std::uint64_t h = hash_words(key, num_words_);
        const arma::uword mask = table_.size() - 1;
        arma::uword slot = h >> shift_;
        while (table_[slot].entry != 0) {
            Slot& seen = table_[slot];
            if (seen.first_word == key[0] && same_rest(key, seen.entry - 1)) {
                ++seen.count;
                return;
            }
            slot = (slot + 1) & mask;
        }
        insert(key, h, slot, row);
    }

    // A key of one word (num_words is 1): small enough to be inlined into the loop over the
    // rows. Its hash is one product (Fibonacci hashing), whose top bits depend on every bit
    // of the key.
    void add(std::uint64_t key, arma::uword row) {
        const std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
        const arma::uword mask = table_.size() - 1;
        arma::uword slot = h >> shift_;
        while (table_[slot].entry != 0) {
            if (table_[slot].first_word == key) {
                ++table_[slot].count;
                return;
            }
            slot = (slot + 1) & mask;
        }
        insert(&key, h, slot, row);
    }

    // Row of X where each distinct key first appeared, in first-occurrence order.
    const std::vector<arma::uword>& first_rows() const { return first_row_; }

    // Row d of `unique_rows`: the truncated codes of row first_row[d] of X (first p columns).
    void write(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X,
               arma::uword p) const {
        const arma::uword u = first_row_.size();
        unique_rows.set_size(u, p);
        row_counts.set_size(u);
        if (u == 0) {
            return;   // zero-row data: no element memory to touch
        }
        for (arma::uword j = 0; j < p; ++j) {
            const double* column = X.colptr(j);
            double* out = unique_rows.colptr(j);
            for (arma::uword d = 0; d < u; ++d) {
                out[d] = static_cast<double>(static_cast<int>(column[first_row_[d]]));
            }
        }
        for (const Slot& filled : table_) {
            if (filled.entry != 0) {
                row_counts[filled.entry - 1] = static_cast<double>(filled.count);
            }
        }
    }

private:
    // Value-initialised (zero) slots are empty.
    struct Slot {
        std::uint64_t first_word;
        arma::uword entry;   // 1 + index of the distinct key; 0 marks an empty slot
        arma::uword count;   // rows with the key so far
    };

    // A new key into the empty `slot` its probe ended at.
    void insert(const std::uint64_t* key, std::uint64_t h, arma::uword slot, arma::uword row) {
        rest_.insert(rest_.end(), key + 1, key + num_words_);
        hashes_.push_back(h);
        first_row_.push_back(row);
        table_[slot] = Slot{key[0], static_cast<arma::uword>(first_row_.size()), 1};
        if (4 * first_row_.size() > table_.size()) {
            grow();
        }
    }

    // Words 1 ... num_words - 1 of `key` against those of distinct key d.
    bool same_rest(const std::uint64_t* key, arma::uword d) const {
        const std::uint64_t* seen = rest_.data() + d * (num_words_ - 1);
        for (arma::uword w = 1; w < num_words_; ++w) {   // a call to memcmp costs more
            if (key[w] != seen[w - 1]) {
                return false;
            }
        }
        return true;
    }

    void grow() {
        std::vector<Slot> old(2 * table_.size());
        old.swap(table_);
        --shift_;
        const arma::uword mask = table_.size() - 1;
        for (const Slot& filled : old) {
            if (filled.entry == 0) {
                continue;
            }
            arma::uword slot = hashes_[filled.entry - 1] >> shift_;
            while (table_[slot].entry != 0) {
                slot = (slot + 1) & mask;
            }
            table_[slot] = filled;
        }
    }

    arma::uword num_words_;
    std::vector<Slot> table_;
    int shift_;   // 64 - log2(table size)
    std::vector<std::uint64_t> rest_;    // words after the first, num_words_ - 1 per key
    std::vector<std::uint64_t> hashes_;
    std::vector<arma::uword> first_row_;  // row of X where each key first appeared
};

// Rows handled at a time by the checked de-duplication: long enough runs of each column for
// the reads to stream (smaller blocks measured slower), short enough for the block's key
// words (128 KB a word) to stay in cache while the columns are folded in.
const arma::uword rows_per_block = 16384;

// Key words of the checked de-duplication are built in double arithmetic, which the
// compiler vectorises (64-bit integer products it does not); below 2^53 every integer, so
// every word, is exact.
const std::uint64_t exact_double_limit = std::uint64_t(1) << 53;

// Folds one column into its rows' key words: word = word * (K + 1) + digit, the digit being
// the truncated code, or K for an entry that is not a code (NaN included). Rows that share a
// key are then all valid or all invalid, so validity is checked on the distinct rows only.
// The fallback digit is a variable, not a constant: the conversion then stays unconditional
// and the loop vectorises (the first choice is a minimum). `Int` holds every digit (int
// unless K exceeds its range).
template <typename Int>
void fold_code_digits(double* word, const double* column, arma::uword rows,
                      double num_codes) {
    const double radix = num_codes + 1.0;
#ifdef _OPENMP
#pragma omp simd
#endif
    for (arma::uword i = 0; i < rows; ++i) {
        const double x = column[i];
        const double below = x < num_codes ? x : num_codes;   // NaN too goes to K
        const double digit = below >= 0.0 ? below : num_codes;
        word[i] = word[i] * radix + static_cast<double>(static_cast<Int>(digit));
    }
}

// A key word built in double arithmetic (an integer below 2^53) as an integer.
inline std::uint64_t integer_word(double word) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(word));
}

// Whether the listed rows of X hold codes 0 ... K_j - 1 in each of the first p columns.
bool rows_hold_codes(const arma::mat& X, const std::vector<arma::uword>& rows,
                     const arma::Col<unsigned int>& num_categories, unsigned int p) {
    for (unsigned int j = 0; j < p; ++j) {
        const double* column = X.colptr(j);
        const double upper = static_cast<double>(num_categories[j]);
        for (const arma::uword row : rows) {
            if (!(column[row] >= 0.0 && column[row] < upper)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void get_data_unique(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X) {
    // Every row as a few words that identify it exactly: the truncated codes shifted by
    // their column's smallest code, packed in mixed radix, filled column by column so that
    // X is read in its own order. Truncation is monotone, so the extreme codes are those of
    // the extreme entries.
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    std::vector<int> lowest(p);
    std::vector<std::uint64_t> radix(p);
    for (arma::uword j = 0; j < p; ++j) {
        const double* column = X.colptr(j);
        double low = n > 0 ? column[0] : 0.0;
        double high = low;
        for (arma::uword i = 1; i < n; ++i) {
            low = std::min(low, column[i]);
            high = std::max(high, column[i]);
        }
        lowest[j] = static_cast<int>(low);
        radix[j] = static_cast<std::uint64_t>(
                       static_cast<std::int64_t>(static_cast<int>(high)) - lowest[j]) + 1;
    }
    std::vector<arma::uword> word_of;
    const arma::uword num_words = assign_words(radix, word_of, UINT64_MAX);
    std::vector<std::uint64_t> keys(n * num_words, 0);
    for (arma::uword j = 0; j < p; ++j) {
        const double* column = X.colptr(j);
        std::uint64_t* word = keys.data() + word_of[j];
        for (arma::uword i = 0; i < n; ++i) {
            const std::int64_t code = static_cast<int>(column[i]);
            word[i * num_words] = word[i * num_words] * radix[j] +
                                  static_cast<std::uint64_t>(code - lowest[j]);
        }
    }
    DistinctKeys distinct(num_words);
    for (arma::uword i = 0; i < n; ++i) {
        if (num_words == 1) {
            distinct.add(keys[i], i);
        } else {
            distinct.add(keys.data() + i * num_words, i);
        }
    }
    distinct.write(unique_rows, row_counts, X, p);
}

bool get_data_unique_codes(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X,
                           const arma::Col<unsigned int>& num_categories, unsigned int p) {
    // Column j takes K_j + 1 digits: its codes and one for anything else. X is read once,
    // block by block, each column folded into the block's words while the words stay in
    // cache.
    std::vector<std::uint64_t> radix(p);
    for (unsigned int j = 0; j < p; ++j) {
        radix[j] = std::uint64_t(num_categories[j]) + 1;
    }
    std::vector<arma::uword> word_of;
    const arma::uword num_words = assign_words(radix, word_of, exact_double_limit);
    const arma::uword block = std::min(rows_per_block, X.n_rows);
    std::vector<double> words(block * num_words);   // word-major, `block` rows per word
    std::vector<std::uint64_t> key(num_words);
    DistinctKeys distinct(num_words);
    for (arma::uword first = 0; first < X.n_rows; first += block) {
        const arma::uword rows = std::min(block, X.n_rows - first);
        std::fill(words.begin(), words.end(), 0.0);
        for (unsigned int j = 0; j < p; ++j) {
            double* word = words.data() + word_of[j] * block;
            const double* column = X.colptr(j) + first;
            const double num_codes = static_cast<double>(num_categories[j]);
            if (num_categories[j] <= static_cast<unsigned int>(INT_MAX)) {
                fold_code_digits<int>(word, column, rows, num_codes);
            } else {
                fold_code_digits<std::int64_t>(word, column, rows, num_codes);
            }
        }
        if (num_words == 1) {
            for (arma::uword i = 0; i < rows; ++i) {
                distinct.add(integer_word(words[i]), first + i);
            }
            continue;
        }
        for (arma::uword i = 0; i < rows; ++i) {
            for (arma::uword w = 0; w < num_words; ++w) {
                key[w] = integer_word(words[w * block + i]);
            }
            distinct.add(key.data(), first + i);
        }
    }
    if (!rows_hold_codes(X, distinct.first_rows(), num_categories, p)) {
        return false;
    }
    distinct.write(unique_rows, row_counts, X, p);
    return true;
}
