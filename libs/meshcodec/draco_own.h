#pragma once

// The codec library replaces a few of Draco's functions in every process that
// loads it (libdraco reaches them through its dynamic symbol table; see
// entropy_estimate.cpp, symbol_coding.cpp, corner_table_build.cpp). A lookup
// by name in the process finds those replacements; this finds Draco's own.

namespace draco_sl {

// The definition of the symbol `mangled_name` inside the loaded libdraco
// itself, or null when libdraco is not loaded or does not define it.
void *DracoOwnDefinition(const char *mangled_name);

// The same definition as a pointer to a function of type Fn (a member
// function takes `this` as its first argument).
template <typename Fn>
Fn DracoOwn(const char *mangled_name) {
  return reinterpret_cast<Fn>(DracoOwnDefinition(mangled_name));
}

}  // namespace draco_sl
