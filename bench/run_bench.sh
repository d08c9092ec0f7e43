#!/usr/bin/env bash
# Times state_classifier against the plain-OpenCV baseline and against decoding
# alone, on generated experiments. Run by hand (never from CTest):
#
#   bench/run_bench.sh [build dir]
#
# Environment:
#   ROUNDS       paired rounds per experiment (default 5)
#   EXPERIMENTS  space-separated <size>x<frames>x<cells> (default "2048x40x300 1024x100x75")
#   THREADS      thread counts to time (default "1 2")
#   WORK         scratch directory (default: a new one under ${TMPDIR:-/tmp}); it is
#                deleted at the end unless KEEP=1
#
# Each round runs every variant once, starting the round at a different
# variant, so that load changes on a shared machine hit all variants alike;
# ratios are taken within a round and their median is reported.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${ROUNDS:-5}
experiments=${EXPERIMENTS:-"2048x40x300 1024x100x75"}
threads=${THREADS:-"1 2"}
work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/sc-bench.XXXXXX")}
mkdir -p "$work"

classifier=$build/app/state_classifier
baseline=$build/bench/baseline_pipeline
library=$build/bench/bench_pipeline
measure=$build/bench/bench_measure
generator=$build/tools/make_sample_experiment

cleanup() {
    if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

for program in "$classifier" "$baseline" "$library" "$measure" "$generator"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build it first, e.g." >&2
        echo "  cmake --build $build -j2 --target state_classifier baseline_pipeline bench_pipeline bench_measure make_sample_experiment" >&2
        exit 1
    fi
done

# The classifier is started through the shell as "Rscript ./src/classification.R".
# The runs happen in a directory without src/, and Rscript on PATH is a stub
# that exits at once, so R's start-up does not count in any timing.
mkdir -p "$work/run" "$work/stub"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/Rscript"
chmod +x "$work/stub/Rscript"
results=$work/results.tsv
: >"$results"

make_experiment() {  # <name> <size> <frames> <cells>
    local dir=$work/$1
    "$generator" "$dir" --frames "$3" --size "$2" --cells "$4" >/dev/null
    for n in $threads; do
        sed -E "s/\"n_threads\": *[0-9]+/\"n_threads\": $n/" "$dir/config.json" >"$dir/config$n.json"
    done
}

# Prints the command line of one variant: <kind><threads>, kind one of
# ours (state_classifier), lib (libraries timed inside), base, decode.
variant_command() {  # <experiment dir> <variant>
    local config=$1/config${2//[a-z]/}.json
    case $2 in
    ours*) echo "$classifier -c $config" ;;
    lib*) echo "$library $config" ;;
    base*) echo "$baseline $config" ;;
    decode*) echo "$baseline $config --decode-only" ;;
    esac
}

bench_value() {  # <stderr file> <name>
    awk -v name="$2" '$1 == "[bench]" && $2 == name { print $3 }' "$1" | tail -n 1
}

report_value() {  # <report file> <name>
    awk -v name="$2" '$1 == name { print $2 }' "$1"
}

run_variant() {  # <experiment> <round> <variant>
    local dir=$work/$1 log=$work/log.$1.$3.$2
    # shellcheck disable=SC2046
    (cd "$work/run" && PATH="$work/stub:$PATH" "$measure" "$log.report" \
        $(variant_command "$dir" "$3") >"$log.out" 2>"$log.err")
    local status
    status=$(report_value "$log.report" exit_status)
    if [ "$status" != 0 ]; then
        echo "$3 on $1 failed with status $status; see $log.err" >&2
        KEEP=1
        exit 1
    fi
    if [ "$2" = 0 ]; then
        rm -f "$log.out" "$log.err" "$log.report"
        return
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" \
        "$(report_value "$log.report" wall_seconds)" "$(report_value "$log.report" max_rss_kb)" \
        "$(bench_value "$log.err" load_seconds)" "$(bench_value "$log.err" frame_seconds)" \
        "$(bench_value "$log.err" decoded_bytes)" >>"$results"
    rm -f "$log.out" "$log.err" "$log.report"
}

