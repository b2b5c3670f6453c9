#include "libs/meshcodec/step_iges_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "libs/meshcodec/reader_plugin.h"

namespace draco_sl {

std::mutex StepDecoder::decode_mutex;
std::mutex IgesDecoder::decode_mutex;

namespace {

constexpr const char *kReadFailure = "Unable to read input file.";

// OpenCASCADE's STEP parser takes time quadratic in the length of each list
// it reads (20,000 numbers in one list: seconds; 2,000,000: hours), so the
// lists are measured first. A list may hold at most kMaxStepListElements
// elements, and the lists longer than kShortStepList together at most
// kMaxStepListWork squared elements (about as much as one list at the
// bound). Lists of real parts (points, B-spline poles, faces of a shell)
// stay far below both.
constexpr uint64_t kMaxStepListElements = 20000;
constexpr uint64_t kShortStepList = 256;
constexpr uint64_t kMaxStepListWork = kMaxStepListElements * kMaxStepListElements;

// Walks the file in blocks (strings in quotes with '' inside and /* */
// comments are not list syntax) and says why its lists are refused, or
// returns an empty text.
std::string StepListRefusal(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string();  // the reader reports the unreadable file
  std::vector<uint64_t> commas;        // per open list: the commas met so far
  std::vector<char> filled;            // per open list: anything met inside
  uint64_t work = 0;
  enum { kText, kString, kComment } state = kText;
  char previous = 0;
  std::string refusal;
  std::vector<char> block(1 << 20);
  while (refusal.empty()) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && refusal.empty(); ++i) {
      const char c = block[size_t(i)];
      if (state == kString) {
        if (c == '\'') state = kText;  // a doubled quote reopens it at once
        previous = 0;
        continue;
      }
      if (state == kComment) {
        if (previous == '*' && c == '/') {
          state = kText;
          previous = 0;
        } else {
          previous = c;
        }
        continue;
      }
      if (c == '\'' || (previous == '/' && c == '*')) {
        state = c == '\'' ? kString : kComment;
        if (!filled.empty()) filled.back() = 1;
        previous = 0;
        continue;
      }
      previous = c;
      if (c == '(') {
        if (!filled.empty()) filled.back() = 1;
        commas.push_back(0);
        filled.push_back(0);
      } else if (c == ')' && !commas.empty()) {
        const uint64_t elements = filled.back() ? commas.back() + 1 : 0;
        commas.pop_back();
        filled.pop_back();
        if (elements > kShortStepList) work += elements * elements;
        if (work > kMaxStepListWork) {
          refusal = "the lists longer than " + std::to_string(kShortStepList) + " elements are too long together";
        }
      } else if (c == ';') {
        commas.clear();  // an entity ends: a list left open was malformed
        filled.clear();
      } else if (!commas.empty()) {
        if (c == ',') {
          filled.back() = 1;
          if (++commas.back() + 1 > kMaxStepListElements) {
            refusal = "a list holds more than " + std::to_string(kMaxStepListElements) + " elements";
          }
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
          filled.back() = 1;
        }
      }
    }
  }
  close(fd);
  return refusal;
}

StatusOr<std::unique_ptr<Mesh>> ReadCadFile(ReaderPluginFormat format, const std::string &path) {
  ReaderPluginRequest request;
  request.format = format;
  request.path = path.c_str();
  return ReadThroughPluginInSandbox(kCadReaderPlugin, request, kReadFailure);
}

}  // namespace

// OpenCASCADE runs in a child process: it crashes and recurses without end on
// malformed files.
StatusOr<std::unique_ptr<Mesh>> StepDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  if (const std::string refusal = StepListRefusal(path); !refusal.empty()) {
    ReportMessage("StepDecoder: " + refusal + " for the STEP reader; " + path + " is not read");
    return Status(Status::IO_ERROR, kReadFailure);
  }
  return ReadCadFile(ReaderPluginFormat::kStep, path);
}

StatusOr<std::unique_ptr<Mesh>> IgesDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  return ReadCadFile(ReaderPluginFormat::kIges, path);
}

}  // namespace draco_sl
