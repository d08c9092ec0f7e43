#!/usr/bin/env bash
# The lint stage of CI: every linter on the whole tree, or the kinds named.
#
#   bash scripts/lint.sh [cpp|tidy|shell|python|r|workflow]... [--changed[=<ref>]]
#
#   cpp       clang-format --dry-run -Werror with .clang-format
#   tidy      clang-tidy with .clang-tidy (and the folders' own), on every C++
#             file; --changed: only the files changed since the merge base with
#             <ref> (origin/main), and those including a changed header
#   shell     shellcheck on every shell script
#   python    flake8 with .flake8
#   r         lintr with .lintr
#   workflow  snakemake --lint
#
# Installs the linters first (scripts/setup.sh --lint). Runs every kind asked
# for, then names each that failed: exit status 1 if any did, 2 for a wrong
# argument.
set -euo pipefail
cd "$(dirname "$0")/.."

all_kinds=(cpp shell python r workflow tidy)
tidy_build=build-lint
changed_base=""

usage() {
  echo "usage: bash scripts/lint.sh [cpp|tidy|shell|python|r|workflow]... [--changed[=<ref>]]" >&2
  exit 2
}

# The tracked files whose first line is a shebang naming <interpreter>.
scripts_by_shebang() {
  local interpreter=$1 file first
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    IFS= read -r first <"$file" || true
    if [[ "$first" =~ ^#!.*[/\ ]$interpreter([0-9.]*)?$ ]]; then
      echo "$file"
    fi
  done < <(git ls-files)
}

cpp_files() {
  git ls-files '*.cpp' '*.h' '*.h.in'
}

lint_cpp() {
  cpp_files | xargs clang-format --style=file --dry-run -Werror
}

# Snakemake's job script is a template: {exec_job} becomes the job's command.
lint_jobscript() {
  local template=$1
  sed 's/{exec_job}/true/' "$template" | shellcheck - | sed "s|^In - line|In $template line|"
  return "${PIPESTATUS[1]}"
}

lint_shell() {
  local template=workflow/profiles/slurm/jobscript.sh status=0 scripts
  mapfile -t scripts < <({ git ls-files '*.sh'; scripts_by_shebang '(ba)?sh'; } |
                          sort -u | grep -vxF "$template")
  shellcheck "${scripts[@]}" || status=1
  if [ -f "$template" ]; then
    lint_jobscript "$template" || status=1
  fi
  return "$status"
}

lint_python() {
  local files
  mapfile -t files < <({ git ls-files '*.py'; scripts_by_shebang 'python'; } | sort -u)
  [ "${#files[@]}" -eq 0 ] || flake8 "${files[@]}"
}

lint_r() {
  local files
  mapfile -t files < <(git ls-files '*.R' '*.r')
  [ "${#files[@]}" -eq 0 ] && return 0
  Rscript -e '
    found <- 0
    for (file in commandArgs(trailingOnly = TRUE)) {
      lints <- lintr::lint(file)
      if (length(lints) > 0) print(lints)
      found <- found + length(lints)
    }
    quit(status = if (found > 0) 1 else 0)
  ' "${files[@]}"
}

# The lints kept on purpose are listed, each with its reason, in
# workflow/lint-accepted.tsv.
lint_workflow() {
  python3 scripts/lint_workflow.py
}

# The translation units to check: all, or those changed since the merge base
# with $changed_base together with those that include a changed header.
tidy_sources() {
  local base
  if [ -z "$changed_base" ] || ! base=$(git merge-base HEAD "$changed_base" 2>/dev/null); then
    [ -z "$changed_base" ] || echo "tidy: no merge base with $changed_base, checking every file" >&2
    git ls-files '*.cpp'
    return
  fi
  local changed header name
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' '*.h.in';
                         git ls-files --others --exclude-standard '*.cpp' '*.h')
  {
    printf '%s\n' "${changed[@]}" | grep '\.cpp$' || true
    for header in "${changed[@]}"; do
      case "$header" in
        *.h | *.h.in)
          name=$(basename "${header%.in}")
          git grep -l -E "#include \"([^\"]*/)?${name//./\\.}\"" -- '*.cpp' || true
          ;;
      esac
    done
  } | sort -u
}

lint_tidy() {
  # compile_commands.json, and the generated headers, which configuring writes.
  mkdir -p "$tidy_build"
  cmake -S . -B "$tidy_build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$tidy_build/configure.log" 2>&1 ||
    { cat "$tidy_build/configure.log"; return 1; }
  local sources logs status=0
  mapfile -t sources < <(tidy_sources)
  if [ "${#sources[@]}" -eq 0 ]; then
    echo "tidy: no C++ file changed"
    return 0
  fi
  logs=$(mktemp -d)
  # One log per file; a header's findings repeat in every file including it.
  # shellcheck disable=SC2016  # the arguments expand in the inner shell
  printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -I{} sh -c \
      'clang-tidy -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 ||
       echo "clang-tidy failed on $2" >>"$3/failed"' _ "$tidy_build" {} "$logs"
  if [ -f "$logs/failed" ]; then
    cat "$logs/failed" "$logs"/*.log
    status=1
  fi
  local findings
  findings=$(cat "$logs"/*.log | grep -E '^[^ ].*: (warning|error): ' | sed "s|^$PWD/||" |
             sort -u || true)
  rm -rf "$logs"
  echo "tidy: ${#sources[@]} files checked"
  if [ -n "$findings" ]; then
    echo "$findings"
    echo "$findings" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c | sort -rn
    status=1
  fi
  return "$status"
}

kinds=()
for argument in "$@"; do
  case "$argument" in
    --changed) changed_base=origin/main ;;
    --changed=?*) changed_base=${argument#--changed=} ;;
    cpp | tidy | shell | python | r | workflow) kinds+=("$argument") ;;
    *) usage ;;
  esac
done
[ "${#kinds[@]}" -gt 0 ] || kinds=("${all_kinds[@]}")

bash scripts/setup.sh --lint

failed=()
for kind in "${kinds[@]}"; do
  echo "== lint $kind"
  start=$SECONDS
  if ! "lint_$kind"; then
    failed+=("$kind")
  fi
  echo "== lint $kind took $((SECONDS - start)) s"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint: all passed: ${kinds[*]}"