run_rounds() {  # <experiment>
    local variants=() v
    for n in $threads; do variants+=("ours$n" "lib$n" "base$n" "decode$n"); done
    local count=${#variants[@]}
    run_variant "$1" 0 "decode${threads%% *}"  # warms the page cache; not counted
    for ((round = 1; round <= rounds; ++round)); do
        for ((i = 0; i < count; ++i)); do
            v=${variants[$(((i + round) % count))]}
            run_variant "$1" "$round" "$v"
        done
        echo "  $1: round $round of $rounds done" >&2
    done
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Column of results.tsv: 4 wall, 5 peak kB, 6 load, 7 frame work, 8 decoded bytes.
column_median() {  # <experiment> <variant> <column>
    awk -F'\t' -v e="$1" -v v="$2" -v c="$3" '$1 == e && $3 == v && $c != "" { print $c }' "$results" | median
}

# Median over rounds of the ratio of two variants' values from the same round.
paired_ratio() {  # <experiment> <variant> <column> <variant> <column>
    awk -F'\t' -v e="$1" -v a="$2" -v ca="$3" -v b="$4" -v cb="$5" '
        $1 == e && $3 == a { num[$2] = $ca }
        $1 == e && $3 == b { den[$2] = $cb }
        END { for (r in num) if ((r in den) && den[r] > 0 && num[r] != "") print num[r] / den[r] }' "$results" | median
}

# Peak resident memory over the bytes of the four decoded sequences.
memory_ratio() {  # <experiment> <variant>
    local bytes
    bytes=$(column_median "$1" "decode${2//[a-z]/}" 8)
    awk -v kb="$(column_median "$1" "$2" 5)" -v b="$bytes" 'BEGIN { printf "%.3f\n", kb * 1024 / b }'
}

fmt() { awk -v x="$1" 'BEGIN { if (x == "n/a") print x; else printf "%.3f", x }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }

summarise() {  # <experiment>
    local e=$1 bytes
    bytes=$(column_median "$e" "decode${threads%% *}" 8)
    echo
    echo "### ${e%%x*} x ${e%%x*}, $(echo "$e" | cut -dx -f2) frames, ~$(echo "$e" | cut -dx -f3) cells per frame"
    echo
    echo "Decoded sequences: $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB. Medians of $rounds paired rounds."
    echo
    echo "| threads | ours wall s | baseline wall s | decode-only wall s | ours/baseline | ours/decode | ours frame work s | baseline frame work s | frame work ours/baseline | ours load s | baseline load s | ours peak MiB | baseline peak MiB | ours peak / decoded |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for n in $threads; do
        echo "| $n | $(fmt "$(column_median "$e" "ours$n" 4)") | $(fmt "$(column_median "$e" "base$n" 4)")" \
            "| $(fmt "$(column_median "$e" "decode$n" 4)")" \
            "| $(fmt "$(paired_ratio "$e" "ours$n" 4 "base$n" 4)") | $(fmt "$(paired_ratio "$e" "ours$n" 4 "decode$n" 4)")" \
            "| $(fmt "$(column_median "$e" "lib$n" 7)") | $(fmt "$(column_median "$e" "base$n" 7)")" \
            "| $(fmt "$(paired_ratio "$e" "lib$n" 7 "base$n" 7)")" \
            "| $(fmt "$(column_median "$e" "lib$n" 6)") | $(fmt "$(column_median "$e" "base$n" 6)")" \
            "| $(mib "$(column_median "$e" "ours$n" 5)") | $(mib "$(column_median "$e" "base$n" 5)")" \
            "| $(memory_ratio "$e" "ours$n") |"
    done
}

machine() {
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), " \
        "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
        "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
}

for e in $experiments; do
    IFS=x read -r size frames cells <<<"$e"
    echo "making $e in $work (disk: $(df -h "$work" | awk 'NR == 2 { print $4 }') free)" >&2
    make_experiment "$e" "$size" "$frames" "$cells"
    run_rounds "$e"
    rm -rf "${work:?}/$e"
done

{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC')."
    machine
    for e in $experiments; do summarise "$e"; done
} | tee "$work/summary.md"
if [ "${KEEP:-0}" = 1 ]; then echo "raw results: $results" >&2; fi
