// Shared helpers of the slicing engine tests: settings, generated solids and
// archive reading with minizip.
#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/io/config_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "printing/slice/mesh_slicer.h"

namespace slicetest {

// One folder per test name and process, so that suites running side by side
// (a Release and a sanitizer build) never share one.
inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("slice_engine_test_" + name + "_" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// 0.1 mm pixels on a 256 x 256 image (25.6 mm square), 0.05 mm layers.
inline ConfigFileHandler MachineSettings(int resolution = 256, double platform = 25.6) {
  ConfigFileHandler c(1);
  c.AddSection("MACHINE SETTINGS");
  c.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
  c.SetString("Platform size x", std::to_string(platform).c_str(), "MACHINE SETTINGS");
  c.SetString("Platform size y", std::to_string(platform).c_str(), "MACHINE SETTINGS");
  c.SetString("Platform size z", "20", "MACHINE SETTINGS");
  c.SetString("Image resolution x", std::to_string(resolution).c_str(), "MACHINE SETTINGS");
  c.SetString("Image resolution y", std::to_string(resolution).c_str(), "MACHINE SETTINGS");
  c.SetString("Threads", "4", "MACHINE SETTINGS");
  c.SetString("Max memory", "64", "MACHINE SETTINGS");
  c.SetString("ISmooth", "false", "MACHINE SETTINGS");
  c.AddSection("CURING");
  c.SetString("Normal curing time", "2.5", "CURING");
  c.AddSection("PRVIEW");
  c.SetString("Direction", "TOP", "PRVIEW");
  c.SetString("Max image size", "64", "PRVIEW");
  return c;
}

// Only the settings the layer table reads.
inline void ConfigureLayers(printing::MeshSlicer& s, const char* thickness = "0.05", const char* platformZ = "200") {
  ConfigFileHandler c(1);
  c.AddSection("MACHINE SETTINGS");
  c.SetString("Layer thickness", thickness, "MACHINE SETTINGS");
  c.SetString("Platform size z", platformZ, "MACHINE SETTINGS");
  s.SetConfig(c);
}

// `m` as the slicer's only model, with the layer table built over it.
inline void BuildLayersForModel(printing::MeshSlicer& s, const core::Mesh& m) {
  s.ModelVertexCounts() = {m.GetVertexCount()};
  s.ModelFaceCounts() = {static_cast<int>(m.GetFaceCount())};
  s.UpdateMaxZ(m);
  s.BuildLayerTable();
}

inline core::Mesh Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(x0, y0, z0, x1, y1, z1), m);
  return m;
}

// Every face with its own three corners (an STL soup).
inline core::Mesh Soup(const core::Mesh& welded) {
  core::Mesh m;
  for (size_t f = 0; f < welded.GetFaceCount(); ++f) {
    const int base = m.GetVertexCount();
    for (int k = 0; k < 3; ++k) m.AddVertex(welded.GetCorner(f, k));
    m.AddFace(base, base + 1, base + 2);
  }
  m.ComputeFaceNormals(true, false);
  return m;
}

struct Entry {
  std::string data;
  unsigned long dosDate = 0;
  int method = -1;
  bool encrypted = false;
};

// Reads every entry of an archive with the passphrase (null: none): the
// header fields through minizip, the data through libarchive (which decrypts
// traditional PKWARE encryption and checks each CRC). False when the archive
// cannot be opened or an entry fails to read.
inline bool ReadArchive(const std::string& path, const char* passphrase, std::map<std::string, Entry>& out,
                        std::vector<std::string>* order = nullptr) {
  unzFile zf = unzOpen(path.c_str());
  if (!zf) return false;
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    unz_file_info info;
    char name[512];
    if (unzGetCurrentFileInfo(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    Entry e;
    e.dosDate = info.dosDate;
    e.method = static_cast<int>(info.compression_method);
    e.encrypted = (info.flag & 1) != 0;
    if (order) order->push_back(name);
    out[name] = std::move(e);
  }
  unzClose(zf);

  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (passphrase) archive_read_add_passphrase(a, passphrase);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return false;
  }
  bool ok = true;
  struct archive_entry* entry;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    std::string& data = out[archive_entry_pathname(entry)].data;
    char buf[65536];
    la_ssize_t got;
    while ((got = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
    if (got < 0) {
      ok = false;
      break;
    }
  }
  if (rc != ARCHIVE_EOF) ok = false;
  archive_read_free(a);
  return ok;
}

}  // namespace slicetest
