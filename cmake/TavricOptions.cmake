# Build options shared by every target.

option(TAVRIC_BUILD_BENCH "Build the Google Benchmark programs in bench/" ON)
# Unity build: the files of each library and program are compiled together in
# batches of eight (a test program's all in one, tavric_add_gtest), so the heavy
# headers they share (Boost, GenApi, Qt, OpenCV, GoogleTest) are parsed once per
# batch. A file whose file-local names clash with a neighbour's is kept out of
# the batches (SKIP_UNITY_BUILD_INCLUSION; ALONE in tavric_add_gtest).
option(TAVRIC_UNITY_BUILD "Compile the files of each target together in batches" ON)
set(CMAKE_UNITY_BUILD ${TAVRIC_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
option(TAVRIC_BUILD_FUZZ "Build libFuzzer targets (needs clang)" OFF)
set(TAVRIC_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The test programs take a precompiled header, which ccache caches only when
  # told that the header's macros and time stamps need not be checked.
  set(TAVRIC_CCACHE ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${TAVRIC_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRIC_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# LLVM's linker links the hundred programs of a build in a third of the time of the
# GNU linker; the GNU linker serves where it is missing.
find_program(TAVRIC_LLD ld.lld)
if(TAVRIC_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Line tables instead of full debug information: backtraces and sanitizer reports
# keep their file and line, and a clean build takes about a third less time. The
# test command turns it on; a developer's build keeps full -g.
option(TAVRIC_LINE_TABLES_ONLY "Build RelWithDebInfo with -g1 instead of -g" OFF)
if(TAVRIC_LINE_TABLES_ONLY)
  foreach(lang C CXX)
    string(REPLACE "-g" "-g1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

if(TAVRIC_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${TAVRIC_SANITIZE})
endif()

# Every dependency the system uses comes from Debian's packages.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Qml Quick QuickControls2 Sql Test QuickTest)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio calib3d)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED COMPONENTS system thread timer)
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
find_package(libzip REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
