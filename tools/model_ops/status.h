// The codes of the error table (framework/vtx_error.cpp): 0 is success,
// every failure negative. A function that returns one hands it to the result
// line, which prints its front-end code, so the numbers are read by the host
// and never change. Operations that only pass these codes on are declared to
// return Status.
//
// An operation family with failures of its own declares them as an enum
// class beside its operations (sl_boolean.h's BooleanError, mirror_copy.h's
// MirrorError, ...), with one translation to a Status, used where the tool
// hands its result on.
#pragma once

namespace model_ops {

enum Status : int {
  kOk = 0,  // success

  // Codes of the error table, named for their description there.
  kFailed = -1,                   // a step failed without a more precise code
  kStreamError = -2,              // a file or stream could not be read or written
  kInvalidParameter = -3,         // a parameter passed to a function is unusable
  kBadModel = -7,                 // empty or bad model
  kThicknessTooLarge = -8,        // hollow: wall thickness or offset exceeds what the part holds
  kAlreadyHollowed = -9,          // hollow: the part is hollowed already
  kThicknessNotPositive = -10,    // hollow: thickness or offset not positive
  kBadQuality = -11,              // hollow: quality or grid density unusable
  kBadModelMatrix = -12,          // illegal model (placement) matrix
  kTagPictureFailed = -52,        // settag: the picture cannot be opened or is unusable
  kTagIllegalParams = -53,        // settag: illegal tag parameters
  kBooleanFailed = -54,           // a boolean operation (or the wall it builds) failed
  kTagOutbound = -55,             // settag: the tag reaches beyond the part
  kTagFontError = -56,            // settag: the font cannot be used
  kPunchFailed = -70,             // punchhole: failure without a more precise code
  kPunchNotThrough = -71,         // punchhole: the hole does not go through the part
  kPunchIntersectLack = -72,      // punchhole: the hole template does not reach the part
  kPunchMeshVanished = -73,       // punchhole: the punched part or plug is empty
  kTagTypeUnsupported = -51,      // settag: the tag type is neither 0 (text) nor 1 (image)
  kIllegalInput = -100,           // illegal input parameters
  kParamCountInvalid = -102,      // the number of input parameters is invalid
  kModelParametersFailed = -120,  // the model parameters could not be measured
  kMeshEmpty = -140,              // the mesh holds nothing
  kRepairParseFailed = -141,      // repair: the repaired model's report could not be parsed
  kGotException = -201,           // the step ended with an exception
  kRepairLoadFailed = -300,       // repair: the model could not be loaded
  kRepairHoleParamError = -301,   // repair: hole filling refused its parameters
  kRepairSoupNoMesh = -302,       // repair: the polygon soup makes no mesh
  kRepairWriteFailed = -303,      // repair: the repaired model could not be written
  kRepairShellRemovalFailed = -304,  // repair: removing intersecting shells failed
  kMirrorAxisError = -350,        // mirrorcopy: the axis is not 0, 1 or 2
  kMutationParamsIllegal = -400,  // printability: sectional-change check parameters illegal
  kThicknessParamsIllegal = -401, // printability: thickness check parameters illegal
  kPlaceFailed = -450,            // place: the parts could not be placed
  kSplitInputError = -500,        // split: input value error
  kSplitLoadFailed = -501,        // split: the model could not be loaded
  kSplitInfoSizeError = -502,     // split: the mesh's group data does not match its parts
  kSplitNameError = -504,         // split: an output file name is unusable
  kSplitJsonError = -505,         // split: the mesh's group data is wrong
  kSplitWriteFailed = -506,       // split: a piece could not be written
  kSplitNoJson = -507,            // split: the mesh carries no group data
  kTooManyShells = -508,          // split: more shells than the limit allows
  kSplitNameCountMismatch = -509, // split: output names and output part paths differ in number
  kStraightenHeadFailed = -554,   // straighten: the head-model orientation failed
  kStraightenHeadNotFound = -555, // straighten: the head-model orientation found no head
  kStraightenInvalidStep = -556,  // straighten: invalid rotation step
  kStraightenInvalidWeight = -557,  // straighten: invalid factor weight
  kStraightenZeroWeights = -558,  // straighten: every factor weight is zero
  kStraightenAllPosesOutOfBounds = -559,  // straighten: every pose leaves the platform
  kStraightenRenderError = -560,  // straighten: the projection rendering failed
  kSupportFailed = -600,          // support: adding the supports failed
  kScaffoldSupportFailed = -604,  // support: the scaffold support could not be generated
  kScaffoldPointsFailed = -606,   // support: the scaffold points could not be generated from the mesh
  kScaffoldBaseFailed = -607,     // support: the scaffold base board could not be generated
  kScaffoldBaseEmpty = -608,      // support: the scaffold base is empty
  kSliceFailed = -700,            // slice: the slicer failed
  kSliceUncompressFailed = -701,  // slice: the slice file could not be uncompressed
  kSliceModeIniFailed = -702,     // slice: the slice mode could not be written into the ini
  kSliceBlankFieldsFailed = -704, // slice: the blank fields could not be added to the build script
  kSliceQIndexInsertFailed = -705,  // slice: the q index could not be written into the build script
  kSliceImageReplaceFailed = -707,  // slice: the layer images could not be replaced for the slicing mode
  kSlicePreviewResizeFailed = -708, // slice: the preview copies could not be made
  kSliceRecompressFailed = -709,  // slice: the job package could not be compressed again or put in place
  kSliceSetParameterFailed = -710,  // slice: the slicer parameters could not be set
  kSliceSupportMissing = -711,    // slice: a support or base file does not exist
  kSliceTechBagFailed = -712,     // slice: the tech bag could not be parsed
  kSliceFileCountInvalid = -713,  // slice: the number of files is invalid
  kGroupFailed = -750,            // (un)group: the model could not be (un)grouped
  kGroupJsonError = -751,         // (un)group: the group data of the model is missing or wrong
  kShellConvertFailed = -800,     // support: the miniature shell could not be made
  kGeneralError = -1000,          // general default error
};

// Not an error: the index or count a search returns when it finds nothing.
inline constexpr int kNotFound = -1;

// A code of the mesh reader or writer (core::Status) as a Status: their
// numbers are the table's (0 to -7, -201), so it passes on unchanged.
constexpr Status CoreStatus(int code) { return static_cast<Status>(code); }

}  // namespace model_ops
