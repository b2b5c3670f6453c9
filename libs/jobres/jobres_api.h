// JOBRES_API marks what libjobres exports: the library is compiled with hidden
// visibility and linked with -Bsymbolic-functions, so that its calls to its
// own functions bind inside it, and only the declarations carrying JOBRES_API
// (namespaces jobres and vantorix, the package classes at global scope) reach
// its dynamic symbol table. exports.map stays as the second guard against
// dependency code leaking out.
#pragma once

#define JOBRES_API __attribute__((visibility("default")))
