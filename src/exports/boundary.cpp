// Conversion of .Call arguments into the kinds the native routines take.
#include "exports/boundary.h"
#include "model/validate.h"

#include <cmath>

namespace {

// 2^32: the first value that no longer fits a 32-bit count.
const double unsigned_limit = 4294967296.0;

unsigned int checked_unsigned(double value, const char* name, R_xlen_t index, bool scalar) {
    if (std::isnan(value) || value < 0.0 || value >= unsigned_limit) {
        const std::string where =
            scalar ? std::string("'") + name + "'"
                   : std::string("'") + name + "'[" + std::to_string(index + 1) + "]";
        if (std::isnan(value)) {
            Rcpp::stop("%s is NA; it must be a non-negative whole number.", where);
        }
        Rcpp::stop("%s is %s; it must be a whole number in 0 ... 4294967295.", where,
                   r_number(value));
    }
    return static_cast<unsigned int>(value);
}

}  // namespace

arma::Col<unsigned int> unsigned_vector_arg(SEXP x, const char* name) {
    const Rcpp::NumericVector values(x);
    arma::Col<unsigned int> out(values.size());
    for (R_xlen_t i = 0; i < values.size(); ++i) {
        out[i] = checked_unsigned(values[i], name, i, false);
    }
    return out;
}

unsigned int unsigned_arg(SEXP x, const char* name) {
    return checked_unsigned(Rcpp::as<double>(x), name, 0, true);
}

int int_arg(SEXP x) {
    return Rcpp::as<int>(x);
}

double double_arg(SEXP x) {
    return Rcpp::as<double>(x);
}

bool bool_arg(SEXP x) {
    return Rcpp::as<bool>(x);
}
