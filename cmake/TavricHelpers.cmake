# Small helpers so that each folder owns its own CMakeLists.txt and no shared file
# has to be edited when a folder is added.

# Adds every immediate sub-folder of the current source folder that has a
# CMakeLists.txt, in name order.
function(tavric_add_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tavric_private_headers(<lib>)
# A folder's private headers stay beside its sources and keep their include strings
# from the repository root ("gentl/gvcp/hal_log.h"), while only the folder's own
# library and its tests can find them: the folder is linked into a build directory
# of its own under its path from the root, and that directory is on the library's
# PRIVATE include path and on <lib>_internal, the INTERFACE target the tests of the
# same folder link. The public headers are in the folder's include/.
function(tavric_private_headers lib)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/private_headers)
  get_filename_component(parent ${dir}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/${rel} SYMBOLIC)
  target_include_directories(${lib} PRIVATE ${dir})
  add_library(${lib}_internal INTERFACE)
  target_include_directories(${lib}_internal INTERFACE ${dir})
  target_link_libraries(${lib}_internal INTERFACE ${lib})
endfunction()

# tavric_hidden_visibility(<target>...)
# A shared deliverable exports only what its export macro marks (TAVRIC_GENTL_API,
# PELLIX_API, TAVRICLOG_API): the deliverable and every object linked into it are
# compiled with hidden visibility, inline functions included.
function(tavric_hidden_visibility)
  set_target_properties(${ARGN} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# tavric_shared_deliverable(<target> [VERSION_SCRIPT <map>])
# Hidden visibility for a shared deliverable; the symbols of static archives the
# linker takes objects from (libraries its sources link) and the standard-library
# template instantiations in it stay local (cmake/local_std_instantiations.map).
# A deliverable with a version script of its own, which names what it exports and
# keeps everything else local, gives that one instead (the linker takes only one
# script with a catch-all local section).
function(tavric_shared_deliverable target)
  cmake_parse_arguments(D "" "VERSION_SCRIPT" "" ${ARGN})
  tavric_hidden_visibility(${target})
  if(D_VERSION_SCRIPT)
    set(map ${D_VERSION_SCRIPT})
  else()
    set(map ${PROJECT_SOURCE_DIR}/cmake/local_std_instantiations.map)
  endif()
  target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# Registers a static component library to be linked whole into a deliverable
# shared library (GenTL_TAVRIC_v140, Pellix_v140). Its objects are compiled with
# the deliverable's hidden visibility (tests that link the component statically
# are not affected).
function(tavric_component deliverable lib)
  tavric_hidden_visibility(${lib})
  set_property(GLOBAL APPEND PROPERTY TAVRIC_COMPONENTS_${deliverable} ${lib})
endfunction()

# Every object of every component goes into the deliverable, so nothing is left out
# of the shared library that a caller might need. The components are linked as well,
# for their usage requirements; since their objects are already in, the linker takes
# nothing more from them, and components may link each other normally.
function(tavric_link_components deliverable)
  tavric_shared_deliverable(${deliverable} ${ARGN})
  get_property(libs GLOBAL PROPERTY TAVRIC_COMPONENTS_${deliverable})
  foreach(lib IN LISTS libs)
    target_sources(${deliverable} PRIVATE $<TARGET_OBJECTS:${lib}>)
    target_link_libraries(${deliverable} PRIVATE ${lib})
  endforeach()
endfunction()

# tavric_add_gtest(<name> SOURCES ... [ALONE ...] [LIBS ...] [NO_MAIN] [RUN_SERIAL] [TIMEOUT s]
#                  [LABELS ...])
# One GoogleTest program; every test in it becomes a CTest test, a value-parameterised
# one under the name its suite's name generator gives it. RUN_SERIAL keeps
# other tests from running beside its tests (for rate tests with a peer program).
# Files named under ALONE, whose file-local names would clash with another file's
# in the unity build, are compiled on their own.
function(tavric_add_gtest name)
  cmake_parse_arguments(T "NO_MAIN;RUN_SERIAL" "TIMEOUT" "SOURCES;ALONE;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES} ${T_ALONE})
  # A test program's files are compiled as one: most of their time goes to the
  # headers and the GoogleTest templates they share, parsed and generated once.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  if(T_ALONE)
    set_source_files_properties(${T_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # Test helpers are included by their path from the root ("tests/support/netns_pair.h").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  if(TARGET tavric_gtest_pch)
    # The header is built position-independent and with -pthread, as some of the
    # libraries ask of their users (Qt for -fPIC, gRPC for -pthread): a program
    # compiled otherwise could not use it.
    target_compile_options(${name} PRIVATE -fPIC -pthread)
    target_precompile_headers(${name} REUSE_FROM tavric_gtest_pch)
  endif()
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # A value-parameterised case is named by its suite's name generator; the printed
  # parameter stays out of the CTest name.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${T_RUN_SERIAL} LABELS "${T_LABELS}")
endfunction()
