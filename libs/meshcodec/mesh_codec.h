// Everything the tools call in the mesh codec library.
#pragma once

#include "libs/meshcodec/codec_types.h"
#include "libs/meshcodec/fbx_decoder.h"
#include "libs/meshcodec/gltf_decoder.h"
#include "libs/meshcodec/gltf_encoder.h"
#include "libs/meshcodec/mesh_io.h"
#include "libs/meshcodec/ply_decoder.h"
#include "libs/meshcodec/step_iges_decoder.h"
#include "libs/meshcodec/stl_decoder.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"
