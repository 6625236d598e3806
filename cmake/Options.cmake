# Build options. A test build adds the tests, the command host and the window driver;
# a release (prod) build must not carry either.
option(QUILLMOR_WERROR "Treat compiler warnings as errors" ON)
option(QUILLMOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLMOR_TEST_BUILD "Build tests, quillmor-host and quillmor-drive" ON)
option(QUILLMOR_BUILD_UI "Build the page with Vite and embed it (needs npm)" ON)
option(QUILLMOR_FUZZ "Build the libFuzzer targets, every library instrumented for them (Clang only)" OFF)
option(QUILLMOR_BENCH "Build the benchmarks (test builds)" ON)
# Cold builds (the test command's) compile each target's sources in batches: the heavy headers
# are read and their templates instantiated once per batch instead of once per file. An edit then
# rebuilds its whole batch, so everyday builds keep one object per source and precompiled headers.
option(QUILLMOR_UNITY_BUILD "Compile each target's sources in batches of eight" OFF)
# The tests' own code (test sources, test support, the test tools) needs no optimisation to find a
# fault in the code it drives; the test command compiles it with -O0 -g0, which halves its cost.
set(QUILLMOR_TEST_CODE_OPTIONS "" CACHE STRING "Compile options for the tests' own code (a list, e.g. -O0;-g0)")

# GCC 12 copies an aggregate (braced or parenthesised) and a closure that copies, built in a
# statement that holds a co_await, into the coroutine's frame bytewise and then destroys both
# copies: whatever they own is freed twice. The launcher's coroutines are written freely, so the
# compiler must not have the fault; tests/async/co_await_temporaries_test.cpp finds it in any
# compiler not refused here.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  message(FATAL_ERROR "GCC ${CMAKE_CXX_COMPILER_VERSION} destroys some temporaries of a statement that holds a "
    "co_await twice (aggregates and closures that copy), a double free. Build with Clang: configure a fresh "
    "build folder with CC=clang-16 CXX=clang++-16 (scripts/lib/build-env.sh's configure does).")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(quillmor_warnings INTERFACE)
target_compile_options(quillmor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# A batch includes its sources, so GCC takes every anonymous-namespace type of a source as one
# from a header and warns about its use in a template; in a batch that is no fault.
if(QUILLMOR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quillmor_warnings INTERFACE -Wno-subobject-linkage)
endif()
if(QUILLMOR_WERROR)
  target_compile_options(quillmor_warnings INTERFACE -Werror)
endif()

if(QUILLMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLMOR_FUZZ needs Clang (CC=clang-16 CXX=clang++-16)")
  endif()
  # The launcher's libraries carry the fuzzer's coverage hooks (QUILLMOR_FUZZ_COVERAGE, given to
  # them where they are made); only the targets link its driver, so the same build also serves
  # the tests under the sanitizers, whose own code needs no hooks.
  set(QUILLMOR_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLMOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
