/*
 * Builds one constant settings record per tool, from which the run frame takes its texts and
 * switches. Two builders fill the fields a family of tools shares; the accessors then set only
 * what makes a tool different, and a field that neither touches keeps the default ToolProfile
 * gives it. Each record is a function-local static, built on the first call of its accessor and
 * returned by reference, so later calls share the same unchanging object.
 */
#include "framework/tool_profiles.h"

#include "framework/status.h"

namespace tool_profiles {
namespace {

// The seven parameters share one type, so two swapped texts still compile; keep calls in the order
// tool, ready, failed, success, parse label, run label, pattern. The started and parsing fields
// stay at their defaults here.
ToolProfile AlgorithmTool(const char* tool, const char* ready, const char* failed, const char* success,
                          const char* parse_label, const char* run_label, const char* pattern) {
  ToolProfile p;
  p.tool = tool;
  p.readyText = ready;
  p.failedText = failed;
  p.successText = success;
  p.parseLabel = parse_label;
  p.runLabel = run_label;
  p.exceptionPattern = pattern;
  return p;
}

// Takes the labels and pattern ahead of the started text, unlike AlgorithmTool, where the ready
// text comes second. It leaves readyText, failedText and successText alone, so a tool that wants a
// success text must set it after this call.
ToolProfile InlineTool(const char* tool, const char* parse_label, const char* run_label,
                       const char* pattern, const char* started, const char* started_extra,
                       const char* parsing_extra) {
  ToolProfile p;
  p.tool = tool;
  p.parseLabel = parse_label;
  p.runLabel = run_label;
  p.exceptionPattern = pattern;
  p.startedText = started;
  p.startedExtra = started_extra;
  p.parsingExtra = parsing_extra;
  return p;
}

// The blank at the end belongs to the text. The placeholder is printf-style %s, not the {} of the
// exception patterns, so the two kinds of format cannot be exchanged.
constexpr const char* kUnknownExceptionWithBlank = "%s failed, got unknown exception ";

}  // namespace

const ToolProfile& Support() {
  // The lambda edits a local copy before the static becomes const. The language runs it once even
  // when several threads make the first call together, so readers need no lock.
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool(
        "support", "[Support] Ready to add support for model", "[Support] Generate support for model failed",
        "[Support] Add support for model success", "Parse support params", "Add support",
        "[Support] Got exception: {}");
    t.logErrorMessage = true;
    t.runErrorReasonInMessage = true;
    // Support joins its core log name with hyphens while Slice uses underscores, so separator and
    // suffix have to be changed as a pair within one tool.
    t.coreLogSeparator = "-";
    t.coreLogSuffix = "-algorithm.log";
    t.coreLogFailedText = "[Support] Init algorithm log error";
    return t;
  }();
  return p;
}

const ToolProfile& Slice() {
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool("slice", "[Slice] Ready to slice model", "[Slice] Slice model failed",
                                  "[Slice] Slice model success", "Parse slice params", "Slice",
                                  "[Slice] Got exception: {}");
    t.muteStderr = true;
    // EncapsulateError writes info lines of its own, so its place relative to the failure line
    // shows in the order of the log. Straighten sets the same switch.
    t.encapsulateBeforeFailureLog = true;
    t.unknownExceptionFormat = kUnknownExceptionWithBlank;
    t.coreLogSeparator = "_";
    t.coreLogSuffix = "_core.log";
    t.coreLogBesideRegularLogOnly = true;
    return t;
  }();
  return p;
}

const ToolProfile& Settag() {
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool("settag", "[Settag] Ready to set tag", "[Settag] Settag failed",
                                  "[Settag] successfully", "Parse settag params", "Settag",
                                  "[Settag] Got exception: {}");
    t.logSuccessAfterResultLine = true;
    // Settag and Straighten are the two profiles that choose kNone for the data of a run
    // exception.
    t.runExceptionData = FailureData::kNone;
    return t;
  }();
  return p;
}

const ToolProfile& Punchhole() {
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool("punchhole", "[Punch] Ready to hole punch", "[Punch] Punch failed",
                                  "Hole punch successfully", "Parse punch params", "PunchHole punch",
                                  "[Punch] Got exception: {}");
    t.tooFewArgumentsCode = vtx::kIllegalInput;
    // If this value becomes a process exit status, POSIX keeps only the low eight bits and a
    // parent process reads 255.
    t.failureStatus = -1;
    t.runErrorCodeOverride = vtx::kPunchError;
    t.runErrorData = FailureData::kLogPathObject;
    return t;
  }();
  return p;
}

