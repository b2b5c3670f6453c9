// A tool on the run frame for the frame's end-to-end tests. Its parameter
// message is a PartInfo packed in PreCommon.params (or {"partInfo": {...}} in
// an "--args" file); the part name selects what the run does. The profile is
// chosen by FRAME_TEST_PROFILE (default: support).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "framework/basic_alg.h"
#include "framework/cgal_random_seed.h"
#include "framework/log_sink.h"
#include "framework/part_info.h"
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"

namespace {

// Both request forms end up in this one record, so Act and SuccessData read the same part name
// whichever way the request arrived.
struct TestParams {
  params::PartInfo part;
};

// Runs inside the request reader, which has created the tool log by then.
void IntakeSideEffects(const std::string& part_name) {
  if (part_name == "log-during-intake") vx_logger::LogInfo("dropped: no tool log yet");
  if (part_name == "console-during-intake") vx_logger::get_logger(true);
}

// UnpackTo fails when params carries another message type, and false is returned before any side
// effect. The side effects come ahead of the conversion, so they also happen for a part that
// ConvertPartInfo refuses.
bool UnpackProto(TestParams& record, const PreCommon& request) {
  protobuf::pre::common::PartInfo message;
  if (!request.params().UnpackTo(&message)) return false;
  IntakeSideEffects(message.partname());
  return ConvertPartInfo(record.part, message);
}

// The record is filled first because the part name is taken from it. An absent "partInfo" key
// makes at() throw, so that failure leaves as an exception and not as false.
bool UnpackJson(TestParams& record, const nlohmann::json& value) {
  params::from_json(record.part, value.at("partInfo"));
  IntakeSideEffects(record.part.partName);
  return true;
}

// Uses four routes: C stdio, the C++ stream, descriptor 1 directly and standard error. The direct
// write passes by both library buffers, so redirecting only the streams would not catch it.
void WriteNoise() {
  std::printf("printf noise\n");
  std::cout << "cout noise" << std::endl;
  // The size minus one leaves the terminating NUL out of the write.
  const char raw[] = "write noise\n";
  (void)!::write(1, raw, sizeof raw - 1);
  std::fprintf(stderr, "stderr noise\n");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Grows the stack without end (the optimiser must not turn it into a loop).
volatile int depth_sink = 0;
// The volatile 1 KiB frame has to exist in each call, and the addition after the recursive call
// keeps it from being a tail call. An 8 MiB stack is therefore used up in fewer than 8192 calls.
[[gnu::noinline]] int Overflow(int n) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  depth_sink = frame[0];
  return Overflow(n + 1) + frame[0];
}
#pragma GCC diagnostic pop

// What the run does, chosen by the part name.
vtx::VtxErrorPtr Act(const std::string& part_name) {
  // A name that matches no branch falls through to nullptr, which means success.
  if (part_name == "stack-overflow") Overflow(0);
  // A prefix test: "error:12" leaves "12" after the six prefix characters and gives code 12. Text
  // that is not a number makes stoi throw instead.
  if (part_name.rfind("error:", 0) == 0) {
    return std::make_shared<vtx::VtxError>(std::stoi(part_name.substr(6)), "own message of the run");
  }
  if (part_name == "throw") throw std::runtime_error("boom");
  // An int does not derive from std::exception, so only a catch-all handler can stop it.
  if (part_name == "throw-unknown") throw 7;
  if (part_name == "noisy") WriteNoise();
  // What the core library writes: the line reaches the core log where the frame opened one.
  if (part_name == "core-line") log_sink::CoreLogFile().WriteLine("core line of the run\n");
  // raise() sends the signal without a bad memory access. If a handler returns, the run goes on
  // and ends as a success.
  if (part_name == "segv") raise(SIGSEGV);
  if (part_name == "abort") std::abort();
  if (part_name == "fpe") raise(SIGFPE);
  return nullptr;
}

nlohmann::json SuccessData(const std::string& part_name, const std::string& log_file_name) {
  if (part_name == "empty-data") return nlohmann::json::object();
  return {{"part", part_name}, {"logPath", log_file_name}};
}

class FrameTestAlg : public BasicAlg<TestParams> {
 public:
  // Dereferences parameters, so ParseInput must have succeeded before the run starts.
  vtx::VtxErrorPtr AlgGo() override { return Act(parameters->part.partName); }
};

vtx::VtxErrorPtr InitFrameTestAlg(FrameTestAlg& alg, const std::string& mode, const std::string& argument) {
  if (auto error = alg.ParseInput(mode, argument, {UnpackProto, UnpackJson})) {
    vx_logger::LogError("[Test] Init test params error");
    return error;
  }
  const std::string& name = alg.parameters->part.partName;
  // The init- names fail after parsing and before AlgGo, which separates a failed start from a
  // failed run.
  if (name == "init-error") return std::make_shared<vtx::VtxError>(-604);
  if (name == "init-throw") throw std::runtime_error("init failed");
  if (name == "init-segv") raise(SIGSEGV);
  return nullptr;
}

// An unknown name selects the support profile without an error, so a mistyped FRAME_TEST_PROFILE
// still runs.
const ToolProfile& ProfileByName(const std::string& name) {
  if (name == "slice") return tool_profiles::Slice();
  if (name == "settag") return tool_profiles::Settag();
  if (name == "punchhole") return tool_profiles::Punchhole();
  if (name == "hollow") return tool_profiles::Hollow();
  if (name == "straighten") return tool_profiles::Straighten();
  if (name == "group") return tool_profiles::Group();
  if (name == "mirrorcopy") return tool_profiles::MirrorCopy();
  if (name == "place") return tool_profiles::Place();
  if (name == "repair") return tool_profiles::Repair();
  if (name == "printability") return tool_profiles::Printability();
  if (name == "repairinfo") return tool_profiles::RepairInfo();
  if (name == "split") return tool_profiles::Split();
  if (name == "convert") return tool_profiles::Convert();
  return tool_profiles::Support();
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  SeedCgalDefaultRandom();
  const char* chosen = std::getenv("FRAME_TEST_PROFILE");
  const ToolProfile& profile = ProfileByName(chosen ? chosen : "support");

  // The profile decides the kind of hooks: an empty startedText takes the algorithm class, other
  // profiles take the inline hooks. Both end in Act and SuccessData, so a part name acts alike in
  // either.
  if (profile.startedText.empty()) {
    return RunTool(argc, argv, profile,
                   AlgToolHooks<FrameTestAlg>{InitFrameTestAlg, [](FrameTestAlg& alg) {
                                                return SuccessData(alg.parameters->part.partName,
                                                                   alg.logFileName);
                                              },
                                              {}});
  }
  InlineToolHooks<TestParams> hooks;
  hooks.unpackProto = UnpackProto;
  hooks.unpackJson = UnpackJson;
  hooks.run = [](params::CommonParam<TestParams>& request, nlohmann::json& data) {
    const std::string& name = request.params->part.partName;
    vtx::VtxErrorPtr error = Act(name);
    // On an error, data stays as the caller passed it.
    if (!error) data = SuccessData(name, FileNameOf(request.logPath));
    return error;
  };
  return RunTool(argc, argv, profile, hooks);
}
