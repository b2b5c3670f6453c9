#pragma once
// Intake of the small model tools (group, mirrorcopy): BasicAlg::ParseInput,
// except that every failure of the "--p" reader is a refused request (-100)
// with its reason on standard error, never an exception; "--args" exceptions
// still reach the tool entry.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "framework/basic_alg.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"

template <typename Alg, typename T>
vtx::VtxErrorPtr GuardedParseInput(Alg& alg, const std::string& mode, const std::string& argument,
                                   const RequestUnpackers<T>& unpackers) {
  if (mode != "--p") return alg.ParseInput(mode, argument, unpackers);
  try {
    return alg.ParseInput(mode, argument, unpackers);
  } catch (const std::exception& e) {
    std::cerr << FormatString("%s failed, got exception [%s]", "Parse model group params", e.what()) << std::endl;
  } catch (...) {
    std::cerr << FormatString("%s failed, got unknown exception ", "Parse model group params") << std::endl;
  }
  return std::make_shared<vtx::VtxError>(-100);
}
