#!/usr/bin/env bash
# Installs the dependencies, builds the tree and takes the bundled sample part
# (tests/data/sample_crown.stl, a small crown-like model) through the convert
# tool, once with a JSON request (--args) and once with a Base64 protobuf
# request (--p). Prints each result line and the files written.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

convert="$build/bin/convert"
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
echo
echo "== convert --args =="
"$convert" --args "$work/request.json"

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
echo
echo "== convert --p =="
"$convert" --p "$work/request.b64"

echo
echo "== files written =="
ls -l "$work/out-args" "$work/out-p" "$work/logs"
