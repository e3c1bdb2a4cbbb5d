#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind) of one pass of each hot path and of its floor: deterministic
# where wall time is noisy. Each program runs once under callgrind, its benchmarks one iteration each
# (those with a fixed count that many), with collection switched on only inside the out-of-line functions
# that do the timed work; a pass's count is the function's inclusive total over the iterations.
#   bash bench/callgrind.sh [bench directory, default build/dev/bench] [program ...]
set -euo pipefail
dir=${1:-build/dev/bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# program: benchmark=function ...
all_runs=(
  "bench_view BM_ViewFullBuildAndReadAll=FullBuildOnce BM_SqliteOrderByCollationFloor=SqliteReadAll
   BM_ViewReopenUnchanged=ReopenOnce BM_StoredIndexReadFloor=StoredIndexRead
   BM_ViewReopenAfter100Changes=ReopenAfterChangesOnce BM_ViewReopenAfter100NewDocuments=ReopenAfterNewOnce
   BM_ViewReopenAfter100Deleted=ReopenAfterDeletedOnce"
  "bench_rtitem BM_LoadAndWriteBack=LoadAndWriteBackOnce BM_PlainItemsFloor=PlainItemsOnce"
  "bench_nsf BM_StoreRead=StoreReadOnce BM_PlainSqliteRead=PlainReadOnce"
  "bench_writer BM_WriterTextAndParagraphs=WriterOnce BM_VectorFloor=VectorOnce BM_WriterNodesOnly=NodesOnce
   BM_WriterRunsOfEight=RunsOnce"
  "bench_mime BM_MimeExportToBuffer=NuvexRTItem::GenerateMIMEForRTItem BM_MimeFloor=MimeFloorOnce
   BM_RenderBodyOnly=RenderBodyOnce BM_MimeFloorRendered=MimeFloorRenderedOnce
   BM_MimeExportCachedHtml=MimeCachedExportOnce"
  "bench_render BM_RenderXhtml/2=NuvexRTChunk::GenerateHTML BM_Floor/2=FloorOnce
   BM_FloorToFile/2=FloorToFileOnce"
  "bench_formula BM_Formula20Steps=plat::formula::Formula::Evaluate BM_Cpp20Steps=Cpp20StepsOnce
   BM_SearchSelectionFormula=plat::SearchDatabase BM_SearchHandWritten=SearchHandWrittenOnce"
  "bench_render_form BM_RenderNoteBackendFiftyFields=RenderOnce BM_CopyFromBackendFloor=CopyOnce"
  "bench_item_import Convert=ConvertOnce Floor=FloorOnce"
  "bench_linkmatch BM_LinkMatchingPasses=PassesOnce BM_FloorWordSetScan=FloorScanOnce"
  "bench_builders BM_BuildTable20x10=BuildTableOnce BM_TableVectorFloor=TableFloorOnce
   BM_BuildHotspot200=BuildHotspotsOnce BM_HotspotVectorFloor=HotspotFloorOnce"
  "bench_replace BM_ReplaceTextInMemory=InMemoryOnce BM_ReplaceTextWriteBack=WriteBackOnce
   BM_FloorWalkAndStringReplace=FloorOnce"
  "bench_htmlimport BM_ImportHtmlText_1MB=ImportStyledOnce BM_TidyParseClean_1MB=FloorStyledOnce
   BM_ImportHtmlText_Links_1MB=ImportLinksOnce BM_TidyParseClean_Links_1MB=FloorLinksOnce
   BM_ImportHtmlText_Images_1MB=ImportImagesOnce BM_TidyParseClean_Images_1MB=FloorImagesOnce
   BM_ImportHtmlText_Tables=ImportTablesOnce BM_TidyParseClean_Tables=FloorTablesOnce"
  "bench_collection_render BM_CollectionExportHtmlNoCapsule=ExportOnce BM_ItemExportToHtmlOneByOne=FloorOnce"
  "bench_epub BM_CollectionExportEpub=ExportOnce BM_MinizipSameEntries=MinizipOnce"
  "bench_chunk_append BM_ChunkAppendTextAtEverything=AppendTextOnce BM_ChunkAppendTableAtEverything=AppendTableOnce
   BM_ChunkAppendPlainWalk=PlainWalkOnce"
  "bench_http_document BM_DocumentGet=DocumentGetOnce BM_DocumentFloor=DocumentFloorOnce"
)
# Only the programs named after the directory, when any are.
only=("${@:2}")
runs=()
for r in "${all_runs[@]}"; do
  if ((${#only[@]} == 0)) || [[ " ${only[*]} " == *" ${r%% *} "* ]]; then runs+=("$r"); fi
done
printf '%-34s %16s\n' benchmark "instructions/pass"
for r in "${runs[@]}"; do
  read -r -a words <<<"$(tr '\n' ' ' <<<"$r")"
  prog=${words[0]}
  filter="" toggles=()
  for pair in "${words[@]:1}"; do
    filter+="${filter:+|}^${pair%%=*}(/.*)?\$"
    toggles+=(--toggle-collect="*${pair#*=}(*")
  done
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "${toggles[@]}" \
    "$dir/$prog" --benchmark_filter="$filter" --benchmark_min_time=0 >"$out/log" 2>&1
  [ -n "${KEEP:-}" ] && cp "$out/cg" "$KEEP.$prog.cg"
  callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" >"$out/annotate" 2>/dev/null
  for pair in "${words[@]:1}"; do
    bm=${pair%%=*} fn=${pair#*=}
    iters=$(awk -v b="$bm" '$1 == b || index($1, b "/") == 1 {print $6}' "$out/log")
    total=$(grep -F "${fn}(" "$out/annotate" | grep '\]$' | head -1 | awk '{gsub(",", "", $1); print $1}')
    printf '%-34s %16d\n' "$bm" $(( ${total:-0} / ${iters:-1} ))
  done
done
