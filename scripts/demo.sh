#!/usr/bin/env bash
# Installs the dependencies, builds the tree and takes the bundled sample part
# (tests/data/sample_crown.stl, a small crown-like model) through all fourteen
# tools: convert, once with a JSON request (--args) and once with a Base64
# protobuf request (--p); both converted parts through support (one in each
# request form); then the converted part, each step reading the file the one
# before wrote, through repairinfo, repair, straighten, printability, hollow,
# punchhole, settag, mirrorcopy and group (--args), split (--p: the check, then
# the split into pieces), place (--args, the pieces) and slice (--p, with a
# material package and slicer settings built here). Prints each result line and
# the files written, and stops with an error at the first step whose result
# code is not 0.
# RESIN_DEMO_SKIP_BUILD=1 skips installing and building (tools in BUILD_DIR).
# The job archives are written unencrypted unless RESIN_ARCHIVE_PASSPHRASE is set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

if [ "${RESIN_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh"
fi

bin="$build/bin"

# Runs tool $1 on request $2 (mode $3), prints its result line and keeps it in
# $work/result-$4.json (default: the tool's name); stops the demo, naming the
# step, unless the line's code is 0.
run_tool() {
  local name="${4:-$1}"
  echo
  echo "== $1 $3 =="
  local status=0
  "$bin/$1" "$3" "$2" > "$work/result-$name.json" || status=$?
  cat "$work/result-$name.json"
  if [ "$(jq -r .code "$work/result-$name.json" 2>/dev/null)" != 0 ]; then
    echo "demo: step $name failed, exit status $status (result line above, logs in $work/logs)" >&2
    exit 1
  fi
}

work="$(mktemp -d "${TMPDIR:-/tmp}/resin-demo.XXXXXX")"
mkdir -p "$work/input" "$work/out-args" "$work/out-p" "$work/logs"
cp "$root/tests/data/sample_crown.stl" "$work/input/crown.stl"
echo "work folder: $work"

# --args: the request as JSON; logPath is the log file itself.
cat > "$work/request.json" <<JSON
{
  "stepId": "1",
  "processCode": "DEMO",
  "path": "$work/out-args",
  "configPath": "",
  "logPath": "$work/logs/convert-args.log",
  "params": {
    "partInfo": {"partName": "crown", "inFilePath": "$work/input/crown.stl"},
    "centerAsOrigin": false,
    "generateHull": true,
    "needDetection": false,
    "convertMode": 1,
    "compressLevel": 6,
    "outputStl": 0,
    "posQuantizationBits": 22
  }
}
JSON
run_tool convert "$work/request.json" --args convert-args

# --p: a serialised PreCommon with the ModelConvertDto packed in params,
# encoded by protoc from its text form, then Base64 without line breaks.
cat > "$work/request.txtpb" <<TXT
stepId: "2"
processCode: "DEMO"
path: "$work/out-p"
logPath: "$work/logs"
params {
  [type.googleapis.com/ModelConvertDto] {
    partInfo { partName: "crown" inFilePath: "$work/input/crown.stl" }
    convertMode: 1
  }
}
TXT
protoc --encode=PreCommon -I "$root/proto" -I /usr/include \
  "$root/proto/preCommon.proto" "$root/proto/modelConvertDto.proto" \
  < "$work/request.txtpb" | base64 -w0 > "$work/request.b64"
run_tool convert "$work/request.b64" --p convert-p


# support: the converted part on the platform, lifted 5 mm, automatic supports, a base and the
# result files; once with --args (DEMO-1.slm) and once with --p (DEMO-2.slm).
# The settings below are the same in both forms (the JSON keys are the
# message's field names).
support_settings='
  "platformSizeX": 120, "platformSizeY": 68, "platformSizeZ": 150,
  "voxelSizeX": 0.1, "voxelSizeY": 0.1, "voxelSizeZ": 0.05,
  "meshAreaBoundaryOffset": 0.9, "meshAreaBoundarySupportSpacing": 2.0,
  "meshAreaCriticalAngle": 60, "meshAreaEnhancedAngle": 70,
  "meshAreaEnhancedAreaFilterSpacing": 0.15, "meshAreaInternalSupportSpacing": 3.0,
  "meshAreaMinimumLowestPointSpacing": 0.5, "meshAreaSupportResolution": 0.068,
  "meshAreabHangingEdge": true, "meshAreabLocalLowestPoint": true, "meshAreabLocalLowerPointFace": true,
  "meshAreaMinAuxiliarySurfaceArea": 2.0, "meshAreaParallelTimes": 4,
  "meshAreaLayerThickness": 0.05, "meshAreaLayerCount": 1,
  "scaffoldBaseBoundaryOffsetDown": 0.5, "scaffoldBaseBoundaryOffsetUp": 1.0, "scaffoldBaseHeight": 1.5,
  "scaffoldBaseSampleInterval": 6.0, "scaffoldBaseSampleRadius": 1.0,
  "scaffoldPWFResolutionXY": 2, "scaffoldPWFResolutionZ": 1,
  "scaffoldShapeFindIntervalAngle": 5, "scaffoldShapeFindMaxAngle": 30,
  "scaffoldSupportSmallestBendAngle": 60, "scaffoldSupportTopLength": 0.5, "scaffoldSupportTopRatio": 0.4,
  "scaffoldSupportWidth": 0.3, "scaffoldSupportWidthSmallestRatio": 0.5, "scaffoldBaseGeneration": true,
  "scaffoldSupportTopConnectToleranceRatio": 0.675, "scaffoldSupportSmallestNarrowLength": 1.0,
  "scaffoldMaxFlowingTime": 3, "scaffoldMaxFirstFlowingLayerCount": 1,
  "scaffoldSupportAwayDisFromWall": 0.3, "scaffoldSupportNarrowRegionFactor": 1.0,
  "scaffoldSupportNarrowRegionDistanceThreshold": 1.0, "scaffoldSupportNarrowRegionMininumWidth": 0.15,
  "scaffoldShapeAngleLimit": 60, "shellType": 0,
  "arcShell": {"arcDistToLeftEdge": 2, "arcDistToRightEdge": 2, "arcDistToTop": 2, "arcDistToBottom": 0,
               "shellWallThickness": 1, "meshSideDistanceToShell": 1, "meshTopDistanceToShell": 1, "segments": 20}'
# The sample is centred on the origin: moved to the platform's middle and lifted.
lifted='[1,0,0,0, 0,1,0,0, 0,0,1,0, 60,34,5,1]'
mkdir -p "$work/out/support-args" "$work/out/support-p"
cat > "$work/support.json" <<JSON
{"stepId": "8", "processCode": "DEMO", "path": "$work/out/support-args", "configPath": "",
 "logPath": "$work/logs/support-args.log",
 "params": {"partInfoList": [{"partName": "crown", "inFilePath": "$work/out-args/DEMO-1.slm",
                              "adaptMatrix4": $lifted}],
            $support_settings}}
JSON
run_tool support "$work/support.json" --args support-args

# The same settings as protobuf text: "key": value becomes key: value.
{
  echo 'stepId: "9" processCode: "DEMO"'
  echo "path: \"$work/out/support-p\" logPath: \"$work/logs\""
  echo 'params { [type.googleapis.com/MeshScaffoldSupportDto] {'
  echo "  partInfoList { partName: \"crown\" inFilePath: \"$work/out-p/DEMO-2.slm\""
  jq -r '.[] | "    adaptMatrix4: \(.)"' <<< "$lifted"
  echo '  }'
  sed -E 's/"([A-Za-z]+)": /\1: /g; s/,$//; s/, ([A-Za-z])/ \1/g; s/arcShell: \{/arcShell {/' <<< "$support_settings"
  echo '} }'
} > "$work/support.txtpb"
protoc --encode=PreCommon -I "$root/proto" -I /usr/include \
  "$root/proto/preCommon.proto" "$root/proto/meshScaffoldSupportDto.proto" \
  < "$work/support.txtpb" | base64 -w0 > "$work/support.b64"
run_tool support "$work/support.b64" --p support-p

# From here on the part converted with --args (DEMO-1.slm) goes through the
# print preparation steps, each writing into its own folder under out/.
identity='[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]'
part="$work/out-args/DEMO-1.slm"

# Writes the JSON request $1 for step id $2 with output folder $3 and params $4.
args_request() {
  mkdir -p "$3"
  cat > "$1" <<JSON
{"stepId": "$2", "processCode": "DEMO", "path": "$3", "configPath": "",
 "logPath": "$work/logs/step-$2.log", "params": $4}
JSON
}


# repairinfo: report the shells of the converted part, changing nothing.
args_request "$work/repairinfo.json" 3 "$work/out" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\"},
  \"fastParse\": false, \"checkSelfIntersectShell\": true, \"checkIntersectionShip\": false}"
run_tool repairinfo "$work/repairinfo.json" --args

# repair: every repair switched on (the smoothing keys are carried, no effect).
args_request "$work/repair.json" 4 "$work/out/repair" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"fixHoles\": true, \"removeNoiseShells\": true, \"removeSmallShells\": true,
  \"removeIntersectShells\": true, \"reorientNormal\": true, \"repairNonConnected\": false,
  \"repairSmoothing\": false, \"smoothingTime\": 0, \"smoothingNbIterations\": 0,
  \"nonConnectedFacesThreshold\": 0}"
run_tool repair "$work/repair.json" --args
part="$work/out/repair/$(jq -r .data.outFileName "$work/result-repair.json")"

# straighten: the posture with the least overhang (7) on a 40 x 40 x 20 mm
# platform; the new matrix comes back in the result line, nothing is written.
args_request "$work/straighten.json" 10 "$work/out/straighten" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"generateFile\": false, \"transformMatAtServer\": false, \"rotationX\": 0, \"rotationY\": 0,
  \"precisionXY\": 0.05, \"platformX\": 40, \"platformY\": 40, \"platformZ\": 20, \"modelPostrue\": 7}"
run_tool straighten "$work/straighten.json" --args

# printability: resin traps, thin walls (under 0.5 mm), over-resolution and
# sharp edges of the repaired part; each finding list goes to its own file.
args_request "$work/printability.json" 11 "$work/out/printability" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"basintrapSwitch\": true, \"basintrapFilter\": 1.0, \"basintrapResolution\": 0.1, \"basintrapStepZ\": 0.1,
  \"thicknessSwitch\": true, \"thicknessThicknessTh\": 0.5,
  \"detectOverResolutionSwitch\": true, \"detectOverResolutionAngleThPlane\": 30.0,
  \"detectOverResolutionAngleThTilt\": 10.0, \"detectOverResolutionPrinterRes\": 0.05,
  \"detectSharpEdgesSwitch\": true, \"detectSharpEdgesAngleThresholdForTiltEdge\": 45,
  \"sectionalMutationsSwitch\": true, \"sectionalMutationDelta\": 1.0,
  \"superSolidBodySwitch\": true, \"superSolidBodyAreaTh\": 1.0, \"superSolidBodyDelta\": 1.0,
  \"superSolidBodyResolution\": 0.1, \"superSolidBodyStepZ\": 0.1}"
run_tool printability "$work/printability.json" --args

# hollow: a 1.5 mm wall on a grid of 100 samples along the longest side.
args_request "$work/hollow.json" 5 "$work/out/hollow" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"thickness\": 1.5, \"quality\": 1}"
run_tool hollow "$work/hollow.json" --args
part="$work/out/hollow/$(jq -r .data.outFileName "$work/result-hollow.json")"

# punchhole: a drain hole of 1.5 mm through the top into the cavity (the
# template, a unit cylinder along z with centred caps, is written here),
# keeping the cut-out material as a plug narrowed by 0.1 mm.
perl -e 'my $n = 24; print "v 0 0 0.5\nv 0 0 -0.5\n";
  for my $z (0.5, -0.5) { for my $j (0 .. $n - 1) { my $a = 8 * atan2(1, 1) * $j / $n;
    printf "v %.6f %.6f %s\n", 0.5 * cos($a), 0.5 * sin($a), $z } }
  for my $j (0 .. $n - 1) { my ($t0, $t1) = (3 + $j, 3 + ($j + 1) % $n); my ($b0, $b1) = ($t0 + $n, $t1 + $n);
    print "f 1 $t0 $t1\nf 2 $b1 $b0\nf $t0 $b0 $b1\nf $t0 $b1 $t1\n" }' > "$work/input/drain.obj"
args_request "$work/punchhole.json" 12 "$work/out/punchhole" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"opModels\": [{\"modelIndex\": -1, \"subInfoList\": [{\"subPath\": \"$work/input/drain.obj\",
                   \"subMatrix4\": [1.5,0,0,0, 0,1.5,0,0, 0,0,4,0, 0,0,8,1]}]}],
  \"isTryPunchThrough\": true, \"reservePlug\": true, \"holePlugOffset\": 0.1, \"topExtension\": 0}"
run_tool punchhole "$work/punchhole.json" --args
part="$work/out/punchhole/$(jq -r .data.outFileName "$work/result-punchhole.json")"

# settag: "R1" engraved 0.5 mm deep, 2 mm high, into the side facing -y; the
# tag font is the configured "sourceHanSans-regular.ttc" (DejaVu Sans here).
mkdir -p "$work/config"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/config/sourceHanSans-regular.ttc"
args_request "$work/settag.json" 13 "$work/out/settag" "{
  \"partInfo\": {\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
  \"tag_type\": 0, \"tmMatrix\": $identity,
  \"ttMatrix\": [1,0,0,0, 0,0,2,0, 0,-1,0,0, 0,-8,3,1],
  \"TextTag\": {\"convex\": false, \"density\": 0.5, \"fontHeight\": 10, \"text\": \"R1\", \"thickness\": 0.5}}"
sed -i "s#\"configPath\": \"\"#\"configPath\": \"$work/config\"#" "$work/settag.json"
run_tool settag "$work/settag.json" --args
part="$work/out/settag/$(jq -r .data.outFileName "$work/result-settag.json")"

# mirrorcopy: a copy mirrored in the plane x = 0 (the other side's crown).
args_request "$work/mirrorcopy.json" 14 "$work/out/mirrorcopy" "{
  \"partInfoList\": [{\"partName\": \"crown\", \"inFilePath\": \"$part\", \"modelType\": \"model\",
                     \"adaptMatrix4\": $identity}],
  \"axis\": 0, \"outputPartPath\": \"$work/out/mirrorcopy\"}"
run_tool mirrorcopy "$work/mirrorcopy.json" --args
mirrored="$work/out/mirrorcopy/$(jq -r .data.outFileList.model "$work/result-mirrorcopy.json")"

# group: the tagged crown and its mirror copy, 15 mm to its right, as one group model.
args_request "$work/group.json" 15 "$work/out/group" "{
  \"partInfoList\": [{\"partName\": \"crown\", \"inFilePath\": \"$part\", \"adaptMatrix4\": $identity},
                    {\"partName\": \"mirrored\", \"inFilePath\": \"$mirrored\",
                     \"adaptMatrix4\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 15,0,0,1]}],
  \"isGroup\": true, \"ungroupFileList\": [], \"outputPartPath\": \"$work/out/group\"}"
run_tool group "$work/group.json" --args
part="$work/out/group/$(jq -r '.data.outModels[0].outFileName' "$work/result-group.json")"
# The group model is stored centred on its box; tmtMatrix puts it back.
grouped="$(jq -c '.data.outModels[0].tmtMatrix' "$work/result-group.json")"

# split (--p only): the check lists the group's separable pieces in one scene,
# then the split takes piece 0 out; piece 0 and the rest go to their own folders.
split_request() {
  {
    echo "stepId: \"$2\" processCode: \"DEMO\""
    echo "path: \"$work/out/split\" logPath: \"$work/logs\""
    echo 'params { [type.googleapis.com/ModelSplitDto] {'
    echo "  partInfo { partName: \"crown\" inFilePath: \"$3\""
    jq -r '.[] | "    adaptMatrix4: \(.)"' <<< "$grouped"
    echo '  }'
    echo "$4"
    echo '} }'
  } > "$work/split.txtpb"
  protoc --encode=PreCommon -I "$root/proto" -I /usr/include \
    "$root/proto/preCommon.proto" "$root/proto/modelSplitDto.proto" \
    < "$work/split.txtpb" | base64 -w0 > "$1"
}
mkdir -p "$work/out/split/piece" "$work/out/split/rest"
split_request "$work/split-check.b64" 16 "$part" "  checkModelSplitting: true maxcc: 10"
run_tool split "$work/split-check.b64" --p split-check
scene="$work/out/split/$(jq -r .data.outFileName "$work/result-split-check.json")"
split_request "$work/split.b64" 17 "$scene" "  posToBeSplited: 0
  outputPartPaths: \"$work/out/split/piece\" outputPartPaths: \"$work/out/split/rest\""
run_tool split "$work/split.b64" --p

# place: the split pieces, each at the placement the split gave it, on a
# 40 x 40 x 20 mm platform; only the log is written, the new matrices come back
# in the result line.
parts="$(jq -c --arg dir "$work/out/split" '[.data.outModels | to_entries[] |
  {partName: "piece\(.key)", partId: (.key + 1), adaptMatrix4: .value.adaptMatrix4,
   inFilePath: ($dir + "/" + (if .key == 0 then "piece" else "rest" end) + "/" + .value.outModelFileName)}]' \
  "$work/result-split.json")"
args_request "$work/place.json" 6 "$work/out" "{
  \"partInfoList\": $parts,
  \"platformSizeX\": 40, \"platformSizeY\": 40, \"platformSizeZ\": 20, \"edgeDistance\": 5,
  \"partSpacing\": 2, \"zRotation\": false, \"enableQuickMode\": false,
  \"generateFile\": false, \"resolution\": 0.1, \"suspensionHeight\": 0}"
run_tool place "$work/place.json" --args

# slice: the material package is a zip of config.ini, the strategy texts
# (stored in the old scrambled form) and checksum.md5; the slicer settings go
# in the request. slice reads its settings only from --p.
techbag="$work/techbag"
mkdir -p "$techbag"
cat > "$techbag/config.ini" <<'INI'
[info]
machine_num=M1
machine=Printer
material=Resin
app=Dental
layer_thickness=100
version=1.0
version_property=release
msg_cn=cn
msg_en=en
color=grey
ppname=demo
[OperatingMode-1]
peelMode=2
nAdaptive=1
nEdgeFlood=0
INI
cat > "$techbag/normal.txt" <<'TXT'
{"BasicStrategy":{"Thickness":100,"BaseThickness":100,"Info":{"Density":1.1},
 "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,
 "BaseEndExposeTime":2000,"SupportExposeTime":4000,
 "MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
   "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}}
TXT
cat > "$techbag/motor.txt" <<'TXT'
{"MotorStrategy":{
 "MotorParameters_M":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":1000,
   "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}],
 "MotorParameters_MBase":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":2000,
   "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}]}}
TXT
# The old scrambling: byte i of n is XORed with the low byte of
# n + i - n / (i + 1) (no addend set); it is its own inverse.
scramble() {
  perl -0777 -ne 'my $n = length; my @b = unpack("C*", $_);
    print pack("C*", map { $b[$_] ^ (($n + $_ - int($n / ($_ + 1))) & 0xFF) } 0 .. $n - 1)' "$1" > "$2"
}
scramble "$techbag/normal.txt" "$techbag/normal.json"
scramble "$techbag/motor.txt" "$techbag/motor.json"
# checksum.md5: name=MD5 per file, upper case, each 4-byte group byte-reversed.
md5_text() {
  md5sum "$1" | cut -c1-32 | sed -E 's/(..)(..)(..)(..)/\4\3\2\1/g' | tr a-f A-F
}
for f in config.ini normal.json motor.json; do
  echo "$f=$(md5_text "$techbag/$f")"
done > "$techbag/checksum.md5"
# Packed from an mtree list with fixed times and owners, so that every demo run
# packs (and the job package embeds) the same bytes.
(cd "$techbag" && for f in config.ini normal.json motor.json checksum.md5; do
   echo "$f type=file mode=0644 uname=root gname=root time=1577836800.0 contents=$f"
 done | sed '1i #mtree' | bsdtar --format zip -cf "$work/demo.pp" @-)

setting() { printf 'slicerConfigs { section: "%s" key: "%s" value: "%s" }\n' "$1" "$2" "$3"; }
{
  echo 'stepId: "7" processCode: "DEMO"'
  echo "path: \"$work/out/slice\" logPath: \"$work/logs\""
  echo 'params { [type.googleapis.com/SliceDto] {'
  # Each piece with the matrix place chose for it.
  jq -r --slurpfile placed "$work/result-place.json" 'to_entries[] |
    "  partInfoList { partName: \"\(.value.partName)\" inFilePath: \"\(.value.inFilePath)\" partId: \(.value.partId)",
    (($placed[0].data.m4s[.key])[] | "    adaptMatrix4: \(.)"), "  }"' <<< "$parts"
  echo "  techBagPath: \"$work/demo.pp\" slicingFigureMode: 1 resolutionX: 0.1"
  setting "MACHINE SETTINGS" "Platform size x" 40
  setting "MACHINE SETTINGS" "Platform size y" 40
  setting "MACHINE SETTINGS" "Platform size z" 20
  setting "MACHINE SETTINGS" "Image resolution x" 400
  setting "MACHINE SETTINGS" "Image resolution y" 400
  setting "MACHINE SETTINGS" "Layer thickness" 0.1
  setting "PRVIEW" "Direction" "TOP, FRONT, LEFT"
  echo '} }'
} > "$work/slice.txtpb"
mkdir -p "$work/out/slice"
protoc --encode=PreCommon -I "$root/proto" -I /usr/include \
  "$root/proto/preCommon.proto" "$root/proto/sliceDto.proto" \
  < "$work/slice.txtpb" | base64 -w0 > "$work/slice.b64"
if [ -z "${RESIN_ARCHIVE_PASSPHRASE:-}" ]; then
  echo
  echo "(RESIN_ARCHIVE_PASSPHRASE is not set: the job package and preview archive are not encrypted)"
fi
run_tool slice "$work/slice.b64" --p

echo
echo "== files written =="
ls -lR "$work/out-args" "$work/out-p" "$work/out" "$work/logs"
