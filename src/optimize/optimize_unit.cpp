// Build unit of the optimize folder: its modules compiled together, so that the headers they
// share (Rcpp and Armadillo above all) are parsed, and their templates instantiated, once.
#include "optimize/restriction.cpp"
#include "optimize/root.cpp"
#include "optimize/trust_region.cpp"
#include "optimize/trust_step.cpp"
