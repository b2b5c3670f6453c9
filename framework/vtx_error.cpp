/*
 * Turns an algorithm's error code into the description and front-end code that a result line
 * carries. Constant tables feed two maps, each built on first use and never changed afterwards,
 * and EncapsulateError looks a code up in both. The lookups treat an unknown code differently: a
 * missing front-end code falls back to kUnmappedFrontEndCode, while a missing description throws.
 * A new code therefore needs a row in the description list as well as a front-end pair.
 */
#include "framework/vtx_error.h"

#include <mutex>
#include <stdexcept>

#include "framework/tool_logger.h"

namespace {

// The description list in its source order. Where a code is listed twice the
// first text wins (emplace keeps it), so -12 stays "Illegal model matrix".
const std::pair<std::int32_t, const char*> kDescriptionList[] = {
    {-201, "Got exception"},
    {-100, "Illegal input parameters"},
    {-1000, "General default error"},
    {-102, "Input parameter number is invalid"},
    {-1, "Used for general draco errors"},
    {-2, "Error when handling input or output stream"},
    {-3, "Invalid parameter passed to a function"},
    {-4, "Input not compatible with the current version"},
    {-5, "Input was created with an unknown version of the library"},
    {-6, "Input contains feature that is not supported"},
    {-7, "Empty or bad model"},
    {-8, "Thickness exceeds maximum value"},
    {-9, "Input model already hollowed"},
    {-10, "Thickness not positive (must > 0)"},
    {-12, "Illegal model matrix"},
    {-11, "Illegal quality parameter"},
    {-12, "Unsupported convert mode, not 1 or 2"},
    {-51, "Unsupported tag type, not 0 or 1"},
    {-52, "Open picture failed"},
    {-53, "Illegal input params"},
    {-54, "Bool operation failed"},
    {-55, "Tag outbound"},
    {-56, "Font setting error"},
    {-70, "Punch error"},
    {-71, "Not punch throught model"},
    {-72, "model intersect lack error"},
    {-73, "model mesh disapper error"},
    {-120, "Detect model parameters failed"},
    {-130, "Parsed JSON string empty"},
    {-131, "Illegal parsing JSON format"},
    {-140, "Mesh empty"},
    {-141, "repair parse failed"},
    {-300, "Load file error in repair model"},
    {-301, "Param error when fixing hole in repair model"},
    {-302, "Soup cannot make a mesh in repair model"},
    {-303, "Write file error in repair model"},
    {-304, "Remove intersect shell failed in repair model"},
    {-350, "axis error, can be only in [0, 2]"},
    {-351, "axis error, can be only in [0, 2]"},
    {-352, "matrix error, must be 4x4"},
    {-400, "detect mutation input params are illegal"},
    {-401, "detect thickness input params are illegal"},
    {-450, "model place fail"},
    {-500, "split input value error"},
    {-501, "split load file error"},
    {-502, "split mesh json size error"},
    {-503, "split size error"},
    {-504, "split output file name error"},
    {-505, "split json error"},
    {-506, "split write file error"},
    {-507, "split mesh no json"},
    {-508, "shells num exceeds limit"},
    {-509, "Split output file names size is not equal to output part paths size"},
    {-550, "straighten throught maximum area"},
    {-551, "straighten throught minimum height"},
    {-552, "straighten throught minimum projtection area"},
    {-553, "straighten throught maximum projtection area"},
    {-554, "straighten throught bjd head failed"},
    {-555, "straighten throught bjd head not found"},
    {-556, "straighten invalid step"},
    {-557, "straighten invalid weight"},
    {-558, "straighten weight are zero"},
    {-559, "straighten all pose out bound"},
    {-560, "straighten opengl error"},
    {-600, "add support failed"},
    {-601, "add support point list empty"},
    {-602, "support split error"},
    {-603, "support trim error"},
    {-604, "generate scaffold support error"},
    {-605, "calculate scaffold points from mesh error"},
    {-606, "generate scaffold points from mesh error"},
    {-607, "generate scaffold base board error"},
    {-608, "scaffold base empty"},
    {-650, "strut params empty"},
    {-700, "slice slicer error"},
    {-701, "slice uncompress slice file failed"},
    {-702, "insert slice mode to ini failed"},
    {-703, " calculate q index in dir failed"},
    {-704, "insert string n times at end of each line failed"},
    {-705, "insert q index in file failed"},
    {-706, "replace_pic_after_fill_and_countour"},
    {-707, "replace img based on slicing mode failed"},
    {-708, "resize img resolution for preview error"},
    {-709, "re-compress slice file error"},
    {-710, "slice set parameter error"},
    {-711, "slice supports or base not found"},
    {-712, "slice parse tech bag error"},
    {-713, "The number of files is invalid"},
    {-750, "(un)group model error"},
    {-751, "(un)group model json data error"},
    {-800, "miniature shell convert failed"},
    {-801, "miniature shell write out failed"},
    {-802, "miniature shell ptr error"},
    {-803, "miniature shell mp2 failed"},
    {-804, "miniature shell bool failed"},
    {-805, "miniature shell arc cannot fit"},
    {-806, "miniature shell hole cannot fit"},
    {-807, "miniature shell empty mesh"},
    {-900, "Icu open converter error"},
    {-901, "Convert error"},
    {-902, "Open detector error"},
    {-903, "Detector set text error"},
    {-904, "Detector error"},
    {-905, "Detector get name error"},
};

// The two blanks after the colon are part of the text, which matches what libc++'s own map::at
// throws. Being noreturn, it also tells the compiler that DescriptionOf never goes on to read an
// end iterator.
[[noreturn]] void ThrowKeyNotFound() { throw std::out_of_range("map::at:  key not found"); }

}  // namespace

