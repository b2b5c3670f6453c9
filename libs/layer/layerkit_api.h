// LAYERKIT_API marks what liblayerkit exports: the library is compiled with hidden
// visibility and linked with -Bsymbolic-functions, so that its calls to its
// own functions bind inside it, and only the declarations carrying LAYERKIT_API
// (namespace CA) reach its dynamic symbol table. exports.map stays as the
// second guard against dependency code leaking out.
#pragma once

#define LAYERKIT_API __attribute__((visibility("default")))
