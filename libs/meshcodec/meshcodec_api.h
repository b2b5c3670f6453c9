// MESHCODEC_API marks what libmeshcodec exports: the library is compiled with hidden
// visibility and linked with -Bsymbolic-functions, so that its calls to its
// own functions bind inside it, and only the declarations carrying MESHCODEC_API
// (namespace draco_sl) reach its dynamic symbol table. exports.map stays as the
// second guard against dependency code leaking out.
#pragma once

#define MESHCODEC_API __attribute__((visibility("default")))
