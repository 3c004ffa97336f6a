// What other folders may call from posterior sampling: the Fisher-MALA kernel and its records.
#ifndef PELMORA_SAMPLERS_KERNEL_H
#define PELMORA_SAMPLERS_KERNEL_H

#endif
