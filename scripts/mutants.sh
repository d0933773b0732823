#!/usr/bin/env bash
# A small mutation check: plants each fault of the list below, one at a time, in a throwaway
# copy of the working tree, builds the copy and runs the tests that should catch the fault.
# Prints one line per fault, caught or survived, and then "N caught, M survived"; exits 1 when
# a fault survived. The working tree itself is never changed.
#
#   scripts/mutants.sh [NAME...]    only the faults named; JOBS=n sets the build's jobs
#
# The tests that send echo requests need root, for network namespaces of their own; without
# root they are skipped, and the faults only they catch survive.
source "$(dirname "$0")/lib.sh"
jobs=${JOBS:-$jobs}

names=() presets=() files=() tests=() finds=() replaces=()
# fault NAME PRESET FILE TESTS FIND REPLACE: in FILE, the one place of the text FIND becomes
# REPLACE; the ctest regex TESTS names the tests of the preset that should fail then.
fault() {
  names+=("$1") presets+=("$2") files+=("$3") tests+=("$4") finds+=("$5") replaces+=("$6")
}

# The store's look clears the wake-up after collecting the changes: a worker's mark between
# the two is stored, and nobody is woken to show it. The look's pause that shows it is there
# in debug builds only.
fault lost-wake-up asan src/core/list/AddressStore.cpp '^AddressStore\.' \
  $'    wake_->Lower();\n    const std::uint64_t marks = rows_->changedMarks.exchange(NoMarks);\n' \
  $'    const std::uint64_t marks = rows_->changedMarks.exchange(NoMarks);\n    wake_->Lower();\n'
# Every process starts its identifiers and sequence numbers at 1.
fault fixed-echo-start default src/core/echo/EchoIds.cpp '^EchoIds\.' \
  $'    counts.nextIdentifier = start[0];\n    counts.nextSequence = start[1];' \
  $'    counts.nextIdentifier = 1;\n    counts.nextSequence = 1;'

# The echo helper's slots: an answered request that does not free its slot, so that after 64
# answers every further request waits out another's life.
fault answer-keeps-slot default src/core/echo/HelperSlots.cpp 'EchoHelper\.|HelperSlots' \
  $'    Free(*oldest);\n    return true;' $'    return true;'

# Clear IP List keeps the typed captions, which come back on the new rows.
fault captions-survive-clear default src/platform/list/AddressListModel.cpp '^Window\.' \
  $'    captions_.clear();\n' ''
# Stop shows its box before it asks for the stop: the runs go on until the box is answered.
fault stop-box-first default src/Unit1.cpp '^Window\.' \
  $'    PingThread.RequestStop();\n    ShowMessageBox(QStringLiteral("Ping Process Halted."), QStringLiteral("Infomation"),\n                   MessageIcon::None);' \
  $'    ShowMessageBox(QStringLiteral("Ping Process Halted."), QStringLiteral("Infomation"),\n                   MessageIcon::None);\n    PingThread.RequestStop();'
# Ones' complement's other zero: a checksum field of 0x0000 over an all-zero reply refused.
fault zero-checksum-refused default src/core/echo/IcmpPacket.cpp 'JudgeDatagramTest' \
  'return checksum == 0 || checksum == 0xffff;' 'return checksum == 0;'
# A bound one off: an ICMP message of exactly a header's 8 bytes refused.
fault icmp-header-bound default src/core/echo/IcmpPacket.cpp 'JudgeDatagramTest' \
  'if (icmp.size() < IcmpHeaderSize || (rules.checksum' \
  'if (icmp.size() <= IcmpHeaderSize || (rules.checksum'
# A bound one off: the run asks about stopping once more, past the last row.
fault run-count-bound default src/core/probe/PingRun.cpp '^PingRun\.' \
  'i < rows.RowCount() && !stopRequested()' 'i <= rows.RowCount() && !stopRequested()'
# The receive buffer's capacity judged instead of the bytes received.
fault capacity-for-received default src/core/echo/Icmp.cpp 'IcmpTest\.' \
  'request, std::span(session.buffer.data(), static_cast<std::size_t>(received)),' \
  'request, std::span(session.buffer.data(), session.buffer.size()),'
# A request that waits 1000 ms instead of 1500.
fault short-timeout default src/core/echo/EchoConstants.h '^(PingRun|Window)\.' \
  'EchoTimeoutMs = 1500;' 'EchoTimeoutMs = 1000;'
# A request with a payload of the reply buffer's first 8 bytes.
fault request-payload default src/core/probe/PingRun.cpp '^(PingRun|Window)\.' \
  'session->SendEcho(destination, nullptr, 0, nullptr,' \
  'session->SendEcho(destination, reply.data(), 8, nullptr,'
# Marks redrawn in the address column instead of the marks' column.
fault marks-column default src/platform/list/AddressListModel.cpp '^(ListModelSignals|Window)\.' \
  'emit dataChanged(index(changes.firstMark, 0), index(last, 0),' \
  'emit dataChanged(index(changes.firstMark, 1), index(last, 1),'
