/*
 * Hollows a voxel solid so that its cavity roof starts at thin ridges and widens by a limited step
 * per layer going down. The solid is shrunk by the wall thickness, and SupportFreeHollower walks
 * the inner solid from the top layer to the bottom, labelling each section into components and
 * linking them to those of the next layer. Components are closed, trimmed to the reach of their
 * parents or thinned to a ridge, and helper_ records the result as the cavity. Init must succeed
 * before Run. The maps, links and label images of neighbouring layers are reused by swapping.
 */
#include "dental/support_free_hollow.h"

#include <algorithm>
#include <set>

#include <opencv2/imgproc.hpp>

#include "ldni/ldni_offset.h"
#include "core/mesh/solid_check.h"
#include "core/mesh/mesh.h"
#include "core/base/singleton.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/ridge_thinning.h"
#include "render/rasterizer.h"

using core::LDNI;

namespace {

LDNIOffsetParams OffsetBlock(const SupportFreeHollowParams& params, int mode) {
  LDNIOffsetParams block;
  block.voxelSize = {params.voxelSizeX, params.voxelSizeY, params.voxelSizeZ};
  // The wall thickness is negated because a negative distance shrinks the solid.
  block.distance = -params.wallThickness;
  block.mode = mode;
  block.extraX = 0;
  block.extraY = 0;
  block.enlargeXY = false;
  block.enlargeZ = true;
  return block;
}

// Writes error only on failure, so a caller can chain it after CheckParams and keep the message of
// whichever failed first.
bool RasterizerReady(std::string& error) {
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (rasterizer.IsReady() || rasterizer.EnsureInit(false, true)) return true;
  error = "LDNI Rasterizer init fail";
  return false;
}

// Only a closed solid with finite vertices has an inside to hollow.
bool RenderMesh(const SupportFreeHollowParams& params, core::Mesh& mesh, LDNI& ldni) {
  if (!core::CheckSolid(mesh).IsSolid()) return false;
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return rasterizer.GenerateLDNI(mesh, ldni, {params.voxelSizeX, params.voxelSizeY, params.voxelSizeZ},
                                 core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0);
}

// The mesh entries check the record before rendering anything.
bool CheckParams(const SupportFreeHollowParams& params, std::string& error) {
  error = params.Validate();
  return error.empty();
}

}  // namespace

bool VoxelSupportFreeHollow(const SupportFreeHollowParams& params, LDNI& source, std::string& error) {
  // Repeated here although the mesh entries have checked already, since this function can be
  // called directly with a ready LDNI.
  if (!CheckParams(params, error)) return false;
  LDNI inner;
  if (!LDNIOffset(&source, OffsetBlock(params, 2)).Run(inner)) {
    error = "Fail to generate offset LDNI";
    return false;
  }
  LDNI cavity;
  int minLayer = 0;
  if (!GenerateSupportFreeCavity(params, inner, cavity, minLayer, error)) return false;
  // The cavity carries the offset of the inner solid, which may differ from that of the source.
  // The differences place it on the source grid: a cavity offset of 2 and a source offset of -1
  // give a shift of 3.
  LDNI::SubtractAt(source, source.sizeX, source.sizeY, cavity, cavity.sizeX, cavity.sizeY,
                   cavity.offsetX - source.offsetX, cavity.offsetY - source.offsetY, cavity.offsetZ - source.offsetZ);
  // The cavity is opened through the bottom by the shared hollowing helper
  // (the same operation as opening a plain offset cavity).
  if (params.openBottom) OpenHollowBottom(source, cavity, nullptr, 0);
  return true;
}

bool VoxelSupportFreeHollowFromMesh(const SupportFreeHollowParams& params, core::Mesh& mesh, LDNI& ldni,
                                    std::string& error) {
  // The short circuit keeps bad parameters from starting the rasterizer.
  if (!CheckParams(params, error) || !RasterizerReady(error)) return false;
  if (!RenderMesh(params, mesh, ldni)) {
    error = "Fail to generate LDNI of src mesh";
    return false;
  }
  return VoxelSupportFreeHollow(params, ldni, error);
}

