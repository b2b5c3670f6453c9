#include "libs/jobres/techbag_decrypt.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/res_common.h"

namespace {

constexpr std::size_t kDigestHexLength = 256;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexToBytes(const std::string& hex, std::size_t begin, std::size_t end) {
  if ((end - begin) % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
  std::string bytes;
  bytes.reserve((end - begin) / 2);
  for (std::size_t i = begin; i < end; i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a hexadecimal text");
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

bool DecryptStored(const std::string& stored, std::string& plain, bool& check) {
  if (stored.size() <= kDigestHexLength) return false;
  auto cipher = jobres::SelectedContentCipher();
  if (!cipher) throw std::runtime_error("no content cipher is selected");
  std::string digest;
  if (!cipher->decryptDigest(HexToBytes(stored, 0, kDigestHexLength), digest) || digest.empty())
    return false;
  std::string body;
  if (!cipher->decryptBody(HexToBytes(stored, kDigestHexLength, stored.size()), body)) return false;
  plain = body;
  if (body.empty()) return false;
  std::string md5;
  ResCommon::GetMd5(md5, body.data(), static_cast<unsigned long>(body.size()));
  check = (md5 == digest);
  return true;
}

}  // namespace

bool ppDecryptContent(const std::string& stored, std::string& plain, bool& check) {
  try {
    return DecryptStored(stored, plain, check);
  } catch (const std::exception& e) {
    jobres::ConsoleErr() << "ppDecryptContent " << e.what() << std::endl;
    return false;
  }
}

bool ppDecryptFile(const std::string& inputPath, const std::string& outputPath, bool& check) {
  namespace fs = std::filesystem;
  try {
    std::ifstream in(inputPath, std::ios::binary);
    if (!in) return false;
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || stored.empty()) return false;
    std::string plain;
    if (!DecryptStored(stored, plain, check)) return false;
    // Written beside the target and renamed, so the output appears whole or not at all.
    const fs::path out(outputPath);
    const fs::path temp = out.string() + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file.write(plain.data(), static_cast<std::streamsize>(plain.size()));
      file.close();
      if (!file) {
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
      }
    }
    std::error_code ec;
    fs::rename(temp, out, ec);
    if (ec) {
      fs::remove(temp, ec);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    jobres::ConsoleErr() << "ppDecryptFile " << e.what() << std::endl;
    return false;
  }
}

namespace vantorix {

TechbagDecrypt* TechbagDecrypt::instance() {
  static TechbagDecrypt object;
  return &object;
}

bool TechbagDecrypt::decrypt(const std::string& stored, std::string& plain, bool& check,
                             DecryptType type) {
  if (type == NewVersion) return decryptContent(stored, plain, check);
  if (type == OldVersion) return decryptContentOldVersion(stored, plain);
  if (decryptContent(stored, plain, check)) {
    jobres::ConsoleOut() << "Decrypt success. " << std::endl;
    return true;
  }
  jobres::ConsoleErr() << "Failed to decrypt the content by new version. " << std::endl;
  return decryptContentOldVersion(stored, plain);
}

bool TechbagDecrypt::decryptContent(const std::string& stored, std::string& plain, bool& check) {
  try {
    return ppDecryptContent(stored, plain, check);
  } catch (const std::exception& e) {
    jobres::ConsoleErr() << "decryptContent " << e.what() << '\n';
    return false;
  }
}

bool TechbagDecrypt::decryptFile(const std::string& inputPath, const std::string& outputPath,
                                 bool& check) {
  try {
    return ppDecryptFile(inputPath, outputPath, check);
  } catch (const std::exception& e) {
    jobres::ConsoleErr() << "decryptFile " << e.what() << '\n';
    return false;
  }
}

bool decryptContentOldVersion(const std::string& stored, std::string& plain) {
  plain.clear();
  if (stored.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(stored.size());
  const int addend = jobres::OldFormatAddend();
  plain.resize(stored.size());
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic: the low 8 bits are those of the signed formula, and
    // n + i cannot overflow.
    const unsigned key = static_cast<unsigned>(n) + static_cast<unsigned>(i) -
                         static_cast<unsigned>(n / (i + 1)) - static_cast<unsigned>(addend);
    plain[static_cast<std::size_t>(i)] =
        static_cast<char>(static_cast<unsigned char>(stored[static_cast<std::size_t>(i)]) ^
                          (key & 0xFFu));
  }
  return plain.size() == stored.size();
}

}  // namespace vantorix
