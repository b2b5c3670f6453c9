#pragma once
// Result codes of the job resources library; 0 is success and callers treat
// every other value as failure.
namespace jobres {

// Job package readers and unpacking.
constexpr int kPackageSuffix = 80020;          // package name without ".sltx"
constexpr int kExtractFailed = 80021;          // extraction failed or was cancelled
constexpr int kPackageMissing = 80022;         // package missing / target not a directory
constexpr int kScriptOpenFailed = 80023;       // build script cannot be opened or read
constexpr int kScriptCountMismatch = 80024;    // line count differs from "Number of slices"
constexpr int kTempDirUnavailable = 80027;     // base directory unknown or not creatable
constexpr int kWorkDirFailed = 80028;          // work directory cannot be made
constexpr int kScriptMissing = 80029;          // "buildscript.ini" missing
constexpr int kParametersMissing = 80030;      // "parameters.ini" missing
constexpr int kScriptLineShort = 80031;        // build script line with fewer than 10 fields
constexpr int kParameterInvalid = 80032;       // required parameter missing, not convertible,
                                               // or "parameters.ini" unreadable
constexpr int kWorkDirNotRemoved = 80033;      // work directory cannot be removed
constexpr int kTankMismatch = 80034;           // tank of job and material package disagree

// Material package unpacking.
constexpr int kTechbagWorkDirNotRemoved = 80520;
constexpr int kTechbagCopyFailed = 80521;
constexpr int kTechbagExtractFailed = 80522;   // the package archive cannot be extracted
constexpr int kTechbagFileMissing = 80523;     // configuration or check list missing/unreadable
constexpr int kTechbagCheckFailed = 80524;     // a stored check value does not match

// Tech bag readers.
constexpr int kEmptyText = 80532;
constexpr int kBaseInfoUnreadable = 80533;
constexpr int kIniUnreadable = 80534;
constexpr int kNoOperatingMode = 80535;
constexpr int kDecryptFailed = 80536;
constexpr int kEmptyDocument = 80537;
constexpr int kJsonUnparseable = 80538;
// Print time: a strategy value makes the estimate meaningless (a speed of 0,
// a negative base layer count).
constexpr int kInvalidStrategyValue = 80539;

}  // namespace jobres