const ToolProfile& Hollow() {
  static const ToolProfile p = [] {
    // The ready text has no bracketed tool tag, so a log search for "[Hollow]" does not find that
    // line.
    ToolProfile t = AlgorithmTool("hollow", "Parsed params, begin hollowing", "[Hollow] hollow model failed",
                                  "[Hollow] hollow model success", "Parse hollow params", "Model hollow",
                                  "[Hollow] Got exception: {}");
    t.muteStdoutBeforeArgumentCheck = true;
    t.readyExtra = "1";
    return t;
  }();
  return p;
}

const ToolProfile& Straighten() {
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool("straighten", "[Straighten] Ready to straighten",
                                  "[Straighten] Straighten failed", "[Straighten] successfully",
                                  "Parse straighten params", "Straighten", "[Straighten] Got exception: {}");
    t.encapsulateBeforeFailureLog = true;
    t.logSuccessAfterResultLine = true;
    t.runExceptionData = FailureData::kNone;
    return t;
  }();
  return p;
}

const ToolProfile& Group() {
  static const ToolProfile p = [] {
    ToolProfile t = AlgorithmTool("group", "[Group] Ready to group model", "[Group] Group failed",
                                  "[Group] Group success", "Parse model group params", "ModelGroup",
                                  "[Group] Got exception: {}");
    t.unknownExceptionFormat = kUnknownExceptionWithBlank;
    return t;
  }();
  return p;
}

const ToolProfile& MirrorCopy() {
  // The builder covers every field this tool needs, so no lambda is used. A further setting would
  // need the lambda form, because the finished static is const.
  static const ToolProfile p =
      AlgorithmTool("mirrorcopy", "[Copy] Ready to copy model", "[Copy] Copy model failed",
                    "[Copy] Copy model success", "Parse copy params", "Copy", "[Copy] Got exception: {}");
  return p;
}

const ToolProfile& Place() {
  static const ToolProfile p = InlineTool("place", "Parse place model params", "place model",
                                          "[Place] Got exception: {}", "Model place started", "custom",
                                          "1");
  return p;
}

const ToolProfile& Repair() {
  static const ToolProfile p = [] {
    // Repair, Printability, RepairInfo and Convert share the started text "Model convert started",
    // so that text alone does not tell which of them ran.
    ToolProfile t = InlineTool("repair", "Parse repair params", "Repair model", "[Repaire] Got exception: {}",
                               "Model convert started", "custom", "1");
    t.muteStderr = true;
    t.successText = "Consumer repair model finished";
    t.logSuccessAfterResultLine = true;
    return t;
  }();
  return p;
}

const ToolProfile& Printability() {
  static const ToolProfile p = [] {
    ToolProfile t = InlineTool("printability", "Parse printability params", "Printability",
                               "[Printability] Got exception: {}", "Model convert started", "custom",
                               "1");
    return t;
  }();
  return p;
}

const ToolProfile& RepairInfo() {
  static const ToolProfile p = [] {
    ToolProfile t = InlineTool("repairinfo", "Parse repair parse params", "RepairParse",
                               "[RepairParse] Got exception: {}", "Model convert started", "custom", "1");
    t.successText = "Consumer repair parse info finished";
    t.logSuccessAfterResultLine = true;
    return t;
  }();
  return p;
}

const ToolProfile& Split() {
  static const ToolProfile p = [] {
    ToolProfile t = InlineTool("split", "Parse convert params", "Model split", "", "Model split started", "", "");
    t.muteStderr = true;
    // Split is the one profile that turns this mode off.
    t.acceptsArgsMode = false;
    t.singleGuardedRegion = true;
    t.singleRegionUnknownLabel = "Model split";
    return t;
  }();
  return p;
}

const ToolProfile& Convert() {
  static const ToolProfile p = [] {
    // Parse label, run label and single-region label are the same text here, so a message built
    // from any of them reads alike. As in Split, the exception pattern is empty and
    // singleGuardedRegion is set.
    ToolProfile t = InlineTool("convert", "Parse convert params", "Parse convert params", "",
                               "Model convert started", "", "1");
    t.singleGuardedRegion = true;
    t.singleRegionUnknownLabel = "Parse convert params";
    return t;
  }();
  return p;
}

}  // namespace tool_profiles
