#pragma once
// The library log of jobres: records through the Boost.Log trivial logger.
// A record's text begins with the full signature of the writing function as the
// compiler spells it and "|". The library installs no sink of its own.
#include <boost/current_function.hpp>
#include <boost/log/trivial.hpp>

#define JOBRES_LOG(severity) BOOST_LOG_TRIVIAL(severity) << BOOST_CURRENT_FUNCTION << "|"
// Records that name the failing step: "[function]:" after the "|".
#define JOBRES_LOG_F(severity) JOBRES_LOG(severity) << "[" << __func__ << "]:"
