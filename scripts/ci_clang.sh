# Shared by the CI stages that build with clang (sourced, not run).
# clang-14 with LLVM's OpenMP runtime: GCC's libgomp is not instrumented for
# ThreadSanitizer, and libFuzzer comes with clang.

export CC=clang-14 CXX=clang++-14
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

# sc_clang_configure <build dir> <cmake args...>: optimised with debug
# information, -O1 so that reports keep useful stacks.
sc_clang_configure() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" "$@" >/dev/null
}