# A part's range checked after its digits: 20 digits wrap modulo 2^64 back into the range.
fault range-after-digits default src/core/probe/AddressText.cpp '^Texts/AddressTextTest\.' \
  $'        magnitude = magnitude * form->radix + digit;\n        if (magnitude > limit) {\n            ThrowNotAnInteger(part);\n        }\n    }\n' \
  $'        magnitude = magnitude * form->radix + digit;\n    }\n    if (magnitude > limit) {\n        ThrowNotAnInteger(part);\n    }\n'
# A read that fails part way ends the file there: what was read so far is loaded.
fault failed-read-loaded default src/core/list/ListFile.cpp '^ListFileRefuses\.' \
  $'        } else if (errno != EINTR) {\n            FailToOpen();' $'        } else if (errno != EINTR) {\n            break;'
# The checksum folded once: the carry out of the first fold is lost.
fault one-fold default src/core/echo/IcmpPacket.cpp '^InternetChecksum\.' \
  'while (sum > 0xffff) {' 'if (sum > 0xffff) {'
# An echo reply of the request's own numbers that carries a payload, which the helper's
# requests never do, taken for the answer: passed on, and its slot freed.
fault reply-payload-answers default src/core/echo/IcmpPacket.cpp '^EchoHelper\.AReplyWithAPayload' \
  'if (code != 0 || icmp->size() != IcmpHeaderSize) {' 'if (code != 0) {'
# The accessible progress held at 0 until the run is done, and then 100.
fault progress-at-the-end default src/platform/accessibility/ListAccessibility.cpp \
  '^LongRun\.ProgressIsTold' \
  'gauge_->SetPercent(static_cast<int>(qint64{progress_.RowsDone()} * 100 / rows));' \
  'gauge_->SetPercent(progress_.RowsDone() < rows ? 0 : 100);'
# The marks' table read wrong: every probed row counted as replied; only replies taken as rows
# done; every mark shown as the question mark; the Open button showing a mark's image.
fault tally-probed-replied default src/platform/accessibility/MarkTally.cpp '^Run\.' \
  'return {kind.replied, kind.probed && !kind.replied};' \
  'return {kind.probed, kind.probed && !kind.replied};'
fault progress-of-replies default src/platform/list/RunProgress.cpp '^Run\.' \
  '.data(MarkRole).toInt()).probed) {' '.data(MarkRole).toInt()).replied) {'
fault one-mark-image default src/platform/list/AddressListModel.cpp '^Window\.' \
  'return images_.Icon(mark);' 'return images_.Icon(MarkNotProbed);'
fault folder-image-taken default src/platform/vcl/ImageList.h '^ImageList\.' \
  'OpenFolderImage = 7;' 'OpenFolderImage = 8;'
# A GUI operation of the store that no longer asserts its thread.
fault unchecked-thread asan src/core/list/AddressStore.cpp '^AddressStoreDeathTest\.' \
  $'    gui_.AssertOwner();\n    return rows_->Text(' $'    return rows_->Text('

selected=()
for ((i = 0; i < ${#names[@]}; i++)); do
  if [ $# -eq 0 ] || [[ " $* " == *" ${names[i]} "* ]]; then
    selected+=("$i")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no fault named $*" >&2; exit 2; }

# The copy: the tracked and untracked files of the working tree, as they are now.
scratch=$(mktemp -d /tmp/zentrel-mutants-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
tree=$scratch/tree
mkdir "$tree"
copy_worktree "$tree"
cd "$tree"
log=$scratch/log

# replace FILE FIND REPLACE: fails unless FIND occurs exactly once.
replace() {
  python3 - "$@" <<'EOF'
import sys
path, find, replacement = sys.argv[1:4]
text = open(path, encoding="utf-8").read()
if text.count(find) != 1:
    sys.exit(1)
open(path, "w", encoding="utf-8").write(text.replace(find, replacement))
EOF
}

built=" "
caught=0
survived=0
for i in "${selected[@]}"; do
  name=${names[i]} preset=${presets[i]} file=${files[i]}
  if [[ "$built" != *" $preset "* ]]; then
    echo "=== building the $preset preset of the copy"
    cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1 ||
      { cat "$log"; echo "the copy does not build without a fault" >&2; exit 2; }
    built+="$preset "
  fi
  cp "$file" "$scratch/original"
  if ! replace "$file" "${finds[i]}" "${replaces[i]}"; then
    verdict="survived (its text is not found once in $file)"
  elif ! cmake --build --preset "$preset" -j "$jobs" >"$log" 2>&1; then
    verdict="survived (does not build)"
  elif ctest --preset "$preset" -R "${tests[i]}" -j "$jobs" --timeout 300 --no-tests=error \
      >"$log" 2>&1; then
    verdict="survived"
  else
    verdict="caught"
  fi
  cp "$scratch/original" "$file"
  if [ "$verdict" = caught ]; then
    caught=$((caught + 1))
  else
    survived=$((survived + 1))
  fi
  printf '%-24s %s (%s, %s)\n' "$name" "$verdict" "$preset" "${tests[i]}"
done
echo "$caught caught, $survived survived"
[ "$survived" -eq 0 ]
