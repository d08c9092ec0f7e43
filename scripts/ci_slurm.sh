#!/usr/bin/env bash
# Cluster stage of CI, also run by hand: installs Slurm and munge from Debian,
# starts a one-node cluster on this machine (munged, slurmctld and slurmd run
# directly from a scratch directory, no systemd, nothing written to /etc) and
# runs the workflow through workflow/profiles/slurm on two small generated
# experiments:
#   1. a normal run: its merged tables equal those of a local run, and the
#      batch jobs asked Slurm for the memory and time the sheet gives or the
#      frames call for;
#   2. a run in which one experiment's job is cancelled with scancel while it
#      runs: Snakemake ends with a non-zero status within 2 minutes, naming
#      the experiment, and that experiment's partial tables are removed;
#   3. the same command again: it finishes only the cancelled experiment.
# The daemons are stopped on every way out. Needs root (apt-get, daemons).
# Reuses ./build when it is there (scripts/test.sh makes it), else builds the
# three programs it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

build_programs() {
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build build -j"$(nproc)" --target state_classifier make_sample_experiment track_cells
}

scratch=""
daemons=()
snakemake_pid=""

# Ends what this script started: the batch jobs (slurmstepd and the job's
# processes outlive slurmd), a Snakemake still waiting for them (it sees them
# cancelled and ends; SIGTERM would make it wait for them), then the daemons.
stop_cluster() {
  local status=$? pid
  if [ "$status" -ne 0 ] && [ -n "$scratch" ]; then
    echo "== last lines of the daemons' logs:" >&2
    tail -n 15 "$scratch"/*.out >&2 || true
  fi
  if [ "${#daemons[@]}" -gt 0 ]; then
    scancel --quiet --full --partition=ci 2>/dev/null || true
  fi
  if [ -n "$snakemake_pid" ]; then
    wait_until_gone "$snakemake_pid" 30 || kill -KILL "$snakemake_pid" 2>/dev/null || true
    wait "$snakemake_pid" 2>/dev/null || true
  fi
  if [ "${#daemons[@]}" -gt 0 ]; then
    for _ in $(seq 30); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 1
    done
  fi
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
  if [ -n "$scratch" ]; then rm -rf "$scratch"; fi
}

# wait_until_gone <pid> <seconds>: true when the process ends in time.
wait_until_gone() {
  for _ in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 1
  done
  return 1
}

write_slurm_conf() {
  local node="$1" memory_mb
  memory_mb=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)
  cat >"$scratch/slurm.conf" <<EOF
ClusterName=sc-ci
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge.socket
StateSaveLocation=$scratch/slurmctld
SlurmdSpoolDir=$scratch/slurmd
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory_mb State=UNKNOWN
PartitionName=ci Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

start_cluster() {
  local node
  node=$(hostname -s)
  scratch=$(mktemp -d /tmp/sc_slurm.XXXXXX)
  chmod 711 "$scratch"
  mkdir -p "$scratch/slurmctld" "$scratch/slurmd"
  mungekey --create --keyfile="$scratch/munge.key"
  munged --foreground --force --socket="$scratch/munge.socket" --key-file="$scratch/munge.key" \
    --pid-file="$scratch/munged.pid" --seed-file="$scratch/munged.seed" \
    --log-file="$scratch/munged.log" >"$scratch/munged.out" 2>&1 &
  daemons+=($!)
  write_slurm_conf "$node"
  export SLURM_CONF="$scratch/slurm.conf"
  slurmctld -D -i >"$scratch/slurmctld.out" 2>&1 &
  daemons+=($!)
  slurmd -D -N "$node" >"$scratch/slurmd.out" 2>&1 &
  daemons+=($!)
  for _ in $(seq 60); do
    if sinfo -h -o %T 2>/dev/null | grep -qx idle; then return 0; fi
    sleep 1
  done
  fail "the one-node cluster did not come up within 60 s"
}

fail() {
  echo "ci_slurm: $*" >&2
  exit 1
}

# fail_showing <log> <message>: the run's own report first.
fail_showing() {
  cat "$1"
  fail "$2"
}

bash scripts/setup.sh --cluster
build_programs
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_cluster
echo "== one-node Slurm cluster up: $(sinfo -h -o '%N %c CPUs %m MB %T')"

work="$scratch/work"
mkdir -p "$work"
cd "$work"

# alpha asks for its memory and time in the sheet, beta gets what its two
# frames of 256 x 256 call for (1024 MB + 64 MB per megapixel and thread +
# 0.125 MB per megapixel and frame; 10 minutes + 2 s per megapixel and frame).
make_experiments() {
  local seed=1 name
  printf 'name\tgray\tbinary\tfungal\tdead\tthreads\tmem_mb\truntime\n' >experiments.tsv
  for name in alpha beta; do
    "$project/build/tools/make_sample_experiment" "data/$name" --frames 2 --size 256 \
      --seed "$seed" >/dev/null
    seed=$((seed + 1))
  done
  printf 'alpha\tdata/alpha/gray\tdata/alpha/binary\tdata/alpha/fungal\tdata/alpha/dead\t1\t1500\t20\n' \
    >>experiments.tsv
  printf 'beta\tdata/beta/gray\tdata/beta/binary\tdata/beta/fungal\tdata/beta/dead\t1\t\t\n' \
    >>experiments.tsv
}

# workflow_command <results> [snakemake options...]: sets `snakemake_call`.
workflow_command() {
  local results="$1"
  shift
  snakemake_call=(snakemake -s "$project/workflow/Snakefile" "$@" --config experiments=experiments.tsv
    "results=$results" "project_root=$project"
    "state_classifier=$project/build/app/state_classifier"
    "track_cells=$project/build/tools/track_cells")
}

# A run that hangs fails the stage instead of the whole CI run.
run_on_cluster() {
  local snakemake_call
  workflow_command "$1" --profile "$project/workflow/profiles/slurm"
  timeout --kill-after=30 300 "${snakemake_call[@]}"
}

merged_tables=(features classification tracks kinetics kinetics_tracks kinetics_uptake)

same_merged_tables() {
  local table
  for table in "${merged_tables[@]}"; do
    cmp "local/$table.csv" "$1/$table.csv" || fail "$1/$table.csv differs from the local run's"
  done
}

# asked_for <job name> <time limit> <memory>: what Slurm still knows of the job.
asked_for() {
  local record
  record=$(scontrol show job -o | grep -F "JobName=$1 ") || fail "Slurm knows no job named $1"
  grep -q " TimeLimit=$2 " <<<"$record" || fail "$1 did not ask for the time $2: $record"
  grep -q " MinMemoryNode=$3 " <<<"$record" || fail "$1 did not ask for the memory $3: $record"
}

check_normal_run() {
  local snakemake_call
  workflow_command local -j 2
  "${snakemake_call[@]}" >local.log 2>&1 || fail_showing local.log "the local run failed"
  run_on_cluster cluster >cluster.log 2>&1 || fail_showing cluster.log "the cluster run failed"
  same_merged_tables cluster
  asked_for classify.alpha 00:20:00 1500M
  asked_for classify.beta 00:11:00 1029M
  echo "== normal run: merged tables equal the local run's; jobs asked for their memory and time"
}

# An Rscript in front of the real one that keeps beta's classifier busy, so
# that its job can be cancelled while it runs, after state_classifier has
# written beta's feature table.
make_stalling_rscript() {
  mkdir -p stall
  cat >stall/Rscript <<STUB
#!/bin/sh
case "\$*" in
  */experiments/beta/*) touch '$work/stall/beta.started'; sleep 300 ;;
esac
exec $(command -v Rscript) "\$@"
STUB
  chmod +x stall/Rscript
}

# wait_for_file <path>: while the background Snakemake runs, at most 120 s.
wait_for_file() {
  for _ in $(seq 120); do
    if [ -e "$1" ]; then return 0; fi
    kill -0 "$snakemake_pid" 2>/dev/null || fail_showing cancel.log "snakemake ended early"
    sleep 1
  done
  fail_showing cancel.log "$1 did not appear within 120 s"
}

# error_block_names <experiment> <log>: Snakemake's "Error in rule" report
# lists the experiment's outputs.
error_block_names() {
  awk -v wanted="/experiments/$1/" '
    /^Error in rule / { inside = 1; next }
    inside && /^    output: / && index($0, wanted) { found = 1 }
    /^$/ { inside = 0 }
    END { exit !found }' "$2"
}

check_cancelled_run() {
  make_stalling_rscript
  local snakemake_call job status=0 start
  workflow_command rerun --profile "$project/workflow/profiles/slurm"
  PATH="$work/stall:$PATH" "${snakemake_call[@]}" >cancel.log 2>&1 &
  snakemake_pid=$!
  wait_for_file stall/beta.started
  [ -f rerun/experiments/beta/features.csv ] ||
    fail_showing cancel.log "beta's feature table is not written yet"
  job=$(squeue -h -n classify.beta -o %i)
  scancel "$job"
  start=$SECONDS
  wait_until_gone "$snakemake_pid" 120 ||
    fail_showing cancel.log "snakemake still runs 120 s after job $job was cancelled"
  wait "$snakemake_pid" || status=$?
  snakemake_pid=""
  local took=$((SECONDS - start))
  [ "$status" -ne 0 ] || fail_showing cancel.log "status 0 after job $job was cancelled"
  error_block_names beta cancel.log || fail_showing cancel.log "the error does not name beta"
  for table in config.json features.csv classification.csv; do
    [ ! -e "rerun/experiments/beta/$table" ] || fail_showing cancel.log "beta's $table was left"
  done
  echo "== cancelled run: ended with status $status ${took} s after scancel, naming beta"
}

check_second_call() {
  local before
  before=$(stat -c %y rerun/experiments/alpha/features.csv)
  run_on_cluster rerun >second.log 2>&1 || fail_showing second.log "the second call failed"
  [ "$(stat -c %y rerun/experiments/alpha/features.csv)" = "$before" ] ||
    fail_showing second.log "the second call classified alpha again"
  grep -qx "    wildcards: name=beta" second.log ||
    fail_showing second.log "the second call did not run beta"
  same_merged_tables rerun
  echo "== second call: finished beta only; merged tables equal the local run's"
}

started=$SECONDS
make_experiments
check_normal_run
check_cancelled_run
check_second_call
echo "== cluster runs took $((SECONDS - started)) s"
