#pragma once
// INI-style configuration kept in memory: sections of key/value text, read from
// and written to text files ("[SECTION]" headers, "key = value" lines).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class ConfigFileHandler {
 public:
  struct Entry {
    uint64_t order = 0;  // number of keys the section held when this key was added
    std::string value;
  };
  using Section = std::map<std::string, Entry>;

  // keepOrder (low byte counts): non-zero writes sections and keys in the order
  // they were added; zero writes them sorted by name.
  explicit ConfigFileHandler(int keepOrder = 0);

  // Replaces the content by the parsed file; false (content kept, core log line)
  // when the file cannot be opened.
  bool Import(const std::wstring& path);
  // Writes the text form; false when the file cannot be created or written. The
  // file is replaced only when complete.
  bool Export(const std::wstring& path) const;
  // Clears, then reads the whole stream. Always true.
  bool Parse(std::istream& in);
  void Clear();

  // Selects a section (created when new); the unnamed section is "".
  void AddSection(const char* name);
  // Adds the section's pairs to out (keys already in out keep their values);
  // false when the section does not exist.
  bool GetSection(std::map<std::string, std::string>& out, const char* name) const;
  void BeginUnnamedSection();

  // Setters on the current section: an existing key keeps its value.
  void SetBool(const char* key, bool value);
  void SetInt(const char* key, int value);
  void SetDouble(const char* key, double value);
  void ParseKeyValue(const char* key, const char* value);

  // Setters on a named section ("" = the current one): an existing key is replaced.
  void SetBoolIn(const char* key, bool value, const char* section);
  void SetIntIn(const char* key, int value, const char* section);
  void SetDoubleIn(const char* key, double value, const char* section);
  void SetDoubleIn(const char* key, const char* section, double value);
  void SetString(const char* key, const char* value, const char* section);

  // Getters: the default when the section or key is missing. GetInt and
  // GetDouble throw std::invalid_argument / std::out_of_range on values that are
  // not numbers; text after a number is ignored.
  bool GetBool(const char* key, const char* section, bool defaultValue) const;
  int GetInt(const char* key, const char* section, int defaultValue) const;
  double GetDouble(const char* key, const char* section, double defaultValue) const;
  std::string GetString(const char* key, const char* section, std::string defaultValue) const;

  // Free lines: text that is neither a header nor a pair, written after all sections.
  void AddLine(const char* line);
  // Appends from the first non-empty line on.
  void AddLines(const std::vector<std::string>& lines);
  int GetLineCount() const;
  std::string GetLine(int index) const;

  friend std::ostream& operator<<(std::ostream& out, const ConfigFileHandler& handler);

 private:
  const std::string* FindValue(const char* key, const char* section) const;
  void SetInCurrent(const char* key, const std::string& value);
  void SetInSection(const char* key, const std::string& value, const char* section);

  std::vector<std::string> freeLines;
  std::map<std::string, Section> sections;
  std::string currentSection;
  std::vector<std::string> sectionOrder;
  bool keepOrder;
};

std::ostream& operator<<(std::ostream& out, const ConfigFileHandler& handler);
