#pragma once
// What every JSON strategy reader of the tech bag shares: the common intake of
// a stored text into a property tree, member lookup in document order, value
// conversion, the jitter pixel list and the exposure entry of a layer thickness.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

using Tree = boost::property_tree::ptree;

// Empty text 80532, decryption failure 80536, JSON syntax error 80538 (the
// tree keeps its previous document), no top-level member 80537 (the tree holds
// that empty document), else 0. `onParseError` receives the parser's text; by
// default it goes to the error stream.
int ParseStrategyContent(const std::string& content, Tree& tree,
                         const std::function<void(const std::string&)>& onParseError = {});

// The first member named `key` (exact, case-sensitive, document order); throws
// boost::property_tree::ptree_bad_path when there is none.
const Tree& Member(const Tree& node, const std::string& key);

// The node's text converted by stream extraction of the whole text (white space
// around it allowed); throws boost::property_tree::ptree_bad_data otherwise.
template <typename T>
T Convert(const Tree& node) {
  return node.get_value<T>();
}

template <typename T>
T ReadValue(const Tree& node, const std::string& key) {
  return Convert<T>(Member(node, key));
}

// A bound read as a double, truncated toward zero and held within the int range
// (NaN gives 0).
int TruncateToInt(double value);

// "prefix_n" with n in plain decimal.
std::string BlockName(const std::string& prefix, int n);

// Pairs "x:y" separated by "|", each optionally in parentheses. Malformed
// pieces are skipped; a piece whose parts do not convert to int writes the
// conversion error to the error stream.
void ParseJitterList(const std::string& text, std::vector<std::pair<int, int>>& out);

// The exposure entry for a layer thickness of t micrometres: the first member
// (document order) whose name holds "<t>um" as a whole number, so that the entry
// "150um" never answers t = 50. Null when there is none.
const Tree* FindExposeEntry(const Tree& exposeParameters, int t);

}  // namespace jobres

#pragma GCC visibility pop
