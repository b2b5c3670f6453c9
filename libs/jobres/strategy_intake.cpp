#include "libs/jobres/strategy_intake.h"

#include <cctype>
#include <climits>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/res_common.h"

namespace jobres {

int ParseStrategyContent(const std::string& content, Tree& tree,
                         const std::function<void(const std::string&)>& onParseError) {
  if (content.empty()) {
    ConsoleLine("parseContent", " The content is empty:" + content);
    return kEmptyText;
  }
  std::string plain;
  if (!ResCommon::decrypt(content, plain)) {
    ConsoleLine("parseContent",
                "Failed to decrypt the json content.: " + std::to_string(plain.size()));
    return kDecryptFailed;
  }
  try {
    std::istringstream in(plain);
    Tree parsed;
    boost::property_tree::read_json(in, parsed);
    tree.swap(parsed);
  } catch (const std::exception& e) {
    if (onParseError)
      onParseError(e.what());
    else
      ConsoleErrLine(e.what());
    ConsoleLine("parseContent", "Failed to parse the json content:" + std::to_string(tree.size()));
    return kJsonUnparseable;
  }
  if (tree.empty()) {
    ConsoleLine("parseContent", "The json content is empty: " + std::to_string(tree.size()));
    return kEmptyDocument;
  }
  return 0;
}

const Tree& Member(const Tree& node, const std::string& key) {
  for (const auto& child : node)
    if (child.first == key) return child.second;
  throw boost::property_tree::ptree_bad_path("No such node (" + key + ")",
                                             boost::property_tree::ptree::path_type(key, '\0'));
}

int TruncateToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

std::string BlockName(const std::string& prefix, int n) { return prefix + "_" + std::to_string(n); }

namespace {

// An optional sign and one or more digits, nothing else, within the int range.
int StrictInt(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) throw std::invalid_argument("bad int conversion: '" + text + "'");
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      throw std::invalid_argument("bad int conversion: '" + text + "'");
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1)
      throw std::out_of_range("int out of range: '" + text + "'");
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("int out of range: '" + text + "'");
  return static_cast<int>(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void ParseJitterList(const std::string& text, std::vector<std::pair<int, int>>& out) {
  for (std::string piece : Split(text, '|')) {
    std::string bare;
    for (char c : piece)
      if (c != '(' && c != ')') bare.push_back(c);
    std::size_t b = 0, e = bare.size();
    while (b < e && IsClassicSpace(bare[b])) ++b;
    while (e > b && IsClassicSpace(bare[e - 1])) --e;
    const std::vector<std::string> parts = Split(bare.substr(b, e - b), ':');
    if (parts.size() != 2) continue;
    try {
      const int x = StrictInt(parts[0]);
      const int y = StrictInt(parts[1]);
      out.emplace_back(x, y);
    } catch (const std::exception& ex) {
      ConsoleErrLine(ex.what());
    }
  }
}

const Tree* FindExposeEntry(const Tree& exposeParameters, int t) {
  const std::string search = std::to_string(t) + "um";
  for (const auto& child : exposeParameters) {
    const std::string& name = child.first;
    for (std::size_t at = name.find(search); at != std::string::npos;
         at = name.find(search, at + 1)) {
      // The number must not continue another number: 150um is not 50um, nor is
      // -50um or 1.50um; and "um" must end the unit (50umx is not 50um).
      const bool cleanStart =
          at == 0 || !(std::isdigit(static_cast<unsigned char>(name[at - 1])) ||
                       name[at - 1] == '-' || name[at - 1] == '+' || name[at - 1] == '.');
      const std::size_t after = at + search.size();
      const bool cleanEnd =
          after == name.size() || !std::isalnum(static_cast<unsigned char>(name[after]));
      if (cleanStart && cleanEnd) return &child.second;
    }
  }
  return nullptr;
}

}  // namespace jobres
