#pragma once
// The CGAL surface mesh of ModelConvert, complete, for code that works on it.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include "core/io/model_convert.h"
