#pragma once
// Settings that stand in for the values the package formats leave open. None of
// them has a built-in secret value: each is empty (or 0, or unselected) until a
// host sets it through these calls or the process environment.
//
//   RESIN_ARCHIVE_PASSPHRASE  the job archive passphrase (the slicing engine reads
//                             the same variable); default of ParseConfig::password.
//   RESIN_TECHBAG_OLD_ADDEND  the addend A (0 to 255) of the old scrambled text
//                             format; 0 when unset.
//   RESIN_TECHBAG_CIPHER      the name of the registered content cipher that reads
//                             the current package format; none when unset.
//   RESIN_ARCHIVE_MAX_BYTES   the most bytes one archive extraction writes, all
//                             entries together; 4 GiB when unset.
//   RESIN_ARCHIVE_MAX_ENTRIES the most entries one archive extraction reads;
//                             100,000 when unset.
//
// A value set through the API wins over the environment.
#include <cstdint>
#include <memory>
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

std::string ArchivePassphrase();
void SetArchivePassphrase(const std::string& passphrase);
// Forgets a passphrase set through the API, so the environment applies again.
void ClearArchivePassphrase();

// Limits of one archive extraction, so that a small hostile archive cannot
// fill the disk or stall the reader (a "zip bomb"). A set value of 0, and an
// environment value that is not a positive decimal number, mean the default.
constexpr std::uint64_t kDefaultExtractionByteLimit = std::uint64_t{4} << 30;
constexpr std::uint64_t kDefaultExtractionEntryLimit = 100000;
std::uint64_t ExtractionByteLimit();
void SetExtractionByteLimit(std::uint64_t bytes);
std::uint64_t ExtractionEntryLimit();
void SetExtractionEntryLimit(std::uint64_t entries);

// The folder in which material packages are unpacked while they are read
// (each read in its own sub-folder, removed when the read ends). Empty: the
// system's temporary folder. A tool sets its output folder, so that work
// files never outlive the run's own clean-up.
std::string WorkFolder();
void SetWorkFolder(const std::string& folder);

int OldFormatAddend();
void SetOldFormatAddend(int addend);  // only the low 8 bits are used

// The cipher of the current package format. A stored text is hexadecimal: the
// first 256 characters encipher the digest text (the MD5 text of the body), the
// rest enciphers the body. The library decodes the hexadecimal and hands the
// bytes of each part to the selected cipher; the cipher owns its key material.
class ContentCipher {
 public:
  virtual ~ContentCipher() = default;
  // 128 enciphered bytes -> the digest text; false or an empty text when it fails.
  virtual bool decryptDigest(const std::string& enciphered, std::string& digestText) const = 0;
  // Enciphered body bytes -> the plain body.
  virtual bool decryptBody(const std::string& enciphered, std::string& plain) const = 0;
};

// Registers (or replaces, or with null removes) a cipher under a name.
void RegisterContentCipher(const std::string& name, std::shared_ptr<const ContentCipher> cipher);
// Selects the cipher by name; the empty name falls back to the environment.
void SelectContentCipher(const std::string& name);
// The selected cipher, null when none is selected or the name is not registered.
std::shared_ptr<const ContentCipher> SelectedContentCipher();

}  // namespace jobres

#pragma GCC visibility pop
