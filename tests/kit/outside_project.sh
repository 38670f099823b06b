#!/usr/bin/env bash
# The kit from the outside: installs this build into a temporary prefix, then
# builds a small rule there the way a user would (the four-line CMakeLists of
# the kit's page, and a project from grove-new-rule), checks its exports and
# runs the kit's checks and the installed grove on it; with the cross
# compiler, builds the same project as a 32-bit Windows DLL and verifies it
# against the Linux build.
#   outside_project.sh BUILD_DIR WORK_DIR with-win32|no-win32
set -euo pipefail
build=$1 work=$2 win32=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export GROVE_PLUGIN_PATH=""

# 1. The least a project needs.
mkdir "$work/myrule"
cat > "$work/myrule/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(myrule CXX)
find_package(grove CONFIG REQUIRED)
grove_add_plugin(myrule SOURCES myrule.cpp)
grove_add_plugin(parity SOURCES parity/parity.cpp)
CMAKE
# A rule whose manifest claims it ignores the generation, which it reads.
mkdir "$work/myrule/parity"
cat > "$work/myrule/parity/parity.cpp" <<'CPP'
#include <grove/block.h>
#include <grove/rule.h>

namespace grove {

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    if ((generation & 1) != 0) return b.c;
    return b.c != 0 ? b.c : OccupiedCount(b) == 3 ? 1 : 0;
}

}  // namespace grove
CPP
echo '{"description": "x", "reads_generation": false, "quiescent": true}' > "$work/myrule/parity/rule.json"
cat > "$work/myrule/myrule.cpp" <<'CPP'
// Birth on three occupied neighbours; every occupied cell keeps its state.
#include <grove/block.h>
#include <grove/rule.h>

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return b.c != 0 ? b.c : OccupiedCount(b) == 3 ? 1 : 0;
}

}  // namespace grove
CPP
cmake -S "$work/myrule" -B "$work/myrule/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/myrule/build/CMakeCache.txt" || { echo "the kit did not default to Release"; exit 1; }
cmake --build "$work/myrule/build" >/dev/null
exports=$(nm -D --defined-only "$work/myrule/build/plugins/myrule.so" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "CARule CASetup " ] || { echo "myrule.so exports: $exports"; exit 1; }
"$prefix/bin/grove-check" "$work/myrule/build/plugins/myrule.so" > "$work/check.txt"
grep -q "checks passed, 0 failed" "$work/check.txt" || { cat "$work/check.txt"; exit 1; }
# The output names no file of the kit's build tree.
if grep -q '\.cpp' "$work/check.txt"; then cat "$work/check.txt"; exit 1; fi
# A manifest that claims what the rule does not do is caught, by trait, by
# grove-check and by grove.
if "$prefix/bin/grove-check" "$work/myrule/build/plugins/parity.so" > "$work/check.txt"; then
  echo "grove-check passed a false manifest"; exit 1
fi
grep -q '^FAIL  ManifestTraits' "$work/check.txt" && grep -q '"reads_generation": false, but' "$work/check.txt" ||
  { cat "$work/check.txt"; exit 1; }
if "$prefix/bin/grove" run "$work/myrule/build/plugins/parity.so" -q 2> "$work/run.txt"; then
  echo "grove ran a rule with a false manifest"; exit 1
fi
grep -q 'reads_generation' "$work/run.txt" || { cat "$work/run.txt"; exit 1; }

# Captured first: grep -q may close the pipe before the script has written, and pipefail would count that.
help_text=$("$prefix/bin/grove-new-rule" --help) && grep -q "usage: grove-new-rule" <<<"$help_text" ||
  { echo "grove-new-rule --help failed"; exit 1; }
if "$prefix/bin/grove-new-rule" elm "$work/elm" 2>/dev/null; then echo "grove-new-rule took the name of a plug-in"; exit 1; fi

# 2. A project from grove-new-rule: its examples, the kit's checks, the
# manifest beside the module, and a run in the installed grove.
"$prefix/bin/grove-new-rule" tide "$work/tide" >/dev/null
cmake -S "$work/tide" -B "$work/tide/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/tide/build" >/dev/null
[ -f "$work/tide/build/plugins/tide.json" ] || { echo "no manifest beside tide.so"; exit 1; }
ctest --test-dir "$work/tide/build" --output-on-failure
"$prefix/bin/grove" run "$work/tide/build/plugins/tide.so" --size 48x48 --generations 30 --out "$work/tide/end.rle"
[ -s "$work/tide/end.rle" ] || { echo "grove wrote no pattern"; exit 1; }

# 3. The same project as a 32-bit Windows DLL, verified against its Linux build.
if [ "$win32" = with-win32 ]; then
  cmake -S "$work/tide" -B "$work/tide/build-win32" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/grove/mingw-w64-i686.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DGROVE_LINUX_PLUGIN_DIR="$work/tide/build/plugins" >/dev/null
  cmake --build "$work/tide/build-win32" >/dev/null
  ctest --test-dir "$work/tide/build-win32" --output-on-failure
  cmake -S "$work/tide" -B "$work/tide/build" -DGROVE_WIN32_PLUGIN_DIR="$work/tide/build-win32/plugins" >/dev/null
  ctest --test-dir "$work/tide/build" -R win32 --output-on-failure
