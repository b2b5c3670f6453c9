#pragma once
// The library log of jobres: records on the library's console (console.h),
// each one line on its error stream. A record's text begins with the full
// signature of the writing function as the compiler spells it and "|".
#include <boost/current_function.hpp>

#include "libs/jobres/console.h"

#define JOBRES_LOG(severity) \
  ::jobres::ConsoleRecord(::jobres::RecordSeverity::severity).stream() << BOOST_CURRENT_FUNCTION << "|"
// Records that name the failing step: "[function]:" after the "|".
#define JOBRES_LOG_F(severity) JOBRES_LOG(severity) << "[" << __func__ << "]:"
