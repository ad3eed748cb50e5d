# Sourced from the repository's root by the scripts that build the engine with g++ (the C++ tests
# and every interpreter's extension): they compile through ccache where it is installed, into one
# cache in build/ccache, so that the engine, which never includes Python.h, is compiled once and
# every later build finds its objects there. Those builds must give the compiler the same command:
# ccache hashes the compiler's name too, which scikit-build-core takes from each interpreter's own
# configuration (g++ for one, x86_64-linux-gnu-g++ for another) unless CXX names it.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=$PWD/build/ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export CXX=${CXX:-g++}
