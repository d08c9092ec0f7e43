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
#   KINDS        variants to run (default "ours lib base decode inflate"; ours,
#                base and inflate are needed for the whole-run table)
#   WORK         scratch directory (default: a new one under ${TMPDIR:-/tmp}); it is
#                deleted at the end unless KEEP=1
#
# The floor of the job is "inflate": the same files only read and inflated
# with libdeflate (bench_inflate), nothing else.
# Each round runs every variant once, starting the round at a different
# variant, so that load changes on a shared machine hit all variants alike;
# ratios are taken within a round and their median is reported.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${ROUNDS:-5}
experiments=${EXPERIMENTS:-"2048x40x300 1024x100x75"}
threads=${THREADS:-"1 2"}
kinds=${KINDS:-"ours lib base decode inflate"}
work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/sc-bench.XXXXXX")}
mkdir -p "$work"

classifier=$build/app/state_classifier
baseline=$build/bench/baseline_pipeline
library=$build/bench/bench_pipeline
measure=$build/bench/bench_measure
inflate=$build/bench/bench_inflate
generator=$build/tools/make_sample_experiment

cleanup() {
    if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

for program in "$classifier" "$baseline" "$library" "$measure" "$inflate" "$generator"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build it first, e.g." >&2
        echo "  cmake --build $build -j2 --target state_classifier baseline_pipeline bench_pipeline bench_measure bench_inflate make_sample_experiment" >&2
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
# ours (state_classifier), lib (libraries timed inside), base, decode,
# inflate.
variant_command() {  # <experiment dir> <variant>
    local config=$1/config${2//[a-z]/}.json
    case $2 in
    ours*) echo "$classifier -c $config" ;;
    lib*) echo "$library $config" ;;
    base*) echo "$baseline $config" ;;
    decode*) echo "$baseline $config --decode-only" ;;
    inflate*) echo "$inflate $config" ;;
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
    local report=$log.report err=$log.err
    printf '%s\t' "$1" "$2" "$3" \
        "$(report_value "$report" wall_seconds)" "$(report_value "$report" cpu_seconds)" \
        "$(report_value "$report" max_rss_kb)" \
        "$(bench_value "$err" load_seconds)" "$(bench_value "$err" load_cpu_seconds)" \
        "$(bench_value "$err" frame_seconds)" "$(bench_value "$err" frame_cpu_seconds)" >>"$results"
    printf '%s\n' "$(bench_value "$err" decoded_bytes)" >>"$results"
    rm -f "$log.out" "$log.err" "$log.report"
}

