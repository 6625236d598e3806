# Build settings shared by scripts/run and scripts/test, sourced by both with $root set to the
# clone, so that a machine that ran one finds the other's objects in the compiler cache.

# One compiler cache for every build of every clone: paths are taken relative to the clone, and
# the time macros do not spoil a hit.
export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# Debug information then names the clone the object was first built in; nothing reads it but a
# debugger.
export CCACHE_NOHASHDIR=1

# Every build here starts cold on a new machine: sources compile in batches, the launcher's code
# with line tables only. Builds that differ only in their settings (the deployment, test or
# release) then share every library's object.
cold=(-DQUILLMOR_UNITY_BUILD=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# Test builds compile the tests' own code (tests, their support, the test tools) unoptimised.
test_code=("-DQUILLMOR_TEST_CODE_OPTIONS=-O0;-g0")

jobs=${JOBS:-$(nproc)}

# Configures a build folder; its output goes to DIR.configure.log, shown only when it fails.
# Every build compiles with Clang 16 unless CC and CXX name other compilers: Debian's GCC 12
# destroys some temporaries of a statement with a co_await twice, and the build refuses it.
configure() {  # DIR, extra cmake args...
  local dir=$1; shift
  local cc=${CC:-clang-16} cxx=${CXX:-clang++-16} cached
  mkdir -p "$(dirname "$dir")"
  # CMake keeps the compiler a folder was first configured with, and checks a change only after
  # configuring with the old one: a folder of another compiler starts afresh.
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cached" ] && [ "$(command -v "$cached")" != "$(command -v "$cxx")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DQUILLMOR_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}
