/*
 * Keeps an INI-like text in memory as sections of key and value strings, plus free lines that are
 * neither. Parse empties the state, then passes headers to AddSection and pairs to SetInCurrent,
 * so currentSection decides where a pair lands. Typed setters store text, and typed getters
 * convert it on each read. Import and Export add file access to Parse and the stream operator.
 */
#include "core/io/config_file_handler.h"

#include <sstream>

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>

#include "core/io/atomic_file.h"
#include "core/io/io_log.h"
#include "core/io/wide_path.h"

namespace {

std::string Str(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

// Only the low byte counts: 256 gives false, 257 gives true.
ConfigFileHandler::ConfigFileHandler(int keepOrder) : keepOrder((keepOrder & 0xFF) != 0) {}

// Swapping with an empty vector also releases its memory. keepOrder stays as it was, and the next
// pair goes to the unnamed section.
void ConfigFileHandler::Clear() {
  std::vector<std::string>().swap(freeLines);
  sections.clear();
  std::vector<std::string>().swap(sectionOrder);
  currentSection.clear();
}

bool ConfigFileHandler::Import(const std::wstring& path) {
  std::ifstream in;
  OpenInputStreamWide(in, path, std::ios_base::in);
  // A failed open returns before Parse, so the contents held so far survive.
  if (!in.is_open()) {
    core_io::LogCore("ConfigFileHandler::Import", L"open file " + path + L" failed");
    return false;
  }
  return Parse(in);
}

bool ConfigFileHandler::Export(const std::wstring& path) const {
  const std::string target = WidePathToUtf8(path);
  bool ok = !target.empty();
  if (ok) {
    AtomicFile file(target);
    std::ostringstream text;
    text << *this;
    const std::string bytes = text.str();
    ok = file.Write(bytes.data(), bytes.size()) && file.Commit();
  }
  if (!ok) core_io::LogCore("ConfigFileHandler::Export", L"open file " + path + L" failed");
  return ok;
}

bool ConfigFileHandler::Parse(std::istream& in) {
  Clear();
  std::string line;
  // Lines of any length are read whole.
  while (std::getline(in, line)) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == ' ')) --end;
    line.resize(end);
    // Tested before the search for '=', so [a=b] opens a section named a=b.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      AddSection(line.substr(1, line.size() - 2).c_str());
      continue;
    }
    // The first '=' splits the line: "k = a=b" gives key k and value a=b. Spaces before the key
    // stay part of it.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      size_t keyEnd = eq;
      while (keyEnd > 0 && line[keyEnd - 1] == ' ') --keyEnd;
      size_t valueBegin = eq + 1;
      while (valueBegin < line.size() && line[valueBegin] == ' ') ++valueBegin;
      ParseKeyValue(line.substr(0, keyEnd).c_str(), line.substr(valueBegin).c_str());
      continue;
    }
    if (!line.empty()) freeLines.push_back(line);
  }
  return true;
}

// A repeated name selects the existing section again: later pairs join the earlier ones and its
// place in the order stays.
void ConfigFileHandler::AddSection(const char* name) {
  currentSection = Str(name);
  if (std::find(sectionOrder.begin(), sectionOrder.end(), currentSection) == sectionOrder.end()) {
    sectionOrder.push_back(currentSection);
    sections.try_emplace(currentSection);
  }
}

bool ConfigFileHandler::GetSection(std::map<std::string, std::string>& out, const char* name) const {
  const auto it = sections.find(Str(name));
  if (it == sections.end()) return false;
  // Keys already present in out keep their values, since emplace does not overwrite.
  for (const auto& [key, entry] : it->second) out.emplace(key, entry.value);
  return true;
}

void ConfigFileHandler::BeginUnnamedSection() {
  if (sectionOrder.empty()) sectionOrder.emplace_back();
}

// The first value wins, unlike in SetInSection: a key repeated within a section of parsed text is
// ignored.
void ConfigFileHandler::SetInCurrent(const char* key, const std::string& value) {
  BeginUnnamedSection();
  // A section created here is not put into sectionOrder: with keepOrder set it
  // is not written.
  Section& section = sections[currentSection];
  const std::string k = Str(key);
  if (section.find(k) != section.end()) return;
  // No code here removes a single entry, so the size is a fresh rank: the third key gets 2.
  const uint64_t order = section.size();
  section.emplace(k, Entry{order, value});
}

void ConfigFileHandler::SetInSection(const char* key, const std::string& value, const char* sectionName) {
  // A null or empty name means the current section here, but the unnamed one in the getters. After
  // AddSection("A"), a value set with a null section goes to A, and GetString with null does not
  // look there.
  const std::string name = (sectionName == nullptr || *sectionName == '\0') ? currentSection : std::string(sectionName);
  auto it = sections.find(name);
  if (it == sections.end()) {
    it = sections.try_emplace(name).first;
    // The unnamed section may already be listed without existing yet.
    if (std::find(sectionOrder.begin(), sectionOrder.end(), name) == sectionOrder.end()) {
      sectionOrder.push_back(name);
    }
  }
  Section& section = it->second;
  const std::string k = Str(key);
  auto entry = section.find(k);
  if (entry != section.end()) {
    // The entry keeps its rank and so its place in ordered output.
    entry->second.value = value;
  } else {
    const uint64_t order = section.size();
    section.emplace(k, Entry{order, value});
  }
}