run_rounds() {  # <experiment>
    local variants=() v
    for n in $threads; do
        for k in $kinds; do variants+=("$k$n"); done
    done
    local count=${#variants[@]}
    run_variant "$1" 0 "inflate${threads%% *}"  # warms the page cache; not counted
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

# Columns of results.tsv after experiment, round and variant.
C_WALL=4 C_CPU=5 C_RSS=6 C_LOAD=7 C_LOAD_CPU=8 C_FRAME=9 C_FRAME_CPU=10 C_BYTES=11

column_median() {  # <experiment> <variant> <column>
    awk -F'\t' -v e="$1" -v v="$2" -v c="$3" '$1 == e && $3 == v && $c != "" { print $c }' "$results" | median
}

# Median over rounds of the ratio of two variants' values from the same round.
paired_ratio() {  # <experiment> <variant> <variant> <column>
    awk -F'\t' -v e="$1" -v a="$2" -v b="$3" -v c="$4" '
        $1 == e && $3 == a { num[$2] = $c }
        $1 == e && $3 == b { den[$2] = $c }
        END { for (r in num) if ((r in den) && den[r] > 0 && num[r] != "") print num[r] / den[r] }' "$results" | median
}

decoded_bytes() { column_median "$1" "inflate${threads%% *}" $C_BYTES; }

# Peak resident memory over the bytes of the four decoded sequences.
memory_ratio() {  # <experiment> <variant>
    awk -v kb="$(column_median "$1" "$2" $C_RSS)" -v b="$(decoded_bytes "$1")" \
        'BEGIN { printf "%.2f\n", kb * 1024 / b }'
}

fmt() { awk -v x="$1" 'BEGIN { if (x == "n/a") print x; else printf "%.2f", x }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
# Median seconds of a column as milliseconds per frame.
per_frame() {  # <experiment> <variant> <column>
    awk -v s="$(column_median "$1" "$2" "$3")" -v n="$(echo "$1" | cut -dx -f2)" \
        'BEGIN { printf "%.1f", s * 1000 / n }'
}

row() {
    printf '|'
    printf ' %s |' "$@"
    printf '\n'
}

whole_run_table() {  # <experiment>
    local e=$1 n
    echo "Whole run (process start to exit):"
    echo
    row threads "ours wall s" "baseline wall s" "inflate-only wall s" "ours/baseline wall" \
        "ours/baseline CPU" "ours/inflate-only wall" "ours/inflate-only CPU" "ours peak MiB" \
        "baseline peak MiB" "ours peak/decoded"
    row --- --- --- --- --- --- --- --- --- --- ---
    for n in $threads; do
        row "$n" "$(fmt "$(column_median "$e" "ours$n" $C_WALL)")" \
            "$(fmt "$(column_median "$e" "base$n" $C_WALL)")" \
            "$(fmt "$(column_median "$e" "inflate$n" $C_WALL)")" \
            "$(fmt "$(paired_ratio "$e" "ours$n" "base$n" $C_WALL)")" \
            "$(fmt "$(paired_ratio "$e" "ours$n" "base$n" $C_CPU)")" \
            "$(fmt "$(paired_ratio "$e" "ours$n" "inflate$n" $C_WALL)")" \
            "$(fmt "$(paired_ratio "$e" "ours$n" "inflate$n" $C_CPU)")" \
            "$(mib "$(column_median "$e" "ours$n" $C_RSS)")" \
            "$(mib "$(column_median "$e" "base$n" $C_RSS)")" "$(memory_ratio "$e" "ours$n")"
    done
    if [[ " $threads " == *" 1 "* && " $threads " == *" 2 "* ]]; then
        echo
        echo "1 to 2 threads, wall time (median of the per-round ratios): ours" \
            "$(fmt "$(paired_ratio "$e" ours1 ours2 $C_WALL)") x, baseline" \
            "$(fmt "$(paired_ratio "$e" base1 base2 $C_WALL)") x."
    fi
}

phase_table() {  # <experiment>
    local e=$1 n
    echo "Phases, timed inside the programs (ours: bench_pipeline; ms per frame):"
    echo
    row threads "ours frame work wall" "baseline frame work wall" "ours/baseline wall" \
        "ours frame work CPU" "baseline frame work CPU" "ours/baseline CPU" "ours load wall" \
        "baseline load wall" "ours/baseline load CPU"
    row --- --- --- --- --- --- --- --- --- ---
    for n in $threads; do
        row "$n" "$(per_frame "$e" "lib$n" $C_FRAME)" "$(per_frame "$e" "base$n" $C_FRAME)" \
            "$(fmt "$(paired_ratio "$e" "lib$n" "base$n" $C_FRAME)")" \
            "$(per_frame "$e" "lib$n" $C_FRAME_CPU)" "$(per_frame "$e" "base$n" $C_FRAME_CPU)" \
            "$(fmt "$(paired_ratio "$e" "lib$n" "base$n" $C_FRAME_CPU)")" \
            "$(per_frame "$e" "lib$n" $C_LOAD)" "$(per_frame "$e" "base$n" $C_LOAD)" \
            "$(fmt "$(paired_ratio "$e" "lib$n" "base$n" $C_LOAD_CPU)")"
    done
}

summarise() {  # <experiment>
    local e=$1
    echo
    echo "### ${e%%x*} x ${e%%x*}, $(echo "$e" | cut -dx -f2) frames, ~$(echo "$e" | cut -dx -f3) cells per frame"
    echo
    echo "Decoded sequences: $(awk -v b="$(decoded_bytes "$e")" 'BEGIN { printf "%.0f", b / 1048576 }') MiB." \
        "Medians of $rounds paired rounds; ratios are medians of the per-round ratios."
    echo
    whole_run_table "$e"
    if [[ " $kinds " == *" lib "* ]]; then
        echo
        phase_table "$e"
    fi
}

machine() {
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'))," \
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