fi

# 4. Projects from rule strings: each plug-in gives, cell for cell, what grove
# gives for the string itself, on every engine its manifest lets it reach.
same_cells() {  # the pattern lines of two RLE files, without comments and header
  diff <(grep -v '^[#x]' "$1") <(grep -v '^[#x]' "$2") >/dev/null
}
for pair in "lettered:B2-ae3j/S12-k" "ages:345/2/4" "sixes:B2/S34H"; do
  name=${pair%%:*} rule=${pair#*:}
  "$prefix/bin/grove-new-rule" "$name" "$work/$name" --from "$rule" >/dev/null
  cmake -S "$work/$name" -B "$work/$name/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$name/build" >/dev/null
  ctest --test-dir "$work/$name/build" --output-on-failure >/dev/null ||
    { ctest --test-dir "$work/$name/build" --output-on-failure; exit 1; }
  # The hash engine runs on the plane only.
  for run in "torus dense" "torus tile" "plane hash"; do
    edge=${run% *} algo=${run#* }
    "$prefix/bin/grove" run "$rule" --size 64x64 --edge "$edge" --seed 7 --generations 90 --algo dense -q \
      --out "$work/$name/string-$edge.rle" 2>/dev/null ||
      "$prefix/bin/grove" run "$rule" --size 64x64 --edge "$edge" --seed 7 --generations 90 --algo tile -q \
        --out "$work/$name/string-$edge.rle"
    "$prefix/bin/grove" run "$work/$name/build/plugins/$name.so" --size 64x64 --edge "$edge" --seed 7 \
      --generations 90 --algo "$algo" -q --out "$work/$name/plugin-$algo.rle"
    same_cells "$work/$name/string-$edge.rle" "$work/$name/plugin-$algo.rle" ||
      { echo "$name ($rule) on $algo differs from the rule string"; exit 1; }
  done
done
# A rule file's rule, by path and by name from the system's rules folder.
cat > "$work/ember.rule" <<'RULE'
@RULE ember
A cell catches from two burning neighbours and burns out.
@TABLE
n_states:3
neighborhood:Moore
symmetries:permute
var a={0,1,2}
var b={0,1,2}
var c={0,1,2}
var d={0,1,2}
var e={0,1,2}
var f={0,1,2}
var g={0,1,2}
var h={0,1,2}
0,1,1,a,b,c,d,e,f,1
1,a,b,c,d,e,f,g,h,2
2,a,b,c,d,e,f,g,h,0
RULE
rule_files=("ember:$work/ember.rule:$work/ember.rle")
printf 'x = 6, y = 3, rule = ember\n2o2bo$bobo$5o!\n' > "$work/ember.rle"
wireworld=/usr/share/golly/Rules/WireWorld.rule
if [ -f "$wireworld" ]; then
  printf 'x = 8, y = 3, rule = WireWorld\n8C$CBA5C$8C!\n' > "$work/wire.rle"
  rule_files+=("wire:WireWorld:$work/wire.rle")
fi
for entry in "${rule_files[@]}"; do
  IFS=: read -r name rule start <<<"$entry"
  "$prefix/bin/grove-new-rule" "$name" "$work/$name" --from "$rule" >/dev/null
  cmake -S "$work/$name" -B "$work/$name/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$name/build" >/dev/null
  ctest --test-dir "$work/$name/build" --output-on-failure >/dev/null ||
    { ctest --test-dir "$work/$name/build" --output-on-failure; exit 1; }
  for algo in tile hash; do
    "$prefix/bin/grove" run "$rule" --pattern "$start" --generations 40 --algo $algo -q --out "$work/$name/file-$algo.rle"
    "$prefix/bin/grove" run "$work/$name/build/plugins/$name.so" --pattern "$start" --generations 40 --algo $algo -q \
      --out "$work/$name/plugin-$algo.rle" 2>/dev/null
    same_cells "$work/$name/file-$algo.rle" "$work/$name/plugin-$algo.rle" ||
      { echo "$name ($rule) on $algo differs from the rule file"; exit 1; }
  done
done
if "$prefix/bin/grove-new-rule" nothing "$work/nothing" --from B3/S23/Q 2>"$work/bad.txt"; then
  echo "grove-new-rule took a malformed rule string"; exit 1
fi
grep -q 'column' "$work/bad.txt" && [ ! -e "$work/nothing" ] || { cat "$work/bad.txt"; echo "left a project behind"; exit 1; }
if [ "$win32" = with-win32 ]; then
  cmake -S "$work/ages" -B "$work/ages/build-win32" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/grove/mingw-w64-i686.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DGROVE_LINUX_PLUGIN_DIR="$work/ages/build/plugins" >/dev/null
  cmake --build "$work/ages/build-win32" >/dev/null
  cmake -S "$work/ages" -B "$work/ages/build" -DGROVE_WIN32_PLUGIN_DIR="$work/ages/build-win32/plugins" >/dev/null
  ctest --test-dir "$work/ages/build" -R win32 --output-on-failure
fi
rm -rf "$work"
echo "outside_project: passed"