// Order matters for repeated codes: -201 keeps 41020002 and drops 41020003, and -12 keeps 40012002
// and drops 40004002, so 78 pairs give 76 entries. The size comes from the header constant: one
// row too many fails to compile, but one too few leaves a zero-filled pair that would map code 0
// to 0. Change the constant together with the rows.
const std::pair<std::int32_t, std::int32_t> kFrontEndCodePairs[kFrontEndCodePairCount] = {
    {-2, 41020009},   {-201, 41020002}, {-201, 41020003}, {-100, 41020004}, {-102, 41020005},
    {-130, 41020006}, {-131, 41020007}, {-140, 41020008}, {-1, 40012002},   {-3, 40012002},
    {-4, 40012002},   {-5, 40012002},   {-6, 40012002},   {-7, 40012002},   {-12, 40012002},
    {-8, 40004004},   {-9, 40004005},   {-10, 40004002},  {-11, 40004002},  {-12, 40004002},
    {-51, 40003002},  {-52, 40003002},  {-53, 40003002},  {-54, 40003002},  {-55, 40003006},
    {-56, 40003002},  {-70, 40002002},  {-71, 40002002},  {-72, 40002002},  {-300, 40009002},
    {-301, 40009002}, {-302, 40009002}, {-303, 40009002}, {-304, 40009002}, {-508, 40018004},
    {-550, 40005002}, {-551, 40005002}, {-552, 40005002}, {-553, 40005002}, {-554, 40005002},
    {-555, 41005003}, {-556, 40005002}, {-557, 40005002}, {-558, 40005002}, {-559, 40005002},
    {-560, 40005002}, {-751, 40019002}, {-750, 40019002}, {-600, 40007002}, {-601, 40007002},
    {-602, 40007002}, {-603, 40007002}, {-604, 40007002}, {-605, 40007002}, {-606, 40007002},
    {-607, 40007002}, {-800, 40007002}, {-801, 40007002}, {-802, 40007002}, {-803, 40007002},
    {-804, 40007002}, {-805, 40007002}, {-806, 40007002}, {-807, 40007002}, {-608, 40007002},
    {-650, 41021001}, {-700, 40008002}, {-701, 40008002}, {-702, 40008002}, {-703, 40008002},
    {-704, 40008002}, {-705, 40008002}, {-706, 40008002}, {-707, 40008002}, {-708, 40008002},
    {-709, 40008002}, {-710, 40008002}, {-713, 40008002},
};

