// What other folders may call from the dense kernels: packed products, Cholesky
// factorisations and solves of large symmetric matrices, and the scratch buffers they use.
// The folder sits below the model and depends on nothing else of the package.
#ifndef PELMORA_DENSE_DENSE_H
#define PELMORA_DENSE_DENSE_H

#include "dense/kernels.h"
#include "dense/memory.h"

#endif