bool VoxelOffsetHollowFromMesh(const SupportFreeHollowParams& params, core::Mesh& mesh, LDNI& ldni,
                               std::string& error) {
  if (!CheckParams(params, error) || !RasterizerReady(error)) return false;
  if (!RenderMesh(params, mesh, ldni)) {
    error = "Fail to generate LDNI of src mesh";
    return false;
  }
  if (!LDNIOffsetHollow(ldni, OffsetBlock(params, 1), params.openBottom, nullptr, nullptr)) {
    error = "Fail to LDNIOffsetHollow";
    return false;
  }
  return true;
}

bool SupportFreeCavityFromInnerMesh(const SupportFreeHollowParams& params, core::Mesh& innerMesh, LDNI& cavity,
                                    std::string& error) {
  if (!CheckParams(params, error) || !RasterizerReady(error)) return false;
  LDNI inner;
  if (!RenderMesh(params, innerMesh, inner)) {
    error = "Fail to generate LDNI of offset mesh";
    return false;
  }
  int minLayer = 0;
  return GenerateSupportFreeCavity(params, inner, cavity, minLayer, error);
}

bool GenerateSupportFreeCavity(const SupportFreeHollowParams& params, LDNI& inner, LDNI& cavity, int& minLayer,
                               std::string& error) {
  if (!CheckParams(params, error)) return false;
  SupportFreeHollower hollower(params);
  // Must run before Init, which checks the sizes of the per-layer start and end lists and reads
  // them to find the layer range.
  inner.BuildLayerPixelLists();
  if (!hollower.Init(inner, cavity)) {
    error = hollower.GetError();
    return false;
  }
  hollower.Run();
  // Set only on success; after a failure the caller's value is unchanged.
  minLayer = hollower.GetMinLayer();
  return true;
}

SupportFreeHollower::SupportFreeHollower(const SupportFreeHollowParams& params) : params_(params) {}

SupportFreeHollower::~SupportFreeHollower() { Release(); }