// The codes the stored pairs leave out, each with the front-end code of its
// tool's family (41020004 for refused input, 41020003 for a failure that names
// no tool), so that no result line carries a code outside the code table.
const std::pair<std::int32_t, std::int32_t> kAddedFrontEndCodePairs[] = {
    {-1000, 41020003}, {-73, 40002002},  {-120, 40012002}, {-141, 40009002}, {-350, 41020004},
    {-351, 41020004},  {-352, 41020004}, {-400, 41020004}, {-401, 41020004}, {-450, 41020003},
    {-500, 40018004},  {-501, 40018004}, {-502, 40018004}, {-503, 40018004}, {-504, 40018004},
    {-505, 40018004},  {-506, 40018004}, {-507, 40018004}, {-509, 40018004}, {-711, 40008002},
    {-712, 40008002},  {-900, 40003002}, {-901, 40003002}, {-902, 40003002}, {-903, 40003002},
    {-904, 40003002},  {-905, 40003002},
};

// Merges both pair tables into one lookup, 76 entries from the stored pairs and 27 from the added
// ones. The returned reference stays valid and its contents fixed, so callers may keep iterators
// into it.
const std::map<std::int32_t, std::int32_t>& FrontEndCodeMap() {
  static const std::map<std::int32_t, std::int32_t> map = [] {
    std::map<std::int32_t, std::int32_t> m;
    // emplace leaves an existing key alone, which is what makes the first pair win. Assigning
    // through operator[] would let the later row replace it and turn -12 into 40004002.
    for (const auto& [code, front_end] : kFrontEndCodePairs) m.emplace(code, front_end);
    // Runs second so that a code present in both tables would keep its stored pair; an added row
    // can fill a gap but cannot override.
    for (const auto& [code, front_end] : kAddedFrontEndCodePairs) m.emplace(code, front_end);
    return m;
  }();
  return map;
}

namespace vtx {

// The map is never modified after it is built, so references to its strings stay good;
// DescriptionOf relies on this when it returns one.
const std::map<std::int32_t, std::string>& error_descriptions() {
  // Function-local static: built once, safe against concurrent first use.
  static const std::map<std::int32_t, std::string> map = [] {
    std::map<std::int32_t, std::string> m;
    for (const auto& [code, text] : kDescriptionList) m.emplace(code, text);
    return m;
  }();
  return map;
}

// Uses find and an explicit throw rather than at(), whose exception text differs between standard
// libraries. Callers get a reference into the shared map and must copy the string if they want to
// change it.
const std::string& DescriptionOf(std::int32_t code) {
  const auto& map = error_descriptions();
  auto it = map.find(code);
  if (it == map.end()) ThrowKeyNotFound();
  return it->second;
}

// The description is looked up only when the message is empty. VtxError(7, "text") is thus
// accepted although 7 has no description, while VtxError(7) throws. A custom message stays in this
// object: EncapsulateError receives just the code and fetches the description again, so it would
// still throw for 7.
VtxError::VtxError(std::int32_t code_, std::string message_)
    : code(code_), message(message_.empty() ? DescriptionOf(code_) : std::move(message_)) {}

// Code -12, for example, gives frontEndCode 40012002 and the message "Illegal model matrix". Code
// 0 is not described, since success is an empty pointer rather than a code: it logs 0, then 500,
// and throws before the third line.
EncapsulatedError EncapsulateError(std::int32_t code) {
  vx_logger::Logf(spdlog::level::info, "encap_error: {}", code);
  const auto& front_end_map = FrontEndCodeMap();
  auto it = front_end_map.find(code);
  // Each code in the description list has a front-end pair at present, so the fallback is reached
  // only by codes that throw below, and 500 appears in the log but not in a returned error. A
  // description added without a pair would make 500 a returned code.
  const std::int32_t front_end = it == front_end_map.end() ? kUnmappedFrontEndCode : it->second;
  vx_logger::Logf(spdlog::level::info, "front_end_error: {}", front_end);
  EncapsulatedError error;
  error.code = code;
  error.frontEndCode = front_end;
  // This lookup may throw, and it comes after the first two log lines, so the log still names the
  // code that had no description.
  error.message = DescriptionOf(code);
  vx_logger::Logf(spdlog::level::info, "encap_error_msg: {}", error.message);
  return error;
}

}  // namespace vtx
