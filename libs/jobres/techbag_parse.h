#pragma once
// Unpacking of a material package file (".pp").
//
// Container format. A material package is an archive that libarchive reads (a
// zip as written by our tools; any format libarchive knows is accepted), not
// encrypted as a whole: its strategy texts are enciphered one by one. Its files
// may sit at the top or inside folders (names are matched on the file name):
//
//   config.ini       the configuration text (plain INI): the section "info" with
//                    the base information keys machine_num, machine, material,
//                    app, layer_thickness, version, version_property, msg_cn,
//                    msg_en, color, ppname (all required) and tank (optional),
//                    and the sections "OperatingMode-n"
//   normal.json      the stored normal strategy text
//   adaptive.json    the stored adaptive strategy text
//   edgeflood.json   the stored edge flood strategy text
//   motor.json       the stored motor strategy text
//   stepcone.json    the stored step-cone strategy text
//   basintrap.json   the stored basin-trap strategy text
//   checksum.md5     the check list: one line "<file name>=<MD5 text>" per file
//                    of the package (the MD5 text of ResCommon::GetMd5)
//
// config.ini and checksum.md5 are required; a strategy file that is absent
// leaves its text empty. Every file named in the check list must be present
// with a matching MD5 text, and every other file of the package must be listed.
#include <string>

#include "libs/jobres/techbag_info.h"

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagParse {
 public:
  // Fills `info` from the package at `path`, unpacked in a unique working
  // directory of its own that is removed afterwards. 0 on success; 80521 copy
  // failed, 80522 extraction failed, 80523 a required file missing or
  // unreadable, 80524 a check value mismatch or an unlisted file, 80532/80533
  // base information empty/unreadable, 80520 working directory not removable.
  static int ParseTechbag(const std::string& path, TechbagInfo& info);
  // The base information from the plain configuration text.
  static int GetConfigBaseInfo(const std::string& config, TechbagInfo& info);
};

#pragma GCC visibility pop
