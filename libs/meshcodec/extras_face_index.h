// The "face_index" list of an extras object read straight off the JSON text.
//
// The list holds one integer per face, millions in a large model, and is the
// bulk of a model file's JSON. Parsed into a JSON tree it costs a node per
// face and is then written out again as text; here it is read as the plain
// list of integers it is, and only the rest of the text (with the list emptied)
// goes through the JSON parser. Internal to the library; exported for its
// tests and for the readers of the face order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// A JSON text with its "face_index" list taken out.
struct FaceIndexCut {
  // The text with the list's elements removed: "[" and "]" stay where they
  // were, everything else is unchanged.
  std::string rest;
  // The list as the JSON library writes it in compact form: "[", the numbers
  // as the text spells them, separated by "," without spaces, "]".
  std::string list_text;
  // The numbers, each within the range of int.
  std::vector<int> values;
};

// Where the list is looked for.
enum class FaceIndexPlace {
  kTopLevel,  // a member of the text's top-level object (an extras text)
  kInExtras,  // a member of the top-level object's "extras" object (a glTF document)
};

// Takes the list out of `json` when the text reads unambiguously: its top-level
// value is an object; on the way to the list (`place`) no key has an escape
// sequence, "extras" (for kInExtras) and "face_index" each appear once in their
// object, "extras" is an object; and the list is an array of integers spelled
// as the JSON grammar has them, without fraction or exponent, none "-0", each
// within int, separated by commas and JSON white space. Then `rest` parses as
// JSON exactly when `json` does, and to the same value but for the emptied
// list; so the JSON library would read the list's elements as `values` and
// write it as `list_text`. Returns false, with `*cut` unspecified, for every
// other text (no list, another type, a float, a string in the list, a key
// given twice, a truncated text, ...), for which the caller parses the whole
// text as before. The rest of the text is checked only for where its strings
// and brackets are: whether it is valid JSON is left to the parser that reads
// `rest`.
bool CutFaceIndex(std::string_view json, FaceIndexPlace place, FaceIndexCut *cut);

}  // namespace draco_sl

#pragma GCC visibility pop
