# shellcheck shell=bash
# Shared by the sanitizer and fuzz stages of CI (sourced, not run). The build
# settings are the presets of CMakePresets.json: ASan + UBSan with the
# project's GCC and libgomp; TSan and libFuzzer with clang-14, TSan with LLVM's
# OpenMP runtime because GCC's libgomp is not instrumented for it.

SC_LLVM=/usr/lib/llvm-14
SC_ARCHER="$SC_LLVM/lib/libarcher.so"
SC_SYMBOLIZER="$SC_LLVM/bin/llvm-symbolizer"

common="halt_on_error=1:abort_on_error=0:external_symbolizer_path=$SC_SYMBOLIZER"
SC_ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1"
SC_UBSAN_OPTIONS="$common:print_stacktrace=1"
SC_LSAN_OPTIONS="suppressions=$PWD/scripts/ci_lsan.supp:print_suppressions=0"
# The archer tool makes OpenMP's own synchronisation visible to TSan; the
# runtime's uninstrumented internals are then left out.
SC_TSAN_OPTIONS="$common:ignore_noninstrumented_modules=1:second_deadlock_stack=1"
export SC_ASAN_OPTIONS SC_UBSAN_OPTIONS SC_LSAN_OPTIONS SC_TSAN_OPTIONS SC_ARCHER

# sc_configure <preset>: configures the build directory of a preset of
# CMakePresets.json (asan, tsan, fuzz), where the compiler and flags live.
sc_configure() {
  cmake --preset "$1" >/dev/null
}
