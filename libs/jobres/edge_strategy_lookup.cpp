/*
 * Reads values from numbered blocks of a strategy tree and turns lookup exceptions into a logged
 * line and a false result. Each public lookup checks the block number, finds the block and then
 * reads its key. The object holds references to the tree and the top key, so both must outlive it.
 */
#include "libs/jobres/edge_strategy_lookup.h"

#include "libs/jobres/console.h"

namespace jobres {
namespace {
const std::string T_ExposeParameters = "ExposeParameters";

void ReadFailure(const char* name, const std::exception& e) {
  ConsoleErrLine(e.what());
  ConsoleLine(name, "Failed to read value.");
}
}  // namespace

bool EdgeStrategyLookup::checkNumber(const char* name, int n) const {
  if (n >= 1) return true;
  ConsoleLine(name, "The input parameter cannot be less than or equal to 0." + std::to_string(n));
  return false;
}

const Tree& EdgeStrategyLookup::block(int n) const {
  return Member(Member(tree_, topKey_), BlockName(topKey_, n));
}

bool EdgeStrategyLookup::intSetting(const char* name, int n, const std::string& key, int& out,
                                    bool successLine) const {
  if (!checkNumber(name, n)) return false;
  try {
    // out is assigned only after a successful read, so a failure leaves the caller's value in
    // place.
    out = ReadValue<int>(block(n), key);
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
  if (successLine) ConsoleLine(name, "Success to read value :" + std::to_string(out));
  return true;
}

bool EdgeStrategyLookup::jitterList(const char* name, int n, const std::string& key,
                                    std::vector<std::pair<int, int>>& out) const {
  if (!checkNumber(name, n)) return false;
  // A block number below 1 leaves out untouched, while a failed read leaves it empty.
  out.clear();
  std::string text;
  try {
    text = Member(block(n), key).data();
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
  ParseJitterList(text, out);
  return true;
}

template <typename T>
bool EdgeStrategyLookup::exposeValue(const char* name, int n, int t, const std::string& key,
                                     T& out) const {
  if (!checkNumber(name, n)) return false;
  try {
    const Tree* entry = FindExposeEntry(Member(block(n), T_ExposeParameters), t);
    // No entry for t is reported by the result alone, without a console line.
    if (!entry) return false;
    out = ReadValue<T>(*entry, key);
    return true;
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
}

// The template body is visible only here, so each type that callers use needs an instantiation.
template bool EdgeStrategyLookup::exposeValue<int>(const char*, int, int, const std::string&,
                                                   int&) const;
template bool EdgeStrategyLookup::exposeValue<double>(const char*, int, int, const std::string&,
                                                      double&) const;

}  // namespace jobres