bool SupportFreeHollower::Init(const LDNI& inner, LDNI& cavity) {
  // Only pointers are kept, so both solids must outlive the run.
  inner_ = &inner;
  cavity_ = &cavity;
  sizeX_ = inner.sizeX;
  sizeY_ = inner.sizeY;
  sizeZ_ = inner.sizeZ;
  // Pixels travel as 14-bit coordinates and open layers as 16-bit values.
  if (sizeX_ > kPixelCodeLimit || sizeY_ > kPixelCodeLimit || sizeZ_ > GenLDNIHelper::kMaxLayers) {
    error_ = "LDNI is too large for support-free hollowing";
    return false;
  }
  if (static_cast<int>(inner.GetLayerStartPixels().size()) < sizeZ_ ||
      static_cast<int>(inner.GetLayerEndPixels().size()) < sizeZ_) {
    error_ = "Fail to find MinZ layer";
    return false;
  }
  // The last check that can fail. The cavity is resized only after it, so a failed Init leaves the
  // caller's cavity as it was.
  if (!FindLayerRange()) return false;
  cavity.SetSize(sizeX_, sizeY_, sizeZ_);
  cavity.SetOffset(inner.offsetX, inner.offsetY, inner.offsetZ);
  std::copy(inner.origin, inner.origin + 3, cavity.origin);
  helper_.Bind(cavity);
  tracker_.Init(inner, params_);
  vents_.Init(&inner, params_.VentRadiusPixels(), params_.VentLayers());
  aboveMap_ = std::make_unique<ComponentMap>();
  currentMap_ = std::make_unique<ComponentMap>();
  nextMap_ = std::make_unique<ComponentMap>();
  aboveLinks_ = std::make_unique<LayerLinks>();
  currentLinks_ = std::make_unique<LayerLinks>();
  // Images are indexed [x][y], so x is the row and y the column, and sizeX_ is the number of rows.
  section_ = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  currentLabels_ = cv::Mat::zeros(sizeX_, sizeY_, CV_32SC1);
  nextLabels_ = cv::Mat::zeros(sizeX_, sizeY_, CV_32SC1);
  growthMask_ = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  paddedLabels_ = cv::Mat::zeros(sizeX_ + 2, sizeY_ + 2, CV_32SC1);
  // Finds the smallest rectangle holding every non-empty column, so that labelling, clearing and
  // dilation can skip the empty margin.
  int minX = sizeX_, maxX = -1, minY = sizeY_, maxY = -1;
  for (int y = 0; y < sizeY_; ++y) {
    for (int x = 0; x < sizeX_; ++x) {
      if (!inner.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_]) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  // Rect takes the column first, hence y before x: columns with x 10 to 19 and y 5 to 7 give
  // Rect(5, 10, 3, 10).
  extent_ = cv::Rect(minY, minX, maxY - minY + 1, maxX - minX + 1);  // (column, row) order
  return true;
}

void SupportFreeHollower::Release() {
  section_.release();
  growthMask_.release();
  paddedLabels_.release();
  currentLabels_.release();
  nextLabels_.release();
  aboveMap_.reset();
  currentMap_.reset();
  nextMap_.reset();
  aboveLinks_.reset();
  currentLinks_.reset();
  helper_.Reset();
}

// The lowest layer is the first in which a run starts, the highest the last in which one ends.
// Empty lists at either end of the grid are skipped.
bool SupportFreeHollower::FindLayerRange() {
  int lowest = -1, highest = -1;
  for (int z = 0; z < sizeZ_; ++z) {
    if (!StartPixels(z).empty()) {
      lowest = z;
      break;
    }
  }
  if (lowest < 0) {
    error_ = "Fail to find MinZ layer";
    return false;
  }
  for (int z = sizeZ_ - 1; z >= 0; --z) {
    if (!EndPixels(z).empty()) {
      highest = z;
      break;
    }
  }
  if (highest < 0) {
    error_ = "Fail to find MaxZ layer";
    return false;
  }
  minLayer_ = lowest;
  maxLayer_ = highest;
  // The two layers must differ by at least 3: 5 and 8 pass, 5 and 7 do not.
  if (maxLayer_ - minLayer_ <= 2) {
    error_ = "Model is less than 3 Layer";
    return false;
  }
  return true;
}

const std::vector<LDNI::PixelPos>& SupportFreeHollower::EndPixels(int layer) const {
  return inner_->GetLayerEndPixels()[static_cast<std::size_t>(layer)];
}

const std::vector<LDNI::PixelPos>& SupportFreeHollower::StartPixels(int layer) const {
  return inner_->GetLayerStartPixels()[static_cast<std::size_t>(layer)];
}

// section_ is one running picture, not redrawn per layer. Going down, a pixel is set at the layer
// where its run ends and cleared after the layer where it starts, so a run from 4 to 9 is set for
// the labelling of layers 9 to 4.
void SupportFreeHollower::PaintPixels(const std::vector<LDNI::PixelPos>& pixels, std::uint8_t value) {
  for (const auto& [x, y] : pixels) section_.at<std::uint8_t>(x, y) = value;
}

void SupportFreeHollower::LabelSection(cv::Mat& labels) const {
  // The label image keeps its buffer: only the extent is relabelled.
  if (labels.rows != sizeX_ || labels.cols != sizeY_ || labels.type() != CV_32SC1) {
    labels = cv::Mat::zeros(sizeX_, sizeY_, CV_32SC1);
  }
  // The window shares memory with labels and already has the size and type connectedComponents
  // asks for, so the result lands in the label image itself. Pixels outside the extent keep their
  // 0.
  cv::Mat window = labels(extent_);
  cv::connectedComponents(section_(extent_), window, 8, CV_32S);
}

// With layers 5 to 8, StepLayer runs for 8, 7 and 6, each time with the layer below as next, and
// FinishLastLayer handles 5, which has none. Fill and vents are applied last because both act on
// the whole cavity.
bool SupportFreeHollower::Run() {
  StartTopLayer();
  while (nextLayer_ >= minLayer_) StepLayer();
  FinishLastLayer();
  tracker_.SubtractFill(*cavity_);
  vents_.Apply(*cavity_);
  return true;
}

// Prepares the top layer without shaping it; the first StepLayer does that. The links to the layer
// above are still empty, so each top component counts as parentless and becomes a ridge.
void SupportFreeHollower::StartTopLayer() {
  currentLayer_ = maxLayer_;
  nextLayer_ = maxLayer_ - 1;
  PaintPixels(EndPixels(maxLayer_), 255);
  LabelSection(currentLabels_);
  currentMap_->AddEnteringPixels(currentLabels_, EndPixels(maxLayer_));
  currentMap_->SetBottomPixels(currentLabels_, StartPixels(maxLayer_));
  // Runs that start here do not reach the next layer. They are cleared only now, after the section
  // has been labelled.
  PaintPixels(StartPixels(maxLayer_), 0);
}

void SupportFreeHollower::StepLayer() {
  const int z = currentLayer_;
  tracker_.ParseTopology(*currentMap_, z, *aboveLinks_);
  // The section held only runs continuing from layer z. Adding those that end at z - 1 completes
  // the section of the layer below before it is labelled.
  PaintPixels(EndPixels(z - 1), 255);
  helper_.SetLayer(z);
  helper_.Start(EndPixels(z));
  LabelSection(nextLabels_);
  // Built before ShapeLayer trims the current components, so the next layer is derived from their
  // pixels as they were before trimming or thinning.
  nextMap_->BuildFromParents(nextLabels_, *currentMap_, *currentLinks_);
  nextMap_->AddEnteringPixels(nextLabels_, EndPixels(z - 1));
  // Both counts must be in place before ListCutLabels, which divides by the pixel count of the
  // lower component.
  currentLinks_->SetUpperCounts(*currentMap_);
  currentLinks_->SetLowerCounts(*nextMap_);
  std::vector<int> cut;
  ListCutLabels(cut);
  // Closing comes before shaping, so closed components have left the current map and are neither
  // trimmed nor thinned.
  CloseCutComponents(cut);
  ShapeLayer();
  helper_.End(StartPixels(z));
  AdvanceLayer();
}

// Shapes the bottom layer with the links to the layer above still in place. There is no layer
// below, so the next map and the current links are emptied and no component is cut for its
// overlap.
void SupportFreeHollower::FinishLastLayer() {
  const int z = minLayer_;
  helper_.SetLayer(z);
  helper_.Start(EndPixels(z));
  nextMap_->Clear();
  currentLinks_->Clear();
  ShapeLayer();
  helper_.End(StartPixels(z));
  currentLayer_ = nextLayer_;
  --nextLayer_;
}

void SupportFreeHollower::AdvanceLayer() {
  // With maps A, B and C for above, current and next, A is cleared and becomes next, B becomes
  // above and C current. No map is copied.
  aboveMap_->Clear();
  std::swap(aboveMap_, nextMap_);     // the cleared map becomes the next one
  std::swap(aboveMap_, currentMap_);  // above <- current, current <- next
  std::swap(currentLabels_, nextLabels_);
  aboveLinks_->Clear();
  // The links from current to next now join above to current; the cleared object takes their place
  // for the next step.
  aboveLinks_->Swap(*currentLinks_);
  currentLayer_ = currentLayer_ - 1;
  nextLayer_ = currentLayer_ - 1;
  // Must precede the painting of run ends in the next StepLayer. In a column where one run starts
  // at this layer and another ends just below it, the reverse order would erase the second run.
  PaintPixels(StartPixels(currentLayer_), 0);
  currentMap_->SetBottomPixels(currentLabels_, StartPixels(currentLayer_));
}

// Picks the current components that must not continue downward. The first loop tests what share of
// its first linked lower component each one covers: with overlapRatio 0.25, 20 of 100 pixels
// closes it and 40 of 100 does not. A component with no link below is not listed here. The set
// removes duplicates between the two loops.
void SupportFreeHollower::ListCutLabels(std::vector<int>& labels) const {
  std::set<int> closed;
  for (const auto& [upperLabel, entry] : currentLinks_->upper) {
    if (entry.links.empty()) continue;
    const auto [lowerLabel, overlap] = entry.links.front();
    const LinkEntry& lower = currentLinks_->lower.at(lowerLabel);
    // The share is taken in single precision, then compared as a double.
    const float share = lower.pixelCount > 0 ? static_cast<float>(overlap) / static_cast<float>(lower.pixelCount) : 1.0f;
    if (!(static_cast<double>(share) > params_.overlapRatio)) closed.insert(upperLabel);
  }
  for (const auto& [lowerLabel, entry] : currentLinks_->lower) {
    // Where several components run into one below, only the first link stays: links to 2, 5 and 6
    // close 5 and 6. A lower component is thus left with at most one parent.
    for (std::size_t i = 1; i < entry.links.size(); ++i) closed.insert(entry.links[i].first);
  }
  labels.assign(closed.begin(), closed.end());
}

void SupportFreeHollower::CloseCutComponents(const std::vector<int>& labels) {
  std::vector<int> ventLabels;
  tracker_.CloseLineages(labels, ventLabels);
  // Vents are placed while the closed components are still in the map; the loop below erases them.
  vents_.Place(*currentMap_, ventLabels, currentLayer_);
  for (const int label : labels) {
    if (const LayerComponent* component = currentMap_->Find(label)) helper_.CutOff(component->pixels);
    currentMap_->Erase(label);
  }
  // The same label is a lower one in the links from above and an upper one in the links to the
  // next layer, so it is removed from both. A component below that loses its only parent can then
  // be treated as parentless.
  aboveLinks_->RemoveLower(labels);
  currentLinks_->RemoveUpper(labels);
}

void SupportFreeHollower::ShapeLayer() {
  std::vector<LayerComponent*> withParent, withoutParent;
  SplitByParent(withParent, withoutParent);
  LimitGrowth(withParent);
  StartRidges(withoutParent);
}

// A component has a parent when the links from the layer above hold an entry for its label. The
// pointers refer to components owned by currentMap_, so shaping through them changes the map.
void SupportFreeHollower::SplitByParent(std::vector<LayerComponent*>& withParent,
                                        std::vector<LayerComponent*>& withoutParent) const {
  withParent.clear();
  withoutParent.clear();
  for (LayerComponent* component : currentMap_->List()) {
    (aboveLinks_->lower.count(component->label) ? withParent : withoutParent).push_back(component);
  }
}

void SupportFreeHollower::GrowthMask(cv::Mat& mask, const std::vector<int>& parentLabels) const {
  if (mask.rows != sizeX_ || mask.cols != sizeY_ || mask.type() != CV_8UC1) mask = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  // The mask is reused between layers, so the parents of the previous call must be wiped first.
  mask(extent_).setTo(0);
  for (const int label : parentLabels) {
    // These are the parent's pixels after shaping. Below a thinned component the mask therefore
    // grows from the ridge, not from the full section.
    const LayerComponent* parent = aboveMap_->Find(label);
    if (!parent) continue;
    for (const PixelCode code : parent->pixels) mask.at<std::uint8_t>(PixelCodeX(code), PixelCodeY(code)) = 255;
  }
  // The kernel size sets the widening per layer: with a size of 5, a pixel reaches at most two
  // pixels along each axis.
  const int k = params_.GrowthKernelSize();
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
  // Every parent lies in the extent and only pixels in it are tested, so the
  // dilation of the extent (reading the zeros around it) is the whole answer.
  cv::Mat window = mask(extent_);
  cv::dilate(window, window, element, cv::Point(-1, -1), 1);
}

void SupportFreeHollower::LimitGrowth(const std::vector<LayerComponent*>& components) {
  if (components.empty()) return;
  std::vector<int> parents;
  parents.reserve(components.size());
  for (const LayerComponent* component : components) {
    // Relies on each lower entry holding at least one link; the first one names the parent.
    parents.push_back(aboveLinks_->lower.at(component->label).links.at(0).first);
  }
  cv::Mat& mask = growthMask_;
  // One mask serves the whole layer, so a pixel is kept when it lies within reach of any listed
  // parent.
  GrowthMask(mask, parents);
  std::vector<PixelCode> outside;
  for (LayerComponent* component : components) {
    SplitByMask(*component, mask, outside);
    // The outside list is refilled for each component, so it is handed on before the next split.
    helper_.CutOff(outside);
  }
}

void SupportFreeHollower::StartRidges(const std::vector<LayerComponent*>& components) {
  if (components.empty()) return;
  // The labels with a one-pixel border of 0; outside the extent the padded
  // image is never written and stays 0.
  cv::Mat& padded = paddedLabels_;
  // The copy lets thinning clear pixels without touching currentLabels_, and refreshing the whole
  // extent undoes the clearing done for earlier layers. The shift by (1, 1) moves rows and columns
  // past the border.
  currentLabels_(extent_).copyTo(padded(extent_ + cv::Point(1, 1)));
  std::vector<PixelCode> removed;
  for (LayerComponent* component : components) {
    // Must come before thinning, which shrinks component->pixels. The whole section, ridge
    // included, is cut off in this layer; the ridge stays in the component as the seed that
    // GrowthMask dilates for the layer below.
    helper_.CutOff(component->pixels);
    ThinToRidge(*component, padded, removed);
  }
}
