#pragma once
// The single front through which stored strategy texts become plain text: the
// current package format (ppDecryptContent) and the old scrambled format.
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

// Current package format (exported). The stored text is hexadecimal: its first
// 256 characters encipher the digest text, the rest the body; the content
// cipher is the one selected in jobres_settings.h. On success the plain text is
// the body and `check` tells whether its MD5 text equals the digest text.
bool ppDecryptContent(const std::string& stored, std::string& plain, bool& check);
// The same from one file into another (written whole or not at all).
bool ppDecryptFile(const std::string& inputPath, const std::string& outputPath, bool& check);

namespace vantorix {

class TechbagDecrypt {
 public:
  // A fixed underlying type: callers may pass any int, and values other than
  // 0 and 1 must stay defined.
  enum DecryptType : int { OldVersion = 0, NewVersion = 1, NewThenOld = 2 };

  static TechbagDecrypt* instance();

  // Any type value other than 0 and 1 behaves as NewThenOld.
  bool decrypt(const std::string& stored, std::string& plain, bool& check, DecryptType type);
  bool decryptContent(const std::string& stored, std::string& plain, bool& check);
  bool decryptFile(const std::string& inputPath, const std::string& outputPath, bool& check);
};

// The old format: byte i XOR the low 8 bits of n + i - n / (i + 1) - A, with n
// the text length and A the addend setting. Its own inverse.
bool decryptContentOldVersion(const std::string& stored, std::string& plain);

}  // namespace vantorix

#pragma GCC visibility pop
