// Build unit of the model folder: its modules compiled together, so that the headers they
// share (Rcpp and Armadillo above all) are parsed, and their templates instantiated, once.
#include "model/full_conditional.cpp"
#include "model/layout.cpp"
#include "model/parallel.cpp"
#include "model/priors.cpp"
#include "model/pseudolikelihood.cpp"
#include "model/pseudolikelihood_derivatives.cpp"
#include "model/pseudolikelihood_draws.cpp"
#include "model/statistics.cpp"
#include "model/validate.cpp"
