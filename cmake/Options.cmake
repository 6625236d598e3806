# Build options. A test build adds the tests, the command host and the window driver;
# a release (prod) build must not carry either.
option(QUILLMOR_WERROR "Treat compiler warnings as errors" ON)
option(QUILLMOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLMOR_TEST_BUILD "Build tests, quillmor-host and quillmor-drive" ON)
option(QUILLMOR_BUILD_UI "Build the page with Vite and embed it (needs npm)" ON)
option(QUILLMOR_FUZZ "Build the libFuzzer targets, every library instrumented for them (Clang only)" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(quillmor_warnings INTERFACE)
target_compile_options(quillmor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports out-of-bounds accesses inside inlined std::string code that cannot happen
# (GCC bugs 105329, 105545, 105651), and a mismatched delete for every coroutine frame whose
# promise brings its own operator new, as Asio's awaitable does (GCC bug 109224); these
# warnings are off for it alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillmor_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
    -Wno-mismatched-new-delete)
endif()
if(QUILLMOR_WERROR)
  target_compile_options(quillmor_warnings INTERFACE -Werror)
endif()

if(QUILLMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLMOR_FUZZ needs Clang (CC=clang-16 CXX=clang++-16)")
  endif()
  # The libraries carry the fuzzer's coverage hooks; only the targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLMOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
