# Sanitizer and fuzzing instrumentation for the whole build.
#
#   -DSC_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DSC_SANITIZE=thread              ThreadSanitizer (use clang with LLVM's libomp:
#                                     GCC's libgomp is not instrumented and
#                                     reports races that are not there)
#   -DSC_FUZZ=ON                      coverage for libFuzzer (clang only)
#
# Every report ends the process (-fno-sanitize-recover=all), so a test that
# triggers one fails instead of printing a warning nobody reads.

set(SC_SANITIZE "" CACHE STRING
    "Sanitizers to build with, as for -fsanitize= (address,undefined or thread); empty for none")
option(SC_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

if(SC_SANITIZE)
  if(SC_SANITIZE MATCHES "thread" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "ThreadSanitizer with ${CMAKE_CXX_COMPILER_ID}: the OpenMP runtime is "
                    "not instrumented and will report false races; configure with clang++")
  endif()
  add_compile_options(-fsanitize=${SC_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SC_SANITIZE})
endif()

if(SC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SC_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Coverage for every library the fuzz targets link; the targets themselves
  # add -fsanitize=fuzzer for libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