void ConfigFileHandler::SetBool(const char* key, bool value) { SetInCurrent(key, value ? "true" : "false"); }
void ConfigFileHandler::SetInt(const char* key, int value) { SetInCurrent(key, std::to_string(value)); }
// std::to_string writes six decimals: 2.5 is stored as 2.500000.
void ConfigFileHandler::SetDouble(const char* key, double value) { SetInCurrent(key, std::to_string(value)); }
void ConfigFileHandler::ParseKeyValue(const char* key, const char* value) { SetInCurrent(key, Str(value)); }

void ConfigFileHandler::SetBoolIn(const char* key, bool value, const char* section) {
  SetInSection(key, value ? "true" : "false", section);
}
void ConfigFileHandler::SetIntIn(const char* key, int value, const char* section) {
  SetInSection(key, std::to_string(value), section);
}
void ConfigFileHandler::SetDoubleIn(const char* key, double value, const char* section) {
  SetInSection(key, std::to_string(value), section);
}
void ConfigFileHandler::SetDoubleIn(const char* key, const char* section, double value) {
  SetInSection(key, std::to_string(value), section);
}
void ConfigFileHandler::SetString(const char* key, const char* value, const char* section) {
  SetInSection(key, Str(value), section);
}

// Null means that the section or the key is missing. The pointer leads into the stored entry, so
// it must not be kept across Clear or Parse.
const std::string* ConfigFileHandler::FindValue(const char* key, const char* section) const {
  const auto s = sections.find(Str(section));
  if (s == sections.end()) return nullptr;
  const auto e = s->second.find(Str(key));
  if (e == s->second.end()) return nullptr;
  return &e->second.value;
}

bool ConfigFileHandler::GetBool(const char* key, const char* section, bool defaultValue) const {
  const std::string* v = FindValue(key, section);
  if (v == nullptr) return defaultValue;
  // Other text, such as 1 or yes, reads as false; the default serves only for a missing entry.
  return *v == "true" || *v == "True" || *v == "TRUE";
}

int ConfigFileHandler::GetInt(const char* key, const char* section, int defaultValue) const {
  const std::string* v = FindValue(key, section);
  // A leading number is enough, so 12px gives 12; text without one, or a number beyond int, makes
  // std::stoi throw instead of giving the default.
  return v == nullptr ? defaultValue : std::stoi(*v, nullptr, 10);
}

double ConfigFileHandler::GetDouble(const char* key, const char* section, double defaultValue) const {
  const std::string* v = FindValue(key, section);
  return v == nullptr ? defaultValue : std::stod(*v);
}

std::string ConfigFileHandler::GetString(const char* key, const char* section, std::string defaultValue) const {
  const std::string* v = FindValue(key, section);
  return v == nullptr ? defaultValue : *v;
}

void ConfigFileHandler::AddLine(const char* line) { freeLines.push_back(Str(line)); }

void ConfigFileHandler::AddLines(const std::vector<std::string>& lines) {
  // Only leading empty lines are dropped; those after the first non-empty line are kept.
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
  freeLines.insert(freeLines.end(), first, lines.end());
}

int ConfigFileHandler::GetLineCount() const { return static_cast<int>(freeLines.size()); }

// An index out of range throws; a negative one becomes a huge size_t and throws too.
std::string ConfigFileHandler::GetLine(int index) const { return freeLines.at(static_cast<size_t>(index)); }

namespace {

void WriteSection(std::ostream& out, const std::string& name, const ConfigFileHandler::Section& section,
                  bool byOrder) {
  if (!name.empty()) out << '[' << name << ']' << std::endl;
  if (byOrder) {
    // Sorting pointers avoids copying the entries.
    std::vector<const std::pair<const std::string, ConfigFileHandler::Entry>*> entries;
    entries.reserve(section.size());
    for (const auto& e : section) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->second.order < b->second.order; });
    for (const auto* e : entries) out << e->first << " = " << e->second.value << std::endl;
  } else {
    for (const auto& [key, entry] : section) out << key << " = " << entry.value << std::endl;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ConfigFileHandler& handler) {
  // With keepOrder the list decides which sections appear and in what order; otherwise every
  // section is written in the container's own order.
  if (handler.keepOrder) {
    for (const std::string& name : handler.sectionOrder) {
      const auto it = handler.sections.find(name);
      if (it != handler.sections.end()) WriteSection(out, name, it->second, true);
    }
  } else {
    for (const auto& [name, section] : handler.sections) WriteSection(out, name, section, false);
  }
  // Free lines come last, wherever they stood in the parsed text.
  for (const std::string& line : handler.freeLines) out << line << std::endl;
  return out;
}
