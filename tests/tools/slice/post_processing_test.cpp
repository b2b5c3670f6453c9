/*
 * Tests the steps that work on a job folder of layer images, from single helpers up to the handler
 * that joins them. Text edits to the build script come first, then zip packing, layer image
 * reading, subtraction and listing, and the guard that turns a crash into a return value. The
 * handler tests then run whole steps on small images in a temporary job folder. Besides return
 * values, the files, archive entries and pixels left behind are read back, and ReadZip calls
 * libarchive directly so that the packer is not judged by its own code.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/libs/jobres/jobres_fixtures.h"
#include "tools/slice/ops/build_script_edit.h"
#include "tools/slice/ops/fault_guard.h"
#include "tools/slice/ops/layer_image_files.h"
#include "tools/slice/ops/layer_image_io.h"
#include "tools/slice/ops/slice.h"
#include "tools/slice/ops/slice_handler.h"
#include "tools/slice/ops/zip_pack.h"

namespace {

namespace fs = std::filesystem;
using jobres_test::ReadFile;
using jobres_test::TempDir;
using jobres_test::WriteFile;

// ---- Build script columns ----

TEST(BuildScript, FieldHelpers) {
  // Fields count from 0 and lose their surrounding blanks; an index past the end or below 0 gives
  // an empty string.
  EXPECT_EQ(get_line_field("0.5, 0, S000001_P1, 8", ",", 2), "S000001_P1");
  EXPECT_EQ(get_line_field("a,b", ",", 2), "");
  EXPECT_EQ(get_line_field("a,b", ",", -1), "");
  EXPECT_EQ(get_line_field("a;b,c", ";,", 2), "c");
  // The number goes in with six decimals and a space before it; an index past the last field adds
  // no field.
  EXPECT_EQ(set_line_field("a,b,c", ",", 1, 0.5), "a, 0.500000,c");
  EXPECT_EQ(set_line_field("a,b", ",", 2, 1.0), "");
  // Split at each separator character, joined with the whole joiner.
  EXPECT_EQ(set_line_field("a;b,c", ";,", 1, 1.0), "a;, 1.000000;,c");
  std::string text = " a\tb\nc\r ";
  remove_whitespace(text);
  EXPECT_EQ(text, "abc");
}

TEST(BuildScript, BlankFieldsThenQIndex) {
  TempDir dir;
  const std::string path = dir / "buildscript.ini";
  // Eleven fields as the layer writer makes them; an empty line; two lines
  // naming the same image; a last line without a line feed.
  WriteFile(path,
            "0, 0, S000001_P1, 8, S000001_P2, 8, , , , , \n"
            "\n"
            "0.5, 0, S000002_P1, 8, , , , , , , \n"
            "1, 0, S000002_P1, 8, , , , , , , \n"
            "1.5, 0, S000009_P1, 8, , , , , , , ");
  // The append must come first: the value goes into field 11, counted from 0, and the full lines
  // start with just fields 0 to 10. Five more blanks make 16 fields. The empty line grows to six,
  // too short for field 11, and gets no value; S000009_P1 has no table entry and gets 0.
  ASSERT_TRUE(append_blank_fields_to_each_line(path, ",", ",", 5));
  const QIndexTable table{{"S000001_P1", 0.25}, {"S000002_P1", 12.5}};
  ASSERT_TRUE(write_values_by_line_key(path, table, ","));
  EXPECT_EQ(ReadFile(path),
            "0, 0, S000001_P1, 8, S000001_P2, 8, , , , , , 0.250000, , , , \n"
            ", , , , , \n"
            "0.5, 0, S000002_P1, 8, , , , , , , , 12.500000, , , , \n"
            "1, 0, S000002_P1, 8, , , , , , , , 12.500000, , , , \n"
            "1.5, 0, S000009_P1, 8, , , , , , , , 0.000000, , , , \n");
  EXPECT_FALSE(fs::exists(path + ".new"));

  // Count 0 rewrites unchanged (with a final line feed); bad arguments touch nothing.
  WriteFile(path, "a,b");
  ASSERT_TRUE(append_blank_fields_to_each_line(path, ",", ",", 0));
  EXPECT_EQ(ReadFile(path), "a,b\n");
  EXPECT_FALSE(append_blank_fields_to_each_line(path, ",", ",", -1));
  EXPECT_FALSE(append_blank_fields_to_each_line(path, "", ",", 5));
  EXPECT_FALSE(append_blank_fields_to_each_line(dir / "missing.ini", ",", ",", 5));
  EXPECT_FALSE(write_values_by_line_key(dir / "missing.ini", table, ","));
  EXPECT_FALSE(fs::exists(dir / "missing.ini"));
}

// ---- Directory zip packing ----

struct ArchiveEntries {
  // names and contents run in parallel, one element for each entry. A folder such as sub/ takes a
  // slot with empty contents, which puts sub/b.png at index 2.
  std::vector<std::string> names;
  std::vector<std::string> contents;
  bool ok = false;
};

// Lists the entries of a zip and unpacks their data through libarchive. ok stays false when the
// file cannot be opened, and drops back to false when an entry's data cannot be read, for example
// when it is encrypted and no passphrase was given.
ArchiveEntries ReadZip(const std::string& path, const std::string& passphrase) {
  ArchiveEntries result;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (!passphrase.empty()) archive_read_add_passphrase(a, passphrase.c_str());
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    return result;
  }
  archive_entry* entry = nullptr;
  result.ok = true;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    result.names.push_back(archive_entry_pathname(entry));
    std::string data;
    char buffer[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    if (n < 0) result.ok = false;
    result.contents.push_back(data);
  }
  archive_read_free(a);
  return result;
}

TEST(ZipPack, EntriesNamesLevelsAndFailures) {
  TempDir dir;
  const std::string in = dir / "in";
  // Larger than the 4096-byte buffer in ReadZip, so its read loop has to join several pieces.
  WriteFile(in + "/a.png", std::string(5000, 'a'));
  WriteFile(in + "/sub/b.png", "bbb");
  WriteFile(in + "/.DS_Store", "hidden");
  WriteFile(in + "/.hidden/c.png", "hidden too");

  struct Case {
    const char* label;
    std::string input;
    int level;
    std::string passphrase;
  };
  // Level 12 lies above zlib's highest level, 9, and must still pack.
  const Case cases[] = {{"plain", in, 12, ""}, {"trailing slash", in + "/", 0, ""}, {"encrypted", in, 9, "pw-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case writes the same path, so a run must replace the archive of the run before, not add
    // to it.
    const std::string zip = dir / "out.zip";
    ASSERT_EQ(pack_directory_to_zip(c.input, zip, c.passphrase, c.level), 0);
    const ArchiveEntries entries = ReadZip(zip, c.passphrase);
    ASSERT_TRUE(entries.ok);
    EXPECT_EQ(entries.names, (std::vector<std::string>{"a.png", "sub/", "sub/b.png"}));
    EXPECT_EQ(entries.contents[0], std::string(5000, 'a'));
    EXPECT_EQ(entries.contents[2], "bbb");
    if (!c.passphrase.empty()) {
      EXPECT_FALSE(ReadZip(zip, "").ok);  // no data without the passphrase
    }
  }
  // The archive inside the packed folder does not contain itself; one file
  // is named by its file name; an empty folder gives an empty archive.
  ASSERT_EQ(pack_directory_to_zip(in, in + "/self.zip", "", 6), 0);
  EXPECT_EQ(ReadZip(in + "/self.zip", "").names.size(), 3u);
  // Removed so that the later packs of this folder, which expect just three names, do not pick it
  // up.
  fs::remove(in + "/self.zip");
  ASSERT_EQ(pack_directory_to_zip(in + "/sub/b.png", dir / "one.zip", "", 6), 0);
  EXPECT_EQ(ReadZip(dir / "one.zip", "").names, (std::vector<std::string>{"b.png"}));
  // Hidden folders above the packed one do not hide its files.
  WriteFile(dir / ".work/in/a.png", "a");
  ASSERT_EQ(pack_directory_to_zip(dir / ".work/in", dir / "work.zip", "", 6), 0);
  EXPECT_EQ(ReadZip(dir / "work.zip", "").names, (std::vector<std::string>{"a.png"}));
  fs::create_directories(dir / "empty");
  ASSERT_EQ(pack_directory_to_zip(dir / "empty", dir / "empty.zip", "", 6), 0);
  EXPECT_TRUE(ReadZip(dir / "empty.zip", "").ok);
  EXPECT_TRUE(ReadZip(dir / "empty.zip", "").names.empty());

  // An entry that cannot be read, or a link (here to a file outside the
  // folder): 1, the archive keeps the entries before it.
  WriteFile(dir / "secret.txt", "outside");
  for (const std::string& target : {dir / "nowhere", dir / "secret.txt"}) {
    // create_symlink throws when the name is taken, so the link of the previous pass goes first.
    // On the first pass there is nothing to remove, which is no error.
    fs::remove(in + "/sub/link.png");
    fs::create_symlink(target, in + "/sub/link.png");
    // link.png sorts after b.png, so the three good entries are already in the archive when the
    // link is reached.
    EXPECT_EQ(pack_directory_to_zip(in, dir / "partial.zip", "", 6), 1);
    EXPECT_EQ(ReadZip(dir / "partial.zip", "").names, (std::vector<std::string>{"a.png", "sub/", "sub/b.png"}));
  }
  // -1 means that no archive could be started (no input, or no folder to write to), as against 1
  // for an incomplete one.
  EXPECT_EQ(pack_directory_to_zip("", dir / "x.zip", "", 6), -1);
  EXPECT_EQ(pack_directory_to_zip(in, dir / "no-folder/x.zip", "", 6), -1);
}

// ---- Layer image files ----

TEST(LayerImageFiles, GreyPngsOfEveryKindReadTheSame) {
  TempDir dir;
  // Runs, grey edges and noise: every deflate symbol kind of the layer encoder.
  cv::Mat image(90, 131, CV_8UC1, cv::Scalar(0));
  image(cv::Rect(10, 5, 100, 70)).setTo(255);
  cv::randu(image(cv::Rect(40, 20, 30, 30)), 0, 256);
  image.col(9).setTo(77);
  const std::string layer = dir / "layer.png", filtered = dir / "filtered.png", colour = dir / "colour.png";
  ASSERT_TRUE(WriteGreyImage(layer, image));
  // OpenCV filters its rows: the general reader takes these.
  ASSERT_TRUE(cv::imwrite(filtered, image));
  cv::Mat bgr;
  cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
  ASSERT_TRUE(cv::imwrite(colour, bgr));
  for (const std::string& path : {layer, filtered, colour}) {
    SCOPED_TRACE(path);
    const cv::Mat read = ReadGreyImage(path);
    // The sizes must match before the comparison below, since OpenCV throws on matrices of
    // different size.
    ASSERT_EQ(read.size(), image.size());
    EXPECT_EQ(cv::countNonZero(read != image), 0);
  }
  // A cut stream is no image.
  std::string bytes = ReadFile(layer);
  WriteFile(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
  EXPECT_TRUE(ReadGreyImage(dir / "cut.png").empty());
}

TEST(LayerImageFiles, SubtractAndList) {
  TempDir dir;
  cv::imwrite(dir / "s.png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(200)));
  cv::imwrite(dir / "e.png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(50)));
  cv::imwrite(dir / "colour.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(200, 200, 200)));
  struct Case {
    // The output is subtractor minus subtractee, held at 0: 200 - 50 = 150, but 50 - 200 = 0. A
    // missing subtractee counts as black and leaves 200, while a missing subtractor fails and
    // writes nothing.
    std::string subtractor, subtractee;
    bool ok;
    int value;  // -1: no output
  };
  const Case cases[] = {{"s.png", "e.png", true, 150},    {"e.png", "s.png", true, 0},
                        {"s.png", "none.png", true, 200}, {"none.png", "e.png", false, -1},
                        {"colour.png", "e.png", true, 150}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtractor + " - " + c.subtractee);
    // Each case gets its own output name, so a file from an earlier case cannot pass for this
    // one's.
    const std::string out = dir / ("out" + std::to_string(k++) + ".png");
    EXPECT_EQ(subtract_image_files(dir / c.subtractor, dir / c.subtractee, out), c.ok);
    if (c.value < 0) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    // Read unchanged, because imread would otherwise turn a grey file into three channels and the
    // channel check would fail.
    const cv::Mat result = cv::imread(out, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(result.channels(), 1);
    EXPECT_EQ(result.at<uchar>(1, 1), c.value);
  }

  // WebP layers (lossless) go the same way.
  ASSERT_TRUE(WriteGreyImage(dir / "s.webp", cv::Mat(4, 4, CV_8UC1, cv::Scalar(200))));
  ASSERT_TRUE(WriteGreyImage(dir / "e.webp", cv::Mat(4, 4, CV_8UC1, cv::Scalar(50))));
  ASSERT_TRUE(subtract_image_files(dir / "s.webp", dir / "e.webp", dir / "d.webp"));
  EXPECT_EQ(ReadGreyImage(dir / "d.webp").at<uchar>(1, 1), 150);
  EXPECT_FALSE(WriteGreyImage(dir / "d.bmp", cv::Mat(4, 4, CV_8UC1, cv::Scalar(1))));

  for (const char* name : {"S000001_P1.png", "S000001_P2.png", "S000001_P1.webp", "S000001_P1.PNG"})
    WriteFile(dir / ("list/" + std::string(name)), "x");
  // Name part and extension must both match, including case: P2, .webp and .PNG drop out. An empty
  // name part lets P1 and P2 through, and the extension is given without its dot.
  EXPECT_EQ(list_files_by_extension(dir / "list", "P1", "png"), (std::vector<std::string>{dir / "list/S000001_P1.png"}));
  EXPECT_EQ(list_files_by_extension(dir / "list", "", "png").size(), 2u);
  EXPECT_TRUE(list_files_by_extension(dir / "list", "P1", ".png").empty());
}

// ---- Fault guard ----

TEST(FaultGuard, CrashesBecomeMinusOneAndTheNextCallWorks) {
  slicingExcpt::Slicing guard;
  EXPECT_TRUE(guard.Install());
  EXPECT_FALSE(guard.Install());
  EXPECT_EQ(guard.Run([] { return 1234; }), 1234);
  EXPECT_EQ(guard.Run([] {
    raise(SIGFPE);
    return 7;
  }),
            -1);
  EXPECT_EQ(guard.Run([] {
    // volatile keeps the compiler from dropping the read, so the null access is really attempted.
    volatile int* p = nullptr;
    return *p;
  }),
            -1);
  EXPECT_EQ(guard.Run([]() -> int { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(guard.Run([] { return 5; }), 5);
  // An empty function is the exception to the -1 rule: the caller gets std::bad_function_call.
  EXPECT_THROW(guard.Run(std::function<int()>()), std::bad_function_call);
  // A call that never ends is killed at the time limit.
  guard.SetTimeLimit(1);
  EXPECT_EQ(guard.Run([] {
    // pause returns once a signal handler has run, so the loop puts the call back to sleep.
    for (;;) pause();
    return 0;
  }),
            -1);
}

// ---- Handler steps ----

class HandlerTest : public ::testing::Test {
 protected:
  // imwrite does not create folders, so the job folder must exist before a test calls Grey.
  void SetUp() override { fs::create_directories(job); }
  void Grey(const std::string& name, int value) { cv::imwrite(job + "/" + name, cv::Mat(8, 8, CV_8UC1, cv::Scalar(value))); }
  // Call it just for files known to be readable: imread gives an empty matrix otherwise, and at()
  // would then read outside it.
  int Pixel(const std::string& name) { return cv::imread(job + "/" + name, cv::IMREAD_GRAYSCALE).at<uchar>(2, 2); }

  // dir must stay declared before job: members are initialised in this order, and job's path is
  // built from dir.
  TempDir dir;
  std::string job = dir / "J-unzip";
};

TEST_F(HandlerTest, FigureModeZeroWritesP0BeforeRemovingP1) {
  Grey("S000001_P1.png", 200);
  Grey("S000001_P2.png", 50);
  Grey("S000002_P1.png", 90);  // no P2: P0 = P1
  WriteFile(job + "/S000003_P1.png", "not an image");
  WriteFile(job + "/parameters.ini", "[MACHINE SETTINGS]\nLayer thickness=0.05\n");
  sliceHandler handler(job, "", 0, 0.05);
  ASSERT_TRUE(insert_slice_mode_to_ini(handler, 0));
  EXPECT_NE(ReadFile(job + "/parameters.ini").find("Slicing figure mode=0"), std::string::npos);
  EXPECT_NE(ReadFile(job + "/parameters.ini").find("Layer thickness=0.05"), std::string::npos);

  // The unreadable layer keeps its P1 and fails the step.
  EXPECT_FALSE(replace_img_based_on_slicing_mode(handler, 0, "png"));
  // P0 = P1 - P2, here 200 - 50 = 150. The good layers are finished although another one fails.
  EXPECT_EQ(Pixel("S000001_P0.png"), 150);
  EXPECT_EQ(Pixel("S000002_P0.png"), 90);
  EXPECT_FALSE(fs::exists(job + "/S000001_P1.png"));
  EXPECT_FALSE(fs::exists(job + "/S000002_P1.png"));
  EXPECT_TRUE(fs::exists(job + "/S000003_P1.png"));

  // With the unreadable layer gone, modes 1 and 2 succeed and leave the P1 files in place, unlike
  // mode 0.
  fs::remove(job + "/S000003_P1.png");
  Grey("S000004_P1.png", 10);
  EXPECT_TRUE(replace_img_based_on_slicing_mode(handler, 1, "png"));
  EXPECT_TRUE(replace_img_based_on_slicing_mode(handler, 2, "png"));
  EXPECT_TRUE(fs::exists(job + "/S000004_P1.png"));
  // An empty path is refused with false, while a path that does not exist throws.
  EXPECT_FALSE(insert_key_value_to_ini_file("", "A.b", 1));
  EXPECT_ANY_THROW(insert_key_value_to_ini_file(dir / "nowhere", "A.b", 1));
}

TEST_F(HandlerTest, QIndexAndPreviewCopies) {
  cv::Mat layer(400, 400, CV_8UC1, cv::Scalar(0));
  layer(cv::Rect(80, 80, 80, 80)).setTo(255);
  cv::imwrite(job + "/S000001_P1.png", layer);
  cv::imwrite(job + "/S000002_P1.png", cv::Mat(400, 400, CV_8UC1, cv::Scalar(0)));
  cv::imwrite(job + "/S000001_P2.png", layer);
  cv::imwrite(job + "/S000003_P1.webp", layer);  // another format: ignored
  sliceHandler handler(job, "", 1, 0.1);
  // Set by hand because no techbag is read here; without it the table would stay empty.
  handler.mPeelMode = true;
  ASSERT_EQ(calculate_q_index_and_resize_image_in_dir_parallel_for(handler, "P1", dir / "preview.zip", 2560, 1440, 9,
                                                                   0.125, "png", ""),
            PreviewError::kOk);
  // 80 x 80 pixels of 0.1 mm make 8 x 8 mm = 64 mm². Keys are file names without extension, a
  // black layer keeps an entry of 0, and the P2 image is left out.
  EXPECT_EQ(handler.qIndexTable, (QIndexTable{{"S000001_P1", 64.0}, {"S000002_P1", 0.0}}));
  const ArchiveEntries copies = ReadZip(dir / "preview.zip", "");
  ASSERT_EQ(copies.names, (std::vector<std::string>{"S000001_P1.png", "S000002_P1.png"}));
  const cv::Mat copy = cv::imdecode(std::vector<uchar>(copies.contents[0].begin(), copies.contents[0].end()),
                                    cv::IMREAD_UNCHANGED);
  EXPECT_EQ(copy.size(), cv::Size(2560, 1440));
  // No temporary folder is left beside the job.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // Without M peel the copies are still written and the table stays empty; an
  // archive that cannot be written fails the step.
  sliceHandler off(job, "", 1, 0.1);
  ASSERT_EQ(calculate_q_index_and_resize_image_in_dir_parallel_for(off, "P1", dir / "off.zip", 2560, 1440, 9, 0.125,
                                                                   "png", ""),
            PreviewError::kOk);
  EXPECT_TRUE(off.qIndexTable.empty());
  EXPECT_EQ(ReadZip(dir / "off.zip", "").names.size(), 2u);
  EXPECT_EQ(calculate_q_index_and_resize_image_in_dir_parallel_for(off, "P1", dir / "none/x.zip", 2560, 1440, 9, 0.125,
                                                                   "png", ""),
            PreviewError::kWriteFailed);

  // A job folder whose name leaves no room for the preview folder's suffix:
  // the step reports its status instead of throwing, and writes nothing.
  const std::string longJob = dir / std::string(250, 'j');
  fs::create_directory(longJob);
  cv::imwrite(longJob + "/S000001_P1.png", layer);
  sliceHandler cramped(longJob, "", 1, 0.1);
  EXPECT_EQ(calculate_q_index_and_resize_image_in_dir_parallel_for(cramped, "P1", dir / "cramped.zip", 2560, 1440, 9,
                                                                   0.125, "png", ""),
            PreviewError::kTempFolderFailed);
  EXPECT_FALSE(fs::exists(dir / "cramped.zip"));
}

TEST_F(HandlerTest, PreviewsEstimatesAndCounts) {
  jobres_test::ConsoleCapture console;
  jobres_test::TechbagFiles files;
  files.config = jobres_test::ConfigText("", "[OperatingMode-1]\npeelMode=2\nnAdaptive=1\nnEdgeFlood=0\n");
  files.strategies = {{"normal.json", jobres_test::StoredOld(R"({"BasicStrategy":{"Info":{"Density":1.5}}})")}};
  jobres_test::WriteTechbag(dir / "bag.pp", files);
  sliceHandler handler(job, dir / "bag.pp", 1, 0.05);
  // Must run before the checks below: it loads techbag and turns peelMode=2 into mPeelMode.
  ASSERT_EQ(handler.ReadTechBag(), 0);
  EXPECT_TRUE(handler.mPeelMode);
  // 2.0 times the density of 1.5 from normal.json.
  EXPECT_DOUBLE_EQ(handler.EstimateMaterial(2.0), 3.0);
  EXPECT_DOUBLE_EQ(handler.EstimateMaterial(0.0), 0.0);
  EXPECT_EQ(handler.estimate_materials_print_cost(job + "/buildscript.ini", handler.techbag), -1);  // no script

  // The previews present are copied (replacing older copies); missing ones are skipped.
  WriteFile(job + "/Preview_Top.png", "new top");
  WriteFile(job + "/Preview_Left.png", "left");
  WriteFile(dir / "pv/Preview_Top.png", "old top");
  handler.CopyPreviews(dir / "pv");
  EXPECT_EQ(ReadFile(dir / "pv/Preview_Top.png"), "new top");
  EXPECT_EQ(jobres_test::ReadFile(dir / "pv/Preview_Left.png"), "left");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pv"), fs::directory_iterator()), 2);

  sliceHandler missing(job, dir / "none.pp", 1, 0.05);
  EXPECT_EQ(missing.ReadTechBag(), -1);
  EXPECT_EQ(missing.techbag, nullptr);

  // Statistics: whole seconds toward zero; no estimate gives 0 and -1.0.
  Slice slice;
  slice.sliceFilesDir = job;
  // The job folder holds the two previews written above, so one unpacked file plus one matches;
  // stray.txt makes three entries and the check fails. Another file written to the job earlier in
  // this test would upset the count.
  slice.unpackedFileCount = 1;
  EXPECT_TRUE(PostProcessFileCountCheck(slice));  // one more entry than unpacked
  WriteFile(job + "/stray.txt", "x");
  EXPECT_FALSE(PostProcessFileCountCheck(slice));
  // 1999 / 1000 is cut to 1, not rounded to 2.
  slice.printEstimateTime = 1999;
  EXPECT_EQ(WriteSliceStatisticsJson(slice)["printEstimateTime"], 1);
  slice.printEstimateTime = -1;
  const nlohmann::json data = WriteSliceStatisticsJson(slice);
  EXPECT_EQ(data["printEstimateTime"], 0);
  EXPECT_EQ(data["printEstimateMaterials"], -1.0);
  EXPECT_EQ(data.size(), 13u);
}

}  // namespace
